#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "DiridaZurudidor/App/WindowGlide.h"
#include "DiridaZurudidor/CompanionModel.h"

class QScreen;

namespace dirida_zurudidor_app {

// Makes, shows and reuses the application's four windows (settings, welcome
// and the two how-to windows), each made once and only hidden when closed, and
// keeps the model's pairing surfaces in step with them. A window lies wholly on
// a screen when it shows, and is brought back onto one when the screens change
// under it (a smaller resolution, a screen gone).
class WindowPresenter : public QObject {
public:
    WindowPresenter(std::shared_ptr<dirida_zurudidor::CompanionModel> model, WindowGlide& welcomeGlide);
    ~WindowPresenter() override;

    // tab: "ipad", "diagnostics", ...; none keeps an open window's tab.
    void showSettings(std::optional<std::string> tab = std::nullopt);
    void showWelcome();
    // The settings' "Welcome tour": onboarding is marked not done, then the welcome window shows.
    void welcomeTour();
    void showAccessibilityHowTo();
    void showScreenRecordingHowTo();
    // Hides every window at once (the application is ending); nothing else
    // changes, as a close would: onboarding stays as it was.
    void hideAll();
    // Moves each shown window as little as it must to lie wholly on the visible area of
    // its screen (the one it overlaps most; the primary for one off every screen). Runs
    // by itself once the screens' sizes, places or visible areas have changed.
    void keepOnScreen();

    QWidget* settings() const { return settings_; }
    QWidget* onboarding() const { return onboarding_; }
    QWidget* howTo() const { return howTo_; }
    QWidget* screenRecordingHowTo() const { return screenRecordingHowTo_; }
    // The tab the settings content was made for.
    const std::string& settingsTab() const { return settingsTab_; }
    int settingsContentBuilds() const { return settingsBuilds_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeWindow(const QString& title);
    // Fresh content; its pages hold the window's pairing surface while they show pairing.
    void fillSettings(const std::string& tab);
    void fillWelcome();
    void present(QWidget* window);
    void watchSurfaces(QWidget* window, const dirida_zurudidor_core::PairingSurfaces::Keys& keys);
    void visibilityChanged(std::optional<bool> change);
    void keepOnScreen(QWidget* window);
    // Follows a screen's changes of size, place and visible area.
    void followScreen(QScreen* screen);
    // Keeps the windows on the screens once the burst of changes a screen change brings is in.
    void screensChanged();

    std::shared_ptr<dirida_zurudidor::CompanionModel> model_;
    QPointer<QWidget> settings_;
    QPointer<QWidget> onboarding_;
    QPointer<QWidget> howTo_;
    QPointer<QWidget> screenRecordingHowTo_;
    WindowGlide& welcomeGlide_;
    std::string settingsTab_;
    int settingsBuilds_ = 0;
    bool keepPending_ = false;
};

}  // namespace dirida_zurudidor_app
