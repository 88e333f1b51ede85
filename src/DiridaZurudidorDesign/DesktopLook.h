#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>

namespace dirida_zurudidor_design {

// What the desktop says about appearance and motion. Linux desktops publish it through
// the settings portal (org.freedesktop.appearance) or GNOME's settings; where neither
// answers, the look is dark and motion is on.
struct DesktopLook {
    bool dark = true;
    bool reduceMotion = false;
    // The desktop named a colour scheme (dark or light); without one, `dark` is only the
    // default, and what sits on the desktop's own panels cannot go by it.
    bool schemeStated = false;
    bool operator==(const DesktopLook&) const = default;
};

// The raw answers, each absent when nobody gave it.
struct DesktopReadings {
    // org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
    std::optional<unsigned> colorScheme;
    // org.freedesktop.appearance reduced-motion: 0 no preference, 1 reduced.
    std::optional<unsigned> reducedMotion;
    // org.gnome.desktop.interface enable-animations.
    std::optional<bool> enableAnimations;
    // org.gnome.desktop.interface color-scheme: "default", "prefer-dark", "prefer-light".
    std::optional<QString> gnomeColorScheme;
};

DesktopLook lookFrom(const DesktopReadings& readings);
// A GSettings value as `gsettings get` prints it: "true", "'prefer-dark'", ...
std::optional<bool> parseGSettingsBool(const QString& printed);
std::optional<QString> parseGSettingsString(const QString& printed);

// Reads the desktop's settings once and follows the portal's change signal.
class DesktopSettings : public QObject {
    Q_OBJECT
public:
    explicit DesktopSettings(QObject* parent = nullptr);
    const DesktopLook& look() const { return look_; }
    // Asks the portal, then GSettings; both bounded by a short time-out.
    static DesktopReadings read();

Q_SIGNALS:
    void changed(const DesktopLook& look);

private Q_SLOTS:
    void portalSettingChanged(const QString& space, const QString& key, const QDBusVariant& value);

private:
    DesktopReadings readings_;
    DesktopLook look_;
};

// The one place windows learn the desktop's look: the process's shared feed reads the
// desktop on first use and follows its changes; every window surface hands what it
// says down to the pieces inside. Tests set the look by hand.
class DesktopLookFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const DesktopLook& look() const { return look_; }
    // Takes a new look and tells the windows when it differs.
    void set(const DesktopLook& look);

    // The shared feed, owned by the application object; it reads the desktop's settings
    // when first asked.
    static DesktopLookFeed& shared();

Q_SIGNALS:
    void changed(const DesktopLook& look);

private:
    DesktopLook look_;
};

}  // namespace dirida_zurudidor_design
