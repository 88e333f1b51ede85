#include "Platform/DesktopSettings/ScrollDirection.h"

#include <gio/gio.h>

#include <string>

#include "Platform/SessionBus/SessionBusAddress.h"

namespace platform::desktop {

std::optional<bool> readBoolean(std::string_view schema, std::string_view key) {
    // GSettings' dconf backend follows changes over the session bus, and where
    // none is named it would start one on the X display that outlives the
    // program. No desktop that keeps these settings runs without a bus.
    if (!session_bus::named()) {
        return std::nullopt;
    }
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return std::nullopt;
    }
    const std::string schemaName(schema);
    const std::string keyName(key);
    // GSettings aborts the process for an unknown schema or key, so both are looked up first.
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schemaName.c_str(), TRUE);
    if (found == nullptr) {
        return std::nullopt;
    }
    std::optional<bool> value;
    if (g_settings_schema_has_key(found, keyName.c_str())) {
        GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
        value = g_settings_get_boolean(settings, keyName.c_str()) != FALSE;
        g_object_unref(settings);
    }
    g_settings_schema_unref(found);
    return value;
}

std::optional<bool> naturalScrolling() {
    if (auto touchpad = readBoolean("org.gnome.desktop.peripherals.touchpad", "natural-scroll")) {
        return touchpad;
    }
    return readBoolean("org.gnome.desktop.peripherals.mouse", "natural-scroll");
}

}  // namespace platform::desktop
