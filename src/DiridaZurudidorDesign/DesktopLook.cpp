/*
 * Works out whether the desktop wants a dark look and reduced motion, and keeps that answer
 * current. Raw answers from the settings portal or the gsettings program land in a
 * DesktopReadings, and lookFrom alone turns them into a DesktopLook, at start and again after a
 * portal signal. DesktopSettings keeps the readings beside the look, so one changed key is judged
 * together with the earlier answers for the others. DesktopLookFeed stands behind it and passes a
 * look on only when it differs from the last.
 */
#include "DiridaZurudidorDesign/DesktopLook.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>

#include "Platform/Apps/SessionEnvironment.h"
#include "Platform/SessionBus/SessionBusAddress.h"

namespace dirida_zurudidor_design {

namespace {

// Bounds one call, not the whole read: a key that fails ReadOne is asked again through Read, so a
// silent portal can cost about 600 ms per key.
constexpr int portalTimeoutMs = 300;
constexpr int gsettingsTimeoutMs = 500;
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps the value in one or two variants depending on the method.
QVariant unwrap(QVariant value) {
    // Peels one layer per turn, so a number inside two variants and a bare number come out alike.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// Tries ReadOne first and the older Read after an error reply. An error from both gives nullopt,
// which callers take as no answer.
std::optional<QVariant> portalRead(QDBusInterface& portal, const QString& space, const QString& key) {
    QDBusReply<QDBusVariant> one = portal.call(QStringLiteral("ReadOne"), space, key);
    if (one.isValid()) {
        return unwrap(one.value().variant());
    }
    QDBusReply<QDBusVariant> old = portal.call(QStringLiteral("Read"), space, key);
    if (old.isValid()) {
        return unwrap(old.value().variant());
    }
    return std::nullopt;
}

// Blocks until the program ends or the time-out passes, and returns its output as printed, quotes
// and newline included, for the parse functions to strip.
std::optional<QString> gsettings(const QString& key) {
    QProcess process;
    // The session's environment, as every program this one starts gets it;
    // where no session bus is named, gsettings is told there is none: its
    // dconf backend would otherwise start one on the X display, which
    // outlives both.
    QProcessEnvironment environment;
    for (const auto& entry : platform::apps::sessionEnvironment()) {
        // Only the first equals sign splits, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = entry.find('=');
        environment.insert(QString::fromStdString(entry.substr(0, equals)),
                           QString::fromStdString(entry.substr(equals + 1)));
    }
    if (!platform::session_bus::named()) {
        const auto none = platform::session_bus::disabledAddress;
        // Inserted after the copy loop, so it replaces an entry of the same name.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromUtf8(none.data(), static_cast<qsizetype>(none.size())));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), gnomeInterface, key});
    // A program that cannot start, a time-out, a crash and a nonzero exit code all end here as no
    // answer.
    if (!process.waitForFinished(gsettingsTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(100);
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Zero is a real answer (no preference) and stays apart from an absent or non-numeric value, for
// which ok remains false.
std::optional<unsigned> asUnsigned(const std::optional<QVariant>& value) {
    bool ok = false;
    const unsigned v = value ? value->toUInt(&ok) : 0;
    return ok ? std::optional(v) : std::nullopt;
}

}  // namespace

DesktopLook lookFrom(const DesktopReadings& r) {
    DesktopLook look;
    // The portal outranks GNOME's own key even when it answers 0: colorScheme 0 with
    // "prefer-light" leaves dark true and schemeStated false.
    if (r.colorScheme == 2u ||
        (!r.colorScheme.has_value() && r.gnomeColorScheme == QStringLiteral("prefer-light"))) {
        look.dark = false;
    }
    look.schemeStated =
        r.colorScheme == 1u || r.colorScheme == 2u ||
        (!r.colorScheme.has_value() && (r.gnomeColorScheme == QStringLiteral("prefer-dark") ||
                                        r.gnomeColorScheme == QStringLiteral("prefer-light")));
    // Either source can ask for less motion: reducedMotion 0 with enableAnimations false still
    // reduces it. An absent enableAnimations does not equal false, so silence leaves motion on.
    if (r.reducedMotion == 1u || (r.reducedMotion != 1u && r.enableAnimations == false)) {
        look.reduceMotion = true;
    }
    return look;
}

std::optional<bool> parseGSettingsBool(const QString& printed) {
    const QString t = printed.trimmed();
    if (t == QStringLiteral("true")) {
        return true;
    }
    if (t == QStringLiteral("false")) {
        return false;
    }
    return std::nullopt;
}

std::optional<QString> parseGSettingsString(const QString& printed) {
    const QString t = printed.trimmed();
    // The length test keeps a single quote mark from counting as both ends. "'prefer-dark'" has 13
    // characters, and the 11 between the quotes are returned.
    if (t.size() >= 2 && t.startsWith('\'') && t.endsWith('\'')) {
        return t.mid(1, t.size() - 2);
    }
    return std::nullopt;
}

DesktopReadings DesktopSettings::read() {
    DesktopReadings r;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface portal(QStringLiteral("org.freedesktop.portal.Desktop"),
                              QStringLiteral("/org/freedesktop/portal/desktop"),
                              QStringLiteral("org.freedesktop.portal.Settings"), bus);
        portal.setTimeout(portalTimeoutMs);
        if (portal.isValid()) {
            r.colorScheme = asUnsigned(portalRead(portal, appearance, QStringLiteral("color-scheme")));
            r.reducedMotion = asUnsigned(portalRead(portal, appearance, QStringLiteral("reduced-motion")));
            if (const auto v = portalRead(portal, gnomeInterface, QStringLiteral("enable-animations"))) {
                // Other types are ignored, since toBool would turn many of them into an answer.
                if (v->typeId() == QMetaType::Bool) {
                    r.enableAnimations = v->toBool();
                }
            }
        }
    }
    // A process is started only when the portal gave neither motion value; a reducedMotion of 0 is
    // enough to skip it.
    if (!r.enableAnimations && !r.reducedMotion) {
        if (const auto printed = gsettings(QStringLiteral("enable-animations"))) {
            r.enableAnimations = parseGSettingsBool(*printed);
        }
    }
    if (!r.colorScheme) {
        if (const auto printed = gsettings(QStringLiteral("color-scheme"))) {
            r.gnomeColorScheme = parseGSettingsString(*printed);
        }
    }
    return r;
}

// readings_ must stay declared before look_ in the class, because members are initialised in that
// order and look_ is computed from readings_.
DesktopSettings::DesktopSettings(QObject* parent)
    : QObject(parent), readings_(read()), look_(lookFrom(readings_)) {
    QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), this,
        SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

void DesktopSettings::portalSettingChanged(const QString& space, const QString& key,
                                           const QDBusVariant& value) {
    const QVariant v = unwrap(value.variant());
    if (space == appearance && key == QStringLiteral("color-scheme")) {
        // A value that is not a number clears the reading, and lookFrom then falls back to
        // gnomeColorScheme as read at the start.
        readings_.colorScheme = asUnsigned(v);
    } else if (space == appearance && key == QStringLiteral("reduced-motion")) {
        readings_.reducedMotion = asUnsigned(v);
    } else if (space == gnomeInterface && key == QStringLiteral("enable-animations") &&
               v.typeId() == QMetaType::Bool) {
        readings_.enableAnimations = v.toBool();
    } else {
        return;
    }
    const DesktopLook next = lookFrom(readings_);
    // Different readings can give the same look, for example when animations go off while
    // reducedMotion is already 1; nothing is emitted then.
    if (!(next == look_)) {
        look_ = next;
        emit changed(look_);
    }
}

void DesktopLookFeed::set(const DesktopLook& look) {
    if (look == look_) {
        return;
    }
    look_ = look;
    emit changed(look_);
}

// The application object must exist before the first call, as it becomes the parent. That call
// also blocks while the settings are read.
DesktopLookFeed& DesktopLookFeed::shared() {
    // Owned by the application object, so it goes before Qt does; the settings reader
    // belongs to it and keeps it current.
    static DesktopLookFeed* const feed = [] {
        auto* made = new DesktopLookFeed(QCoreApplication::instance());
        auto* settings = new DesktopSettings(made);
        // Set directly, without the signal: nobody else can hold the feed yet.
        made->look_ = settings->look();
        connect(settings, &DesktopSettings::changed, made, &DesktopLookFeed::set);
        return made;
    }();
    return *feed;
}

}  // namespace dirida_zurudidor_design
