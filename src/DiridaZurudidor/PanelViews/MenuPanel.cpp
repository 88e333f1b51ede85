#include "DiridaZurudidor/PanelViews/MenuPanel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <cmath>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidor/PanelViews/PanelSurface.h"

namespace dirida_zurudidor::panel_views {

MenuPanel::MenuPanel(Parts parts)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      parts_(std::move(parts)) {
    setObjectName("menuPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    // The window's height is the glide's, not the layout's: while it catches up with the
    // content the surface fills the whole window and the content stays at its top.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setFixedWidth(static_cast<int>(panel::PanelPlacement::width));
    surface_ = new PanelSurface(this);
    layout->addWidget(surface_);
    content_ = new PanelContent(parts_.actions, surface_);
    surface_->column()->setSizeConstraint(QLayout::SetNoConstraint);
    surface_->column()->addWidget(content_);
    surface_->column()->addStretch(1);
    if (parts_.glide) {
        // Each height of the glide goes on the window in one frame, at the placement.
        parts_.glide->attach(this, [this](int height) { takeFrame(placedFrame(height)); });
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
    raise();
    activateWindow();
    setFocus();
    if (parts_.clicks) {
        parts_.clicks->start([this](platform::pointer_monitor::ButtonPress press) {
            const QRect frame = geometry();
            const panel::ScreenRect panelRect{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                                              static_cast<double>(frame.width()),
                                              static_cast<double>(frame.height())};
            if (panel::pressClosesPanel({static_cast<double>(press.x), static_cast<double>(press.y)},
                                        panelRect, item_)) {
                closePanel();
            }
        });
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
    // The content just changed: what its holders measured of it before is gone.
    content_->updateGeometry();
    surface_->updateGeometry();
    QLayout* column = layout();
    column->activate();
    const int width = static_cast<int>(placement_.windowWidth());
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                       : column->totalSizeHint().height();
}

void MenuPanel::present() {
    // The glide was reset when the panel was made or last closed.
    pin_ = placement_.pin;
    const auto frame = placement_.frame(static_cast<double>(std::lround(contentHeight())));
    setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                static_cast<int>(frame.height));
    aimArrow();
    fitShape();
}

void MenuPanel::aimArrow() {
    const QRect frame = geometry();
    const auto arrow = placement_.arrowFor({static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                                            static_cast<double>(frame.width()),
                                            static_cast<double>(frame.height())});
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
    const double height = contentHeight();
    if (parts_.glide && isVisible()) {
        parts_.glide->glide(height);
        return;
    }
    takeFrame(placedFrame(static_cast<int>(std::lround(height))));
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

bool MenuPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && isVisible()) {
        closePanel();
    }
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // A frame the program set keeps the pinned edge. A frame the window system reports
        // is news, never asked back: a window manager framing the window tells of the frame's
        // first place, the screen's corner, before it moves the frame to where the window was
        // asked to go, and a request made from that report would move it to the corner.
        if (!event->spontaneous()) {
            pinFrame();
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
