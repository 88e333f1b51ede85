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

// Installs the factory that gives every design piece its interface (once a process).
void installDesignAccessibility();

}  // namespace dirida_zurudidor_design
