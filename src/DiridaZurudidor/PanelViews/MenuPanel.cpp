#include "DiridaZurudidor/PanelViews/MenuPanel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidor/PanelViews/PanelSurface.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::panel_views {

MenuPanel::MenuPanel(Parts parts)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      parts_(std::move(parts)) {
    setObjectName("menuPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    // The window's height is the glide's, not the layout's: while it catches up with the
    // content the surface fills the whole window, and the content keeps its own height at
    // the pinned edge, in no layout that could squeeze it (the window's edge cuts it instead).
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setFixedWidth(static_cast<int>(panel::PanelPlacement::width));
    surface_ = new PanelSurface(this);
    layout->addWidget(surface_);
    surface_->column()->setSizeConstraint(QLayout::SetNoConstraint);
    content_ = new PanelContent(parts_.actions, surface_);
    surface_->installEventFilter(this);
    content_->installEventFilter(this);
    if (parts_.glide) {
        // Each height of the glide goes on the window in one frame, at the placement.
        parts_.glide->attach(
            this,
            [this](int height) {
                const QRect frame = placedFrame(height);
                if (toggle_.shown) {
                    trail_.framed(parts_.now(), screenRectOf(frame));
                }
                takeFrame(frame);
            },
            [this] { rested(); });
    }
}

bool MenuPanel::translucentBeside(platform::tray_dock::TrayDock& dock) {
    return QGuiApplication::platformName() != QLatin1String("xcb") || dock.compositingManagerRuns();
}

MenuPanel::~MenuPanel() {
    if (parts_.clicks) {
        parts_.clicks->stop();
    }
}

void MenuPanel::toggle(const std::optional<panel::ScreenRect>& item, panel::ScreenPoint cursor,
                       const std::optional<panel::ScreenRect>& screen, const panel::TrayShape& tray) {
    const bool wasShown = toggle_.shown;
    const auto click = toggle_.toggle(parts_.now(), isVisible());
    // The toggle closes by itself: a press on the open panel's item, or a panel hidden
    // some other way that now opens afresh.
    if (wasShown && !toggle_.shown) {
        finishClose();
    }
    if (click != panel::PanelToggle::Click::opened || !toggle_.show()) {
        return;
    }
    item_ = item;
    placement_ = panel::PanelPlacement::make(item, cursor, screen, tray);
    // Beside a tray down the left or right edge the arrow strip widens the window.
    setFixedWidth(static_cast<int>(placement_.windowWidth()));
    surface_->setArrow(placement_.arrowFor(placement_.frame(0)));
    // A compositing manager may have started or stopped since the last opening.
    cutToShape_ = parts_.translucent && !parts_.translucent();
    // The whole panel, arrow strip included, stays on the screen; the rows scroll beyond.
    std::optional<int> limit;
    if (const auto room = placement_.contentLimit()) {
        limit = static_cast<int>(std::floor(*room));
    }
    content_->setHeightLimit(limit);
    if (parts_.shownChanged) {
        parts_.shownChanged(true);
    }
    readContent();
    present();
    QWidget::show();
    if (QWindow* window = windowHandle()) {
        // Every key of the window, before the focused control has it.
        window->installEventFilter(this);
    }
    raise();
    activateWindow();
    setFocus();
    if (parts_.clicks) {
        parts_.clicks->start([this](platform::pointer_monitor::ButtonPress press) { pressed(press); });
    }
}

namespace {

// The screens as the desktop lays them out, the primary one first.
std::vector<panel::ScreenScale> screenScales() {
    std::vector<panel::ScreenScale> scales;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const panel::ScreenScale scale{screenRectOf(screen->geometry()), screen->devicePixelRatio()};
        scales.insert(screen == primary ? scales.begin() : scales.end(), scale);
    }
    return scales;
}

}  // namespace

void MenuPanel::pressed(platform::pointer_monitor::ButtonPress press) {
    // The monitor speaks the display server's pixels, the window's frame is in points: at any
    // scale but 1x a press on the panel would otherwise read as one far from it.
    const auto scales = screenScales();
    const auto at =
        panel::pointsOfPixels({static_cast<double>(press.x), static_cast<double>(press.y)}, scales);
    // Judged by where the panel was when the press was made, however late it is told of.
    const base::Instant now = parts_.now();
    switch (panel::judgePress(at, screenRectOf(geometry()), item_, trail_,
                              panel::GlideTrail::madeWithin(press.made, now))) {
        case panel::PressOutcome::closes:
            closePanel();
            break;
        case panel::PressOutcome::held:
            heldPressAt_ = now;
            break;
        case panel::PressOutcome::onPanel:
            break;
    }
}

void MenuPanel::closePanel() {
    if (toggle_.close(parts_.now())) {
        finishClose();
    }
}

void MenuPanel::finishClose() {
    if (parts_.clicks) {
        parts_.clicks->stop();
    }
    if (parts_.glide) {
        parts_.glide->reset();
    }
    trail_ = {};
    heldPressAt_.reset();
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    hide();
    pin_.reset();
    content_->reset();
    if (parts_.shownChanged) {
        parts_.shownChanged(false);
    }
}

void MenuPanel::readContent() {
    if (parts_.read) {
        content_->show(parts_.read(), parts_.now(), surface_->environment().reduceMotion());
    }
}

void MenuPanel::refresh() {
    if (!toggle_.shown || !parts_.read) {
        return;
    }
    readContent();
    followContent();
}

double MenuPanel::contentHeight() {
    // The content measured itself when it last changed; rows on their way out do not count.
    const QMargins strip = surface_->column()->contentsMargins();
    return strip.top() + content_->restHeight() + strip.bottom();
}

void MenuPanel::placeContent() {
    const QMargins strip = surface_->column()->contentsMargins();
    const bool fromBottom = pin_ && pin_->bottom;
    const QPoint place(strip.left(),
                       fromBottom ? surface_->height() - strip.bottom() - content_->height() : strip.top());
    if (content_->pos() != place) {
        content_->move(place);
    }
}

bool MenuPanel::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == surface_ || watched == content_) && event->type() == QEvent::Resize) {
        placeContent();
    }
    if (watched == windowHandle() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape && !takesKeys()) {
        // The focused control moved, or something else took its place: the key lands on
        // nothing, as a click on it would.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MenuPanel::holdUntilRest(int height) {
    const base::Instant now = parts_.now();
    trail_.glides(now, screenRectOf(placedFrame(height)));
    trail_.framed(now, screenRectOf(geometry()));
    // A press made before the change lands on what was there: released, it clicks nothing.
    for (auto* piece : findChildren<dirida_zurudidor_design::DesignWidget*>()) {
        piece->cancelPress();
    }
    // Every click in the window falls on the window itself, which takes none.
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void MenuPanel::rested() {
    if (parts_.glide && parts_.glide->moving()) {
        return;
    }
    if (trail_.moving()) {
        trail_.rested(parts_.now(), screenRectOf(geometry()));
    }
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void MenuPanel::present() {
    // The glide was reset when the panel was made or last closed.
    pin_ = placement_.pin;
    const auto frame = placement_.frame(static_cast<double>(std::lround(contentHeight())));
    setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                static_cast<int>(frame.height));
    trail_.opened(parts_.now(), screenRectOf(geometry()));
    aimArrow();
    fitShape();
    placeContent();
}

void MenuPanel::aimArrow() {
    const auto arrow = placement_.arrowFor(screenRectOf(geometry()));
    if (arrow != surface_->arrow()) {
        surface_->setArrow(arrow);
    }
}

void MenuPanel::fitShape() {
    if (!cutToShape_) {
        clearMask();
        return;
    }
    // Whole pixels inside the outline; the hairline's inner half still edges it.
    setMask(QRegion(PanelSurface::outline(size(), surface_->arrow()).toFillPolygon().toPolygon(),
                    Qt::WindingFill));
}

void MenuPanel::followContent() {
    const int height = static_cast<int>(std::lround(contentHeight()));
    if (parts_.glide && isVisible()) {
        parts_.glide->glide(height);
        if (parts_.glide->moving()) {
            holdUntilRest(height);
        }
        return;
    }
    takeFrame(placedFrame(height));
    if (toggle_.shown) {
        trail_.jumped(parts_.now(), screenRectOf(geometry()));
    }
}

QRect MenuPanel::placedFrame(int height) const {
    if (!pin_) {
        const QRect frame = geometry();
        return {frame.x(), frame.y(), frame.width(), height};
    }
    return {static_cast<int>(std::lround(placement_.x)), static_cast<int>(std::lround(pin_->topFor(height))),
            static_cast<int>(std::lround(placement_.windowWidth())), height};
}

void MenuPanel::takeFrame(const QRect& frame) {
    if (frame == geometry()) {
        return;
    }
    pinning_ = true;
    setGeometry(frame);
    pinning_ = false;
}

void MenuPanel::pinFrame() {
    if (pinning_ || !pin_) {
        return;
    }
    // The placement's left edge, not the one last heard of: the window system may have told
    // of a place the window only passed through.
    const QRect frame = geometry();
    const auto pinned = panel::pinnedPanelFrame(
        {placement_.x, static_cast<double>(frame.y()), static_cast<double>(frame.width()),
         static_cast<double>(frame.height())},
        pin_, parts_.glide ? parts_.glide->owner() : dirida_zurudidor_core::MacMotion::HeightOwner{},
        isVisible());
    takeFrame(QRect(static_cast<int>(std::lround(pinned.x)), static_cast<int>(std::lround(pinned.y)),
                    static_cast<int>(std::lround(pinned.width)),
                    static_cast<int>(std::lround(pinned.height))));
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closePanel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuPanel::deactivated() {
    // A window manager gives the focus away for a press on the desktop, which may be a held
    // press on where the panel was while it glided. The click monitor was sent that press
    // before the window heard of the loss, however busy the program is: it tells of it now
    // (a press elsewhere among what it tells of closes the panel).
    if (parts_.clicks) {
        parts_.clicks->catchUp();
    }
    if (!toggle_.shown) {
        return;
    }
    const base::Instant now = parts_.now();
    if (heldPressAt_ && now - *heldPressAt_ <= heldPressFocus) {
        // The held press's doing: the panel takes the focus back, once for the press.
        heldPressAt_.reset();
        activateWindow();
        return;
    }
    closePanel();
}

bool MenuPanel::takesKeys() const {
    for (const QWidget* w = focusWidget(); w != nullptr && w != this; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents) || !w->isEnabled()) {
            return false;
        }
    }
    return true;
}

bool MenuPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible()) {
        deactivated();
    }
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // A frame the program set keeps the pinned edge. A frame the window system reports
        // is news, never asked back: a window manager framing the window tells of the frame's
        // first place, the screen's corner, before it moves the frame to where the window was
        // asked to go, and a request made from that report would move it to the corner. It
        // may also be a frame of a glide the server still shows.
        if (!event->spontaneous()) {
            pinFrame();
        } else if (toggle_.shown) {
            trail_.shown(parts_.now(), screenRectOf(geometry()));
        }
        const auto before = surface_->arrow();
        aimArrow();
        if (event->type() == QEvent::Resize || surface_->arrow() != before) {
            fitShape();
        }
    }
    return handled;
}

}  // namespace dirida_zurudidor::panel_views
