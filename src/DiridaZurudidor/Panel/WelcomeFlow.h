#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "DiridaZurudidorCore/MacMotion.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;
using Page = core::MacWelcome::Page;
using Scene = core::MacWelcome::Scene;
using ConnectPhase = core::MacWelcome::ConnectPhase;

// The welcome window's pages: connect an iPad, allow input access, ready. On
// the connect page the scene follows the receiver live; 1.2 s after an iPad
// connects the page moves on by itself. There is no way back.
struct WelcomeFlow {
    static constexpr base::Duration advanceDelay = base::Duration::milliseconds(1200);

    Page page = Page::connect;
    Scene firstScene = Scene::waiting;
    Scene scene = Scene::waiting;
    bool sceneChanged = false;
    // A page the creator asked to start on; it switches the automatic advance off.
    std::optional<Page> startPage;
    ConnectPhase phase;

    // As the window opens: connect while no iPad controls the pen, else ready
    // when input access is allowed, else the access page.
    static WelcomeFlow make(const morvit_receiver::ReceiverStatus& status, bool accessibilityAllowed,
                            std::optional<Page> startPage = std::nullopt);

    // Each new receiver status. When an iPad has just connected on the connect
    // page, returns when to call advance.
    std::optional<base::Instant> observe(const morvit_receiver::ReceiverStatus& status, base::Instant now);
    // The 1.2 s are over: leaves the connect page if still on it (a phase that
    // fell back to waiting meanwhile does not stop it).
    void advance(bool accessibilityAllowed);
    // "Next" on the access page, offered only while access is allowed.
    void next(bool accessibilityAllowed);

    // Whether the scene's elements arrive one after another (every scene but
    // the one shown when the window opened).
    bool arriving() const { return sceneChanged || scene != firstScene; }
    double progress() const { return core::MacWelcome::progress(page, phase); }
    std::string stepText() const { return core::MacWelcome::stepText(page); }

private:
    void follow();
};

// What a welcome button does. The pairing key's buttons do what the panel's and
// the iPad page's do.
enum class WelcomeCommand : std::uint8_t {
    done,
    confirmCable,
    declineCable,
    allowWifi,
    declineWifi,
    next,
    retryLinkKey,
    makeNewPairingKey,
    useFoundPairingKey,
    goOnWithoutLockedCopy,
};

struct WelcomeButton {
    enum class Style : std::uint8_t { primary, secondary, link };
    std::string title;
    Style style = Style::primary;
    WelcomeCommand command = WelcomeCommand::done;
    // Return presses it.
    bool isDefault = false;
    bool operator==(const WelcomeButton&) const = default;
};

enum class PillKind : std::uint8_t { waiting, connected, done };

// One element of a scene, in the order it arrives (its index is its position).
struct WelcomeElement {
    enum class Kind : std::uint8_t { title, body, note, code, pill, guide, actions };
    Kind kind = Kind::title;
    std::string text;
    PillKind pill = PillKind::waiting;
    std::vector<WelcomeButton> buttons;
    // Space above the element, in points.
    double paddingTop = 0;
    bool operator==(const WelcomeElement&) const = default;
};

struct WelcomeScene {
    static constexpr std::string_view codeSpokenPrefix = "Code";
    static constexpr std::string_view progressLabel = "Welcome progress";

    std::vector<WelcomeElement> elements;
    // The allow scenes' question: the iPad's name, a line feed, the code; the
    // answer gate closes again when it changes.
    std::optional<std::string> questionKey;
    // The cable iPad's or the question's fingerprint text the answers name.
    std::optional<std::string> answerKey;
    std::optional<std::string> answerCode;
    // The answer was given and is being kept: the answers take no click.
    bool answerTaken = false;
    // What holds the pairing key back, as the scene's key texts and buttons say it.
    std::optional<morvit_receiver::ReceiverStatus::KeychainLock> keyLock;
    // The pairing key's row as shown (ChangedRowPause::keyRow), while the scene shows it.
    std::optional<std::string> keyRow;

    static WelcomeScene make(const WelcomeFlow& flow, const morvit_receiver::ReceiverStatus& status,
                             bool accessibilityAllowed);
    // Seconds until the allow scenes' answer row has come to rest (0 when the
    // scene is shown at once): the gate waits at least that long.
    static double answerSettles(bool arriving, bool reduceMotion);
    // The progress bar's fill fraction, clamped to 0 ... 1.
    static double fill(double progress);
};

}  // namespace dirida_zurudidor::panel
