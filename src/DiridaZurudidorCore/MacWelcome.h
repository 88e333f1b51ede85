#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Base/EnumCases.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor_core {

// The welcome window's pages, phases, pictures and texts.
struct MacWelcome {
    MacWelcome() = delete;

    enum class Page : std::uint8_t { connect, accessibility, ready };
    enum class Scene : std::uint8_t { waiting, allow, allowWiFi, connected, accessibility, ready };

    // What the connect page shows for the receiver's state.
    struct ConnectPhase {
        struct Allow {
            std::string iPad;
            std::string code;
            std::string key;
            // Allowed, and the pairing is being kept (PairingQuestion::keeping). No default
            // member initializer: the variant's first case must be default-constructible while
            // MacWelcome is still being defined; value-initialisation makes it false.
            bool keeping;
            bool operator==(const Allow&) const = default;
        };
        struct AllowWiFi {
            std::string iPad;
            std::string code;
            std::string key;
            bool operator==(const AllowWiFi&) const = default;
        };
        struct Connected {
            std::string iPad;
            bool operator==(const Connected&) const = default;
        };
        struct Waiting {
            bool operator==(const Waiting&) const = default;
        };
        std::variant<Allow, AllowWiFi, Connected, Waiting> value;

        static ConnectPhase make(const morvit_receiver::ReceiverStatus& status);
        bool operator==(const ConnectPhase&) const = default;
    };

    static Page firstPage(bool connected, bool accessibilityAllowed);
    static Page afterConnect(bool accessibilityAllowed);
    // "Step 2 of 3".
    static std::string stepText(Page page);
    static double progress(Page page, const ConnectPhase& phase);
    static Scene scene(Page page, const ConnectPhase& phase);
    // Whether a scene shows pairing (the connect page before an iPad is in), so
    // the window holds its pairing surface only then.
    static constexpr bool showsPairing(Scene scene) {
        return scene == Scene::waiting || scene == Scene::allow || scene == Scene::allowWiFi;
    }

    static std::string allowTitle(std::string_view iPad) { return "Allow " + std::string(iPad) + "?"; }
    static std::string connectedTitle(std::string_view iPad) { return std::string(iPad) + " is connected"; }
    static std::string connectedLine(std::string_view iPad) { return std::string(iPad) + " · Connected"; }

    static constexpr std::string_view openAppTitle = "Open Vesk XT on your iPad";
    // Both routes off: the waiting scene says so under cantConnectTitle.
    static constexpr std::string_view noRouteDetail =
        "USB and Wi-Fi are both off. Turn one on in Settings › iPad.";
    // How the iPad finds this computer, as it holds now: by the routes that find it now,
    // those that will once a service they need runs (Avahi for Wi-Fi, usbmuxd for the
    // cable), those that do not listen, and those switched off. While the start waits for
    // the keyring, as keyringWaitBody says.
    static std::string openAppBody(const morvit_receiver::ReceiverStatus& status);
    // Whether a route finds this computer now, or will once the keyring answers: opening
    // the iPad's app helps only then.
    static bool findsNow(const morvit_receiver::ReceiverStatus& status);
    // While the start waits for the keyring before routes may listen (StartingRoutes with
    // StartWait::keyring): how the iPad finds this computer, by the routes that wait, those
    // that listen already and those that are off. None while no route waits for the keyring.
    static std::optional<std::string> keyringWaitBody(const morvit_receiver::ReceiverStatus& status);
    static constexpr std::string_view waitingLine = "Waiting for your iPad";
    // The waiting scene's title while no receiver runs: opening the iPad's app cannot
    // help then, so the body says why and what to do instead.
    static constexpr std::string_view cantConnectTitle = "No iPad can connect yet";
    static constexpr std::string_view allowDetail =
        "It wants to draw on this computer. Check the iPad shows this code.";
    static constexpr std::string_view notNow = "Not now";
    static constexpr std::string_view allow = "Allow";
    static constexpr std::string_view connectedDetail = "Cable or Wi-Fi, it reconnects by itself.";
    static constexpr std::string_view setUpLater = "Set up later";
    static constexpr std::string_view accessibilityTitle = "Allow input access";
    static constexpr std::string_view later = "Later";
    static constexpr std::string_view next = "Next";
    static constexpr std::string_view readyTitle = "You're set";
    static constexpr std::string_view readyDetail =
        "Vesk XT lives in the system tray. Pause input there any time.";
    static constexpr std::string_view startDrawing = "Start drawing";
    // After the settings file's notice when leaving the tour could not be saved.
    static constexpr std::string_view leftUnsaved =
        "The tour opens again when Vesk XT next starts. Leave it now all the same, or close this window.";
};

// The two places of a pairing list that can be scrolled into view.
struct PairingReveal {
    PairingReveal() = delete;

    enum class Anchor : std::uint8_t { code, cable };

    static std::optional<Anchor> anchor(bool codeOpen, const std::optional<std::string>& cableKey);
    static std::optional<Anchor> anchorToReveal(bool codeRevealed, bool codeOpen,
                                                const std::optional<std::string>& cableKey,
                                                const std::optional<std::string>& revealedCableKey);
};

// "pairing.code", "pairing.cable".
constexpr std::string_view rawValue(PairingReveal::Anchor anchor) {
    return anchor == PairingReveal::Anchor::cable ? "pairing.cable" : "pairing.code";
}

}  // namespace dirida_zurudidor_core

template <>
struct base::EnumCases<dirida_zurudidor_core::MacWelcome::Page> {
    using P = dirida_zurudidor_core::MacWelcome::Page;
    static constexpr std::array all{P::connect, P::accessibility, P::ready};
};
template <>
struct base::EnumCases<dirida_zurudidor_core::MacWelcome::Scene> {
    using S = dirida_zurudidor_core::MacWelcome::Scene;
    static constexpr std::array all{S::waiting,   S::allow,         S::allowWiFi,
                                    S::connected, S::accessibility, S::ready};
};
template <>
struct base::EnumCases<dirida_zurudidor_core::PairingReveal::Anchor> {
    using A = dirida_zurudidor_core::PairingReveal::Anchor;
    static constexpr std::array all{A::code, A::cable};
};
