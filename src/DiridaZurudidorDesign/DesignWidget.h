#pragma once

#include <QAccessible>
#include <QWidget>

#include <optional>

#include "DiridaZurudidorDesign/DesignEnvironment.h"

namespace dirida_zurudidor_design {

// What assistive technology is told about a piece besides its accessible name.
struct AccessibleFacts {
    QAccessible::Role role = QAccessible::Client;
    // Set for a switch: whether it is on.
    std::optional<bool> checked;
    QString value;
    // Spoken when no accessible name was set (a row says its label).
    QString name;
};

// The base of every painted piece: it holds the environment its container handed it,
// hands its children theirs (a tile tells its content it sits on a tile), and keeps
// the view-local hover flag, which changes at once, without animation.
class DesignWidget : public QWidget {
    Q_OBJECT
public:
    explicit DesignWidget(QWidget* parent = nullptr);

    const DesignEnvironment& environment() const { return env_; }
    // Sets this widget's environment and hands every design widget below it its own.
    void setEnvironment(const DesignEnvironment& environment);
    bool hovering() const { return hovering_; }

    // Hands `environment` to the nearest design widgets at or below `widget`.
    static void handDown(QWidget* widget, const DesignEnvironment& environment);

    // A pressable piece is a plain button: its drawn shape is its hit area, a press and a
    // release inside it is one click, and Space or Return clicks it when it has focus.
    void setPressable(bool on);
    bool pressed() const { return pressed_; }
    // Whether a point (widget coordinates) lies on the drawn shape.
    virtual bool hits(const QPointF& point) const;
    bool pressable() const { return pressable_; }
    // Clicks as the pointer would (used by keyboard handling and by tests).
    void click();
    // Takes back a press under way: its release, wherever it comes, clicks nothing (what was
    // pressed has moved, or something else came under the pointer).
    virtual void cancelPress();

    // What the accessibility interface of the piece reports; a pressable piece is a
    // button unless it says otherwise.
    virtual AccessibleFacts accessibleFacts() const;
    // The action assistive technology runs (press or toggle): a click unless overridden.
    virtual void accessibleActivate() { click(); }
    // The name the nearest piece above says (a switch is named by its row).
    QString nameFromAbove() const;

Q_SIGNALS:
    void hoverChanged(bool hovering);
    void clicked();
    void pressedChanged(bool pressed);

protected:
    // What the children see; a container changes it for its content.
    virtual DesignEnvironment environmentForChildren() const { return env_; }
    virtual void environmentChanged() { update(); }

    void childEvent(QChildEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Called for a click before clicked() is emitted.
    virtual void activated() {}

private:
    void setHovering(bool on);
    void setPressed(bool on);

    bool pressable_ = false;
    bool pressed_ = false;
    // A left press began on the piece and has not been released or taken back.
    bool pressing_ = false;

    DesignEnvironment env_;
    bool hovering_ = false;
};

}  // namespace dirida_zurudidor_design
