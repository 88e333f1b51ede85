#pragma once

#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::settings_views {

// One line of what a report holds: a check (included) or a minus (never
// included) and the entry's text, in a dark capsule.
class ShareItemRow : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr int rowMinimumHeight = 40;
    ShareItemRow(const std::string& text, bool included, QWidget* parent = nullptr);
    bool included() const { return included_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool included_;
};

// The sheet "Share diagnostics…" opens over the settings window: its title,
// what the file includes and what it never includes, the refusal when no file
// could be made safely, and Cancel (or Escape), Save… and Share…, with "Saved"
// at the left of the buttons once the file was saved. It is drawn in the solid
// material, 420 points wide, over a dimmed window that takes no clicks.
class ShareSheetView : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 420;
    static constexpr int padding = 18;

    struct Actions {
        std::function<void()> close;
        std::function<void()> save;
        std::function<void()> share;
    };

    // Laid over `host` (the window), filling it.
    ShareSheetView(QWidget* host, Actions actions);
    // Shows the sheet's state; built again only when what it shows changed.
    void show(const settings::DiagnosticsShareSheet& sheet, const std::optional<std::string>& saveFailure);
    // The sheet itself (the panel in the middle of the dimmed window).
    QWidget* panel() const { return panel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void place();

    QPointer<QWidget> host_;
    Actions actions_;
    QWidget* panel_ = nullptr;
    std::string shown_;
};

}  // namespace dirida_zurudidor::settings_views
