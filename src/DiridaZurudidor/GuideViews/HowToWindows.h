#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "DiridaZurudidor/GuideViews/HowToGuide.h"
#include "DiridaZurudidor/Panel/PermissionGuide.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

class QVBoxLayout;

namespace dirida_zurudidor_design {
class MacFoot;
class MacTile;
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor::guide_views {

// The head of a how-to window: the brand disc, the title and the permission's
// state ("Allowed" or "Off").
class HowToHeader : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    HowToHeader(QString title, QString statusText, bool statusOn, QWidget* parent = nullptr);
    dirida_zurudidor_design::MacStatus* status() const { return status_; }
    const QString& title() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    dirida_zurudidor_design::MacStatus* status_;
};

// "Done" at the trailing edge: primary once the permission is given, Escape presses it.
class HowToDoneButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonWidth = 140;
    HowToDoneButton(bool primary, std::function<void()> close, QWidget* parent = nullptr);
    dirida_zurudidor_design::MacButton* button() const { return button_; }

private:
    dirida_zurudidor_design::MacButton* button_;
};

// The content of a how-to window: header, the tile holding the guide card, the
// foot note and Done, on the window's dark surface, 500 points wide and as
// high as it needs. It follows the permission's state; Done (or Escape) only
// calls `close`.
class HowToWindowView : public dirida_zurudidor_design::WindowSurface {
    Q_OBJECT
public:
    static constexpr int width = 500;
    ~HowToWindowView() override;

    const panel::HowToWindow& shown() const { return shown_; }
    HowToHeader* header() const { return header_; }
    dirida_zurudidor_design::MacTile* tile() const { return tile_; }
    dirida_zurudidor_design::MacFoot* foot() const { return foot_; }
    // What this computer does now, under the foot note; none for a window without one.
    dirida_zurudidor_design::MacFoot* routeFoot() const { return routeFoot_; }
    const std::optional<std::string>& routeNoteShown() const { return shownNote_; }
    HowToDoneButton* done() const { return done_; }
    HowToGuide* guide() const { return guide_; }
    QSize sizeHint() const override;

protected:
    HowToWindowView(std::shared_ptr<CompanionModel> model, panel::HowToWindow::Permission permission,
                    std::function<void()> close, QWidget* parent);
    // Puts the card in and shows the current state; called once by the member.
    void start(HowToGuide* guide);
    // Reads the permission's state again and redraws what changed.
    void refresh();
    virtual bool allowed() const = 0;
    // Hands the card the new state when the card does not follow the model itself.
    virtual void followCard(bool /*allowed*/) {}
    // A note on how this computer stands (how input is posted); none by default.
    virtual std::optional<std::string> routeNote() const { return std::nullopt; }
    const std::shared_ptr<CompanionModel>& model() const { return model_; }

private:
    void rebuild();

    std::shared_ptr<CompanionModel> model_;
    panel::HowToWindow::Permission permission_;
    std::function<void()> close_;
    panel::HowToWindow shown_;
    bool shownAllowed_ = false;
    QVBoxLayout* stack_;
    HowToHeader* header_ = nullptr;
    dirida_zurudidor_design::MacTile* tile_ = nullptr;
    dirida_zurudidor_design::MacFoot* foot_ = nullptr;
    dirida_zurudidor_design::MacFoot* routeFoot_ = nullptr;
    std::optional<std::string> shownNote_;
    HowToDoneButton* done_ = nullptr;
    HowToGuide* guide_ = nullptr;
    std::uint64_t observer_ = 0;
};

// The how-to window for input access; its card checks the access again when
// the application becomes active.
class AccessibilityHowToWindow : public HowToWindowView {
    Q_OBJECT
public:
    AccessibilityHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                             std::optional<double> frozenAt = std::nullopt, QWidget* parent = nullptr,
                             Appearance* appearance = nullptr);

protected:
    bool allowed() const override;
    std::optional<std::string> routeNote() const override;
};

// The how-to window for screen sharing; the window itself checks the
// permission again when the application becomes active.
class ScreenRecordingHowToWindow : public HowToWindowView {
    Q_OBJECT
public:
    ScreenRecordingHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                               std::optional<double> frozenAt = std::nullopt, QWidget* parent = nullptr,
                               Appearance* appearance = nullptr);

protected:
    bool allowed() const override;
    void followCard(bool allowed) override;

private:
    std::optional<double> frozenAt_;
};

}  // namespace dirida_zurudidor::guide_views
