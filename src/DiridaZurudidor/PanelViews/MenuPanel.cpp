#include "DiridaZurudidor/PanelViews/MenuPanel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DiridaZurudidor/PanelViews/PanelSurface.h"

namespace dirida_zurudidor::panel_views {

MenuPanel::MenuPanel(Parts parts)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      parts_(std::move(parts)) {
    setObjectName("menuPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    surface_ = new PanelSurface(this);
    layout->addWidget(surface_);
    content_ = new PanelContent(parts_.actions, surface_);
    content_->setFixedWidth(static_cast<int>(panel::PanelPlacement::width));
    surface_->layout()->addWidget(content_);
}

MenuPanel::~MenuPanel() {
    if (parts_.clicks) {
        parts_.clicks->stop();
    }
}

void MenuPanel::toggle(const std::optional<panel::ScreenRect>& item, panel::ScreenPoint cursor,
                       const std::optional<panel::ScreenRect>& screen) {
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
    placement_ = panel::PanelPlacement::make(item, cursor, screen);
    surface_->setArrowX(placement_.arrowX);
    if (parts_.shownChanged) {
        parts_.shownChanged(true);
    }
    refresh();
    place();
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
    hide();
    content_->reset();
    if (parts_.shownChanged) {
        parts_.shownChanged(false);
    }
}

void MenuPanel::refresh() {
    if (!toggle_.shown || !parts_.read) {
        return;
    }
    content_->show(parts_.read(), parts_.now(), surface_->environment().reduceMotion());
    place();
}

void MenuPanel::place() {
    // The content was just rebuilt: lay it out now so the window takes its new height.
    content_->layout()->activate();
    surface_->layout()->activate();
    layout()->activate();
    adjustSize();
    // The top edge stays where the placement put it; only the bottom follows the content.
    move(static_cast<int>(placement_.x), static_cast<int>(placement_.top));
    update();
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
    return QWidget::event(event);
}

}  // namespace dirida_zurudidor::panel_views
