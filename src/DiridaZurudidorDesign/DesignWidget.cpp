/*
 * Passes drawing settings down the widget tree and turns raw input into clicks. A piece copies its
 * container's environment when made, and later changes come through setEnvironment() and
 * handDown(), which recurse into each other. Pointer events drive two flags: pressing_ says a left
 * press is under way, pressed_ that the pointer is also on the shape. Pointer, keyboard and by
 * default assistive technology all end in click(), which calls activated() and then emits
 * clicked().
 */
#include "DiridaZurudidorDesign/DesignWidget.h"

#include "DiridaZurudidorDesign/DesignAccessible.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace dirida_zurudidor_design {

DesignWidget::DesignWidget(QWidget* parent) : QWidget(parent) {
    installDesignAccessibility();
    setAttribute(Qt::WA_Hover);
    if (auto* above = parent; above != nullptr) {
        // A piece made inside a container starts with what the container hands down.
        for (QWidget* w = above; w != nullptr; w = w->parentWidget()) {
            if (auto* design = qobject_cast<DesignWidget*>(w)) {
                // A container still under construction answers with its base's version of this
                // virtual call; childEvent() hands down the final one once the child is polished.
                env_ = design->environmentForChildren();
                break;
            }
        }
    }
}

void DesignWidget::setEnvironment(const DesignEnvironment& environment) {
    const bool changed = !(environment == env_);
    env_ = environment;
    // Read after env_ is stored, because the default simply returns env_. The children get theirs
    // even when nothing changed here, since an override may answer differently for an equal
    // environment.
    const DesignEnvironment below = environmentForChildren();
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            handDown(widget, below);
        }
    }
    if (changed) {
        environmentChanged();
    }
}

// Stops at the first design widget on each branch, which passes on its own version to what is
// below it. Plain widgets hold no environment and are only walked through.
void DesignWidget::handDown(QWidget* widget, const DesignEnvironment& environment) {
    if (auto* design = qobject_cast<DesignWidget*>(widget)) {
        design->setEnvironment(environment);
        return;
    }
    for (QObject* child : widget->children()) {
        if (auto* inner = qobject_cast<QWidget*>(child)) {
            handDown(inner, environment);
        }
    }
}

void DesignWidget::childEvent(QChildEvent* event) {
    // A child is polished once it is fully made and before it first shows.
    if (event->type() == QEvent::ChildPolished) {
        // This also reaches a child made without a parent and added later, and pieces nested in a
        // plain widget.
        if (auto* widget = qobject_cast<QWidget*>(event->child())) {
            handDown(widget, environmentForChildren());
        }
    }
    QWidget::childEvent(event);
}

void DesignWidget::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void DesignWidget::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

void DesignWidget::hideEvent(QHideEvent* event) {
    // Shown again, a control starts without hover or press.
    setHovering(false);
    cancelPress();
    QWidget::hideEvent(event);
}

void DesignWidget::setPressable(bool on) {
    pressable_ = on;
    // Tab reaches the piece, but a mouse click does not move the focus to it.
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
}

bool DesignWidget::hits(const QPointF& point) const {
    return rect().contains(point.toPoint());
}

void DesignWidget::click() {
    if (!pressable_ || !isEnabled()) {
        return;
    }
    // The action may delete this piece (a row that goes once answered): nothing of it is
    // read after that.
    const QPointer<DesignWidget> self(this);
    // Runs before the signal, so listeners of clicked() find the action already done.
    activated();
    if (self.isNull()) {
        return;
    }
    emit clicked();
}

void DesignWidget::mousePressEvent(QMouseEvent* event) {
    if (pressable_ && event->button() == Qt::LeftButton && hits(event->position())) {
        pressing_ = true;
        setPressed(true);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DesignWidget::mouseMoveEvent(QMouseEvent* event) {
    if (pressable_ && (event->buttons() & Qt::LeftButton)) {
        // Dragging off the shape takes the press back; dragging onto it again restores it.
        if (pressing_ && pressed_ != hits(event->position())) {
            setPressed(!pressed_);
        }
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

// Clearing pressing_ as well keeps a later move onto the shape from restoring the press.
void DesignWidget::cancelPress() {
    pressing_ = false;
    setPressed(false);
}

void DesignWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (pressable_ && event->button() == Qt::LeftButton) {
        // Kept before the flags are cleared, as it decides the click. The click comes last because
        // its action may delete this piece.
        const bool wasPressed = pressed_;
        pressing_ = false;
        setPressed(false);
        event->accept();
        if (wasPressed && hits(event->position())) {
            click();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DesignWidget::keyPressEvent(QKeyEvent* event) {
    if (pressable_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                       event->key() == Qt::Key_Enter)) {
        // Clicks without passing through pressed_, so the keyboard causes no pressedChanged.
        click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DesignWidget::setPressed(bool on) {
    if (pressed_ == on) {
        return;
    }
    // Stored before the signal, so a listener that calls pressed() sees the new state; the check
    // above keeps repeats from emitting.
    pressed_ = on;
    update();
    emit pressedChanged(on);
}

void DesignWidget::setHovering(bool on) {
    if (hovering_ == on) {
        return;
    }
    hovering_ = on;
    update();
    emit hoverChanged(on);
}

AccessibleFacts DesignWidget::accessibleFacts() const {
    AccessibleFacts facts;
    // Follows setPressable(); the checked state, value and name stay unset for subclasses to fill
    // in.
    facts.role = pressable_ ? QAccessible::Button : QAccessible::Client;
    return facts;
}

// Starts at the parent, so the piece's own name is not considered. At each level a set accessible
// name comes before the reported one, and the result is empty when no level has either.
QString DesignWidget::nameFromAbove() const {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (!w->accessibleName().isEmpty()) {
            return w->accessibleName();
        }
        if (auto* design = qobject_cast<DesignWidget*>(w)) {
            if (QString name = design->accessibleFacts().name; !name.isEmpty()) {
                return name;
            }
        }
    }
    return {};
}

}  // namespace dirida_zurudidor_design
