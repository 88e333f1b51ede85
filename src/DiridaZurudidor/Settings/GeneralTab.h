#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "DiridaZurudidor/CompanionPorts.h"
#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidorCore/CompanionPreferences.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::BuildInfo;

// What the login-item layer reports of the program's autostart entry.
enum class LoginItemStatus : std::uint8_t {
    enabled,
    // Registered but waiting for the user's approval (no desktop here asks for one).
    requiresApproval,
    // No stable installed path to start from.
    notFound,
    notRegistered,
};

// The state of the login item as the General page shows it.
struct LaunchAtLogin {
    struct On {
        bool operator==(const On&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct NeedsApproval {
        bool operator==(const NeedsApproval&) const = default;
    };
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    std::variant<On, Off, NeedsApproval, Unavailable> state;

    // The one reason text, the model's own, so the page and the model never differ.
    static constexpr std::string_view notFoundReason = ::dirida_zurudidor::LaunchAtLogin::notInstalledText;

    static LaunchAtLogin fromStatus(LoginItemStatus status);
    bool operator==(const LaunchAtLogin&) const = default;
};

// The login row: a switch, a disabled switch with the reason, or the
// approval row.
struct LoginRow {
    enum class Form : std::uint8_t { toggle, disabledToggle, approval };
    Form form = Form::toggle;
    bool isOn = false;
    std::optional<std::string> subtitle;
    std::optional<Signal> signal;

    static constexpr std::string_view title = "Open Vesk XT when you log in";
    static constexpr std::string_view hint = "Sits in the system tray, ready when the iPad connects.";
    static constexpr std::string_view approvalSubtitle =
        "Allow Vesk XT in your desktop's startup applications to finish.";
    static constexpr std::string_view approvalButton = "Open startup applications";

    static LoginRow make(const LaunchAtLogin& state);
    // A tap on the row: the new value to register, or none when taps do nothing.
    std::optional<bool> tap() const;
    bool operator==(const LoginRow&) const = default;
};

struct GeneralTab {
    GeneralTab() = delete;

    static constexpr std::string_view lookCaption = "Look";
    static constexpr std::string_view styleLabel = "Style";
    static constexpr std::string_view styleHint = "The tray panel and Vesk XT's windows, as on the iPad.";
    static constexpr std::string_view startUpCaption = "Start up";

    struct StyleOption {
        MenuGlass value;
        std::string_view title;
    };
    // Liquid Glass, then Solid.
    static std::array<StyleOption, 2> styleOptions();
};

struct AboutTab {
    AboutTab() = delete;

    static constexpr std::string_view productLine = "Vesk XT for Linux";
    static constexpr std::string_view welcomeButton = "Welcome tour";
    static constexpr std::string_view welcomeTooltip = "Show the welcome window again";
    static constexpr std::string_view welcomeHint = "Shows the welcome window again";
    static constexpr std::string_view description =
        "The computer side of the Vesk XT iPad app. Your Pencil draws here; nothing is drawn on the iPad.";
    static constexpr std::string_view credits =
        "Made by the Vesk XT team, 2026. The Outfit font is used under the SIL Open Font License 1.1.";

    // "1.4 (212)", or "Development build" without a usable version.
    static std::string versionLine(const std::optional<BuildInfo>& build);
    // This program as built: the project's version and, as its build, the commit the
    // build was configured from ("local build" outside a git checkout).
    static std::optional<BuildInfo> thisBuild();
    // The two lines of the footnote.
    static std::string footnote();
};

}  // namespace dirida_zurudidor::settings
