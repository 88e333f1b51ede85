#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DiridaZurudidor/Panel/AnswerGate.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;

// An answer to the Wi-Fi allow question, for the model's answer operation.
struct WifiAnswer {
    std::string fingerprintHex;
    std::string code;
    bool allow = false;
    bool operator==(const WifiAnswer&) const = default;
};

// The row that puts an iPad's Wi-Fi allow question to the user: who asks, the
// code the iPad also shows, and "Not now" and "Allow" behind the answer gate.
struct WifiAllowRow {
    static constexpr std::string_view codeSpokenPrefix = "Code";

    morvit_receiver::WifiAllowQuestion question;
    // The menu panel slides the row in; the settings window does not.
    bool slidesIn = true;
    AnswerGate gate;

    // The question as every window puts it.
    static core::PairingQuestion asQuestion(const morvit_receiver::WifiAllowQuestion& asked);
    // "Allow " + the display name + "?".
    std::string title() const;
    // What the row says under its title, as every window says it.
    static std::string subtitle();
    // The fingerprint, a line feed, the code: another iPad or another code is a new question.
    static std::string questionKey(const morvit_receiver::WifiAllowQuestion& question);

    // The row shows this question at now (first shown, or its question replaced).
    std::optional<AnswerGate::Wake> show(const morvit_receiver::WifiAllowQuestion& asked, base::Instant now,
                                         bool reduceMotion);
    // A click on "Allow" (true) or "Not now" (false); none while the gate is closed.
    std::optional<WifiAnswer> press(bool allow) const;
};

}  // namespace dirida_zurudidor::panel
