/*
 * Answers Qt's accessibility queries for painted pieces. The factory wraps a DesignWidget in an
 * interface that asks the piece for its facts at each query, so nothing is cached that could go
 * stale. Actions travel the other way, through accessibleActivate() to the piece's click unless it
 * overrides that.
 */
#include "DiridaZurudidorDesign/DesignAccessible.h"

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

QAccessibleInterface* designAccessibleFactory(const QString& className, QObject* object) {
    // Qt asks each class of an object's line from the most derived one up, so claiming
    // only the base's own name leaves every subclass to a factory of its own class, if
    // it has one, whatever order the factories were installed in.
    if (className != QLatin1String(DesignWidget::staticMetaObject.className())) {
        return nullptr;
    }
    if (auto* piece = qobject_cast<DesignWidget*>(object)) {
        return new DesignAccessible(piece);
    }
    return nullptr;
}

// The role given to the base is the one at creation; role() asks again, since setPressable() can
// change it later.
DesignAccessible::DesignAccessible(DesignWidget* piece) : QAccessibleWidget(piece, piece->accessibleFacts().role) {}

DesignWidget* DesignAccessible::piece() const { return static_cast<DesignWidget*>(widget()); }

QAccessible::Role DesignAccessible::role() const { return piece()->accessibleFacts().role; }

QAccessible::State DesignAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    const AccessibleFacts facts = piece()->accessibleFacts();
    // An unset value means no switch at all, while a set false means a switch that is off:
    // checkable but not checked.
    if (facts.checked) {
        state.checkable = true;
        state.checked = *facts.checked;
    }
    if (piece()->pressable()) {
        state.pressed = piece()->pressed();
    }
    return state;
}

QString DesignAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Name) {
        // A name set on the widget wins over the one the piece reports for itself.
        const QString set = widget()->accessibleName();
        return set.isEmpty() ? piece()->accessibleFacts().name : set;
    }
    if (kind == QAccessible::Value) {
        return piece()->accessibleFacts().value;
    }
    return QAccessibleWidget::text(kind);
}

QStringList DesignAccessible::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (!widget()->isEnabled()) {
        return names;
    }
    const AccessibleFacts facts = piece()->accessibleFacts();
    // A switch offers toggle in place of press, even when it is pressable too.
    if (facts.checked) {
        names << toggleAction();
    } else if (piece()->pressable()) {
        names << pressAction();
    }
    return names;
}

void DesignAccessible::doAction(const QString& name) {
    // Either name runs the same activation, and the return keeps the base from handling it as
    // well.
    if ((name == pressAction() || name == toggleAction()) && widget()->isEnabled()) {
        piece()->accessibleActivate();
        return;
    }
    QAccessibleWidget::doAction(name);
}

// Each DesignWidget constructor calls this; the static's initialiser runs on the first call only.
void installDesignAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(designAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace dirida_zurudidor_design
