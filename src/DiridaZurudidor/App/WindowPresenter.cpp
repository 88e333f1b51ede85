#include "DiridaZurudidor/App/WindowPresenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "DiridaZurudidor/App/OnScreen.h"
#include "DiridaZurudidor/GuideViews/GuideViews.h"
#include "DiridaZurudidor/SettingsViews/SettingsView.h"
#include "DiridaZurudidor/WelcomeViews/WelcomeView.h"
#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor_app {

using dirida_zurudidor_core::PairingSurfaces;

namespace {

constexpr const char* keysProperty = "veskSurfaceKeys";
constexpr const char* contentName = "veskContent";

void centre(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - window->rect().center());
    }
}

bool hasContent(QWidget* window) {
    return window->findChild<QWidget*>(contentName, Qt::FindDirectChildrenOnly) != nullptr;
}

// A window of one size (its least and most sizes are the same, which the window manager is
// told) may still be made to fill the screen: a window manager can offer full screen
// whatever the size hints say, and then the content lies in the screen's corner with no
// title bar. The window goes back to its own size as soon as such a state arrives.
void refuseFilling(QWidget* window) {
    constexpr Qt::WindowStates filling = Qt::WindowFullScreen | Qt::WindowMaximized;
    if ((window->windowState() & filling) == 0) {
        return;
    }
    // After the state change has been handled (the window is its context: gone, nothing runs).
    QMetaObject::invokeMethod(
        window, [window, filling] { window->setWindowState(window->windowState() & ~filling); },
        Qt::QueuedConnection);
}

}  // namespace

WindowPresenter::WindowPresenter(std::shared_ptr<dirida_zurudidor::CompanionModel> model,
                                 WindowGlide& welcomeGlide)
    : model_(std::move(model)), welcomeGlide_(welcomeGlide) {
    for (QScreen* screen : QGuiApplication::screens()) {
        followScreen(screen);
    }
    auto* application = static_cast<QGuiApplication*>(QCoreApplication::instance());
    connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        followScreen(screen);
        screensChanged();
    });
    connect(application, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
    connect(application, &QGuiApplication::primaryScreenChanged, this, [this] { screensChanged(); });
}

void WindowPresenter::followScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { screensChanged(); });
}

void WindowPresenter::screensChanged() {
    if (keepPending_) {
        return;
    }
    keepPending_ = true;
    QTimer::singleShot(0, this, [this] {
        keepPending_ = false;
        keepOnScreen();
    });
}

void WindowPresenter::keepOnScreen() {
    for (QWidget* window :
         {settings_.data(), onboarding_.data(), howTo_.data(), screenRecordingHowTo_.data()}) {
        if (window != nullptr && window->isVisible()) {
            keepOnScreen(window);
        }
    }
}

void WindowPresenter::keepOnScreen(QWidget* window) {
    std::vector<ScreenArea> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        screens.push_back({primary->geometry(), primary->availableGeometry()});
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            screens.push_back({screen->geometry(), screen->availableGeometry()});
        }
    }
    // The frame, the window manager's title bar and borders included, is what must be seen.
    const QRect frame = window->frameGeometry();
    const auto area = visibleAreaFor(frame, screens);
    if (!area) {
        return;
    }
    const QRect kept = keptOnScreen(frame, *area);
    if (kept.topLeft() != frame.topLeft()) {
        // A window's position is its frame's.
        window->move(kept.topLeft());
    }
}

WindowPresenter::~WindowPresenter() {
    for (QWidget* window : {settings_.data(), onboarding_.data(), howTo_.data(), screenRecordingHowTo_.data()}) {
        delete window;
    }
}

void WindowPresenter::hideAll() {
    for (QWidget* window : {settings_.data(), onboarding_.data(), howTo_.data(), screenRecordingHowTo_.data()}) {
        if (window != nullptr) {
            window->hide();
        }
    }
}

QWidget* WindowPresenter::makeWindow(const QString& title) {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowMinimizeButtonHint);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    // The windows are dark whatever the desktop's theme.
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    return window;
}

void WindowPresenter::present(QWidget* window) {
    // A window shown again comes back where it was closed, which the screens may since have
    // left. One never shown has no place yet: the window manager chooses it.
    if (window->windowHandle() != nullptr) {
        keepOnScreen(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void WindowPresenter::visibilityChanged(std::optional<bool> change) {
    if (change) {
        model_->setPairingVisible(*change);
    }
}

void WindowPresenter::watchSurfaces(QWidget* window, const PairingSurfaces::Keys& keys) {
    QStringList names;
    for (const auto& key : keys) {
        names << QString::fromStdString(key);
    }
    window->setProperty(keysProperty, names);
    window->installEventFilter(this);
}

bool WindowPresenter::eventFilter(QObject* watched, QEvent* event) {
    // Every event of a watched window passes here, each paint too: only two matter.
    if (event->type() != QEvent::Close && event->type() != QEvent::WindowStateChange) {
        return false;
    }
    auto* window = qobject_cast<QWidget*>(watched);
    if (window == nullptr || !window->property(keysProperty).isValid()) {
        return false;
    }
    PairingSurfaces::Keys keys;
    for (const auto& name : window->property(keysProperty).toStringList()) {
        keys.insert(name.toStdString());
    }
    if (event->type() == QEvent::Close) {
        visibilityChanged(model_->allowSurfaces().drop(keys));
        if (window == onboarding_) {
            // Closing the welcome window in any way marks onboarding done.
            model_->setOnboardingDone(true);
        }
        auto* content = window->findChild<QWidget*>(contentName, Qt::FindDirectChildrenOnly);
        if (content != nullptr && window == settings_) {
            // Closed, the settings window keeps its content: opened again without a tab it comes
            // back on the page it was closed on, with what the page held (the pencil test's ink).
            settingsTab_ = dirida_zurudidor::settings_views::settingsViewTab(content).value_or(settingsTab_);
        } else if (content != nullptr) {
            content->deleteLater();
            content->setObjectName(QString());
        }
    } else if (event->type() == QEvent::WindowStateChange) {
        const bool minimized = (window->windowState() & Qt::WindowMinimized) != 0;
        visibilityChanged(model_->allowSurfaces().setMiniaturized(keys, minimized));
        if (window == settings_) {
            refuseFilling(window);
        }
    }
    return false;
}

void WindowPresenter::fillSettings(const std::string& tab) {
    settingsTab_ = tab;
    ++settingsBuilds_;
    if (auto* old = settings_->findChild<QWidget*>(contentName, Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    dirida_zurudidor::settings_views::SettingsActions actions{
        .showWelcome = [this] { welcomeTour(); },
        .showAccessibilityHowTo = [this] { showAccessibilityHowTo(); },
        .showScreenRecordingHowTo = [this] { showScreenRecordingHowTo(); }};
    QWidget* content = dirida_zurudidor::settings_views::makeSettingsView(model_, tab, std::move(actions), settings_);
    content->setObjectName(contentName);
    // The settings view draws its own backdrop and margins to the window's edges, and the
    // window takes its fixed size: it cannot be resized or maximised around it.
    settings_->layout()->setContentsMargins(0, 0, 0, 0);
    settings_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    settings_->layout()->addWidget(content);
}

void WindowPresenter::showSettings(std::optional<std::string> tab) {
    if (settings_ && !tab && hasContent(settings_)) {
        present(settings_);
        return;
    }
    const std::string chosen = tab.value_or(settingsTab_.empty() ? std::string("ipad") : settingsTab_);
    if (settings_) {
        if (hasContent(settings_)) {
            visibilityChanged(model_->allowSurfaces().drop(PairingSurfaces::devicesKeys()));
        }
        fillSettings(chosen);
        settings_->resize(720, 640);
    } else {
        settings_ = makeWindow("Vesk XT Settings");
        settings_->resize(720, 640);
        centre(settings_);
        watchSurfaces(settings_, PairingSurfaces::devicesKeys());
        fillSettings(chosen);
    }
    present(settings_);
}

void WindowPresenter::fillWelcome() {
    if (auto* old = onboarding_->findChild<QWidget*>(contentName, Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    // Leaving the tour closes the window; closing it marks onboarding done.
    QWidget* content = dirida_zurudidor::welcome_views::makeWelcomeView(
        model_,
        [window = onboarding_] {
            if (window) {
                window->close();
            }
        },
        [this](int height) { welcomeGlide_.glide(height); }, onboarding_);
    content->setObjectName(contentName);
    // The view draws its own backdrop and margins to the window's edges.
    onboarding_->layout()->setContentsMargins(0, 0, 0, 0);
    onboarding_->layout()->addWidget(content);
}

void WindowPresenter::welcomeTour() {
    // Cleared first, so the tour comes back at the next launch until it is finished.
    model_->setOnboardingDone(false);
    showWelcome();
}

void WindowPresenter::showWelcome() {
    if (onboarding_) {
        if (!hasContent(onboarding_)) {
            welcomeGlide_.attach(onboarding_);
            fillWelcome();
            onboarding_->adjustSize();
        }
        present(onboarding_);
        return;
    }
    onboarding_ = makeWindow("Welcome to Vesk XT");
    onboarding_->setFixedWidth(dirida_zurudidor::welcome_views::welcomeContentWidth);
    welcomeGlide_.attach(onboarding_);
    fillWelcome();
    onboarding_->adjustSize();
    centre(onboarding_);
    watchSurfaces(onboarding_, PairingSurfaces::welcomeKeys());
    present(onboarding_);
}

namespace {

// A how-to window's content: its dark surface runs to the window's edges and
// the window takes the content's size, following it when the permission flips.
void fillHowTo(QWidget* window, QWidget* content) {
    content->setObjectName(contentName);
    window->layout()->setContentsMargins(0, 0, 0, 0);
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    window->layout()->addWidget(content);
    window->adjustSize();
    centre(window);
}

}  // namespace

void WindowPresenter::showAccessibilityHowTo() {
    if (!howTo_) {
        howTo_ = makeWindow(QString::fromUtf8(dirida_zurudidor_core::PermissionCopy::accessibilityTitle.data(),
                                              dirida_zurudidor_core::PermissionCopy::accessibilityTitle.size()));
        QPointer<QWidget> window = howTo_;
        fillHowTo(howTo_, dirida_zurudidor::guide_views::makeAccessibilityHowToWindow(
                              model_, [window] { if (window) { window->close(); } }, howTo_));
    }
    present(howTo_);
}

void WindowPresenter::showScreenRecordingHowTo() {
    if (!screenRecordingHowTo_) {
        screenRecordingHowTo_ =
            makeWindow(QString::fromUtf8(dirida_zurudidor_core::PermissionCopy::screenRecordingTitle.data(),
                                         dirida_zurudidor_core::PermissionCopy::screenRecordingTitle.size()));
        QPointer<QWidget> window = screenRecordingHowTo_;
        fillHowTo(screenRecordingHowTo_, dirida_zurudidor::guide_views::makeScreenRecordingHowToWindow(
                                             model_, [window] { if (window) { window->close(); } },
                                             screenRecordingHowTo_));
    }
    present(screenRecordingHowTo_);
}

}  // namespace dirida_zurudidor_app
