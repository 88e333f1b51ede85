#pragma once

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <memory>

#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidor/SettingsViews/PageExit.h"
#include "DiridaZurudidor/SettingsViews/SettingsRail.h"
#include "DiridaZurudidor/SettingsViews/SettingsView.h"
#include "DiridaZurudidorCore/PairingSurfaces.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

namespace dirida_zurudidor::settings_views {

// The root of the settings window: the rail, then the chosen page in a scroll
// area, on the backdrop of the user's material. Choosing another tab builds its
// page afresh while the old one leaves with its exit motion; choosing the
// current tab keeps the page. Either marks the page arriving until 0.1 s after
// the latest selection. A pairing code or a cable offer turning up on the iPad
// page is scrolled into view, its bottom at the bottom of the visible area.
class SettingsWindowView : public dirida_zurudidor_design::WindowSurface {
    Q_OBJECT
public:
    SettingsWindowView(std::shared_ptr<CompanionModel> model, SettingsTab start, SettingsActions actions,
                       QWidget* parent = nullptr);
    ~SettingsWindowView() override;

    void select(SettingsTab tab);
    SettingsTab tab() const { return switcher_.tab(); }
    bool switching() const { return switcher_.switching(); }
    QWidget* page() const { return page_; }
    SettingsRail* rail() const { return rail_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* preferencesNotice() const { return preferencesNotice_; }
    // The picture of the page that is leaving, while it leaves.
    PageExit* exitingPage() const { return exit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The page takes the viewport's width and the height its rows need at that width.
    void fitPage();
    void modelChanged();
    void showPage();
    // Holds the window's pairing surface while the iPad page shows, lets go of it otherwise.
    void holdPairing();
    void reveal(std::optional<dirida_zurudidor_core::PairingReveal::Anchor> anchor);
    // Scrolls to the pending anchor once the page has laid its new rows out.
    void applyReveal();

    std::shared_ptr<CompanionModel> model_;
    SettingsActions actions_;
    settings::TabSwitcher switcher_;
    settings::PairingRevealer revealer_;
    settings::RevealState revealState_;
    SettingsRail* rail_;
    QScrollArea* scroll_;
    QLabel* preferencesNotice_ = nullptr;
    QPointer<QWidget> page_;
    QPointer<PageExit> exit_;
    std::optional<QString> pendingReveal_;
    // The page's scroll as the reader (or a reveal) left it, kept across refits.
    int place_ = 0;
    bool fitting_ = false;
    std::uint64_t observer_ = 0;
    dirida_zurudidor_core::PairingSurfaces::Instance pairing_ =
        dirida_zurudidor_core::PairingSurfaces::Instance::make();
};

}  // namespace dirida_zurudidor::settings_views
