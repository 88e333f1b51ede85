#pragma once

#include <QAccessibleWidget>

namespace dirida_zurudidor_design {

class DesignWidget;

// The accessibility interface of a painted piece: the role, name, value and checked
// state the piece reports (`DesignWidget::accessibleFacts`), and its press or toggle
// action. Qt asks the factory for it; every window gets it through its pieces.
class DesignAccessible : public QAccessibleWidget {
public:
    explicit DesignAccessible(DesignWidget* piece);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    DesignWidget* piece() const;
};

// The interface of a design piece, claimed under the design base class's own name only:
// a piece class that needs another interface installs a factory for its own class name,
// which Qt asks first, so one factory answers for each class in any installation order.
QAccessibleInterface* designAccessibleFactory(const QString& className, QObject* object);

// Installs that factory (once a process).
void installDesignAccessibility();

}  // namespace dirida_zurudidor_design
