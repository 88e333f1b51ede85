/*
 * Describes the rail widgets to assistive tools through one factory that Qt asks for an interface
 * by class name. Items get their own interface type, which reads its answers live from the
 * button's current item instead of storing them; the rail, share rows and badges need only a role.
 */
#include "DiridaZurudidor/SettingsViews/RailAccessibility.h"

#include <QAccessibleWidget>

#include "DiridaZurudidor/SettingsViews/SettingsRail.h"
#include "DiridaZurudidor/SettingsViews/ShareSheetView.h"

namespace dirida_zurudidor::settings_views {

namespace {

class AccessibleRailItem : public QAccessibleWidget {
public:
    explicit AccessibleRailItem(RailItemButton* item) : QAccessibleWidget(item, QAccessible::PageTab) {
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = item()->item().active;
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        // Only the value is answered here; the name and description fall to the base class, which
        // reads what RailItemButton set on the widget.
        if (kind == QAccessible::Value) {
            return QString::fromStdString(item()->item().status);
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            item()->click();
        }
    }

private:
    // The cast holds because the constructor accepts nothing but a RailItemButton.
    RailItemButton* item() const { return static_cast<RailItemButton*>(widget()); }
};

// Qt asks with the object's own class name and then those of its base classes, so a null answer
// passes the widget on to other factories.
QAccessibleInterface* railFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(RailItemButton::staticMetaObject.className())) {
        if (auto* item = qobject_cast<RailItemButton*>(object)) {
            return new AccessibleRailItem(item);
        }
    }
    if (className == QLatin1String(SettingsRail::staticMetaObject.className())) {
        if (auto* rail = qobject_cast<SettingsRail*>(object)) {
            return new QAccessibleWidget(rail, QAccessible::PageTabList);
        }
    }
    if (className == QLatin1String(ShareItemRow::staticMetaObject.className())) {
        if (auto* row = qobject_cast<ShareItemRow*>(object)) {
            return new QAccessibleWidget(row, QAccessible::ListItem);
        }
    }
    if (className == QLatin1String(RailBadgeView::staticMetaObject.className())) {
        // The item's value says the status; the dot itself is not read.
        if (auto* badge = qobject_cast<RailBadgeView*>(object)) {
            return new QAccessibleWidget(badge, QAccessible::NoRole);
        }
    }
    return nullptr;
}

}  // namespace

void installRailAccessibility() {
    // A function-local static is initialised once, so later calls install no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(railFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace dirida_zurudidor::settings_views
