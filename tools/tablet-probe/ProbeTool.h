#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Time.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "Platform/Input/PostingAccess.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"

namespace tablet_probe {

// Exit statuses of the tool.
enum class ExitStatus : int {
    success = 0,
    failure = 1,
    usage = 2,
    // The command exists but this build does not carry the services it needs.
    unavailable = 69,
    // Ended by Ctrl-C or one of the other caught signals.
    cancelled = 130,
};

// What the commands read, write and wait with; main fills it from the process.
struct ProbeToolEnvironment {
    // One line each, without its line break.
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    // nullptr takes $DISPLAY.
    const char* displayName = nullptr;
    const char* uinputPath = platform::input::defaultUinputPath;
    // The clock a stroke runs on; nullptr takes the monotonic clock.
    duroro_daved_core::ProbeClock* clock = nullptr;
    // While a stroke posts or usb-devices listens, catch the stop signals
    // (SignalCancellation) and restore their dispositions afterwards.
    bool catchSignals = false;
    // Asked besides any caught signal.
    std::function<bool()> isCancelled = [] { return false; };
    // Waits the given span, returning early once isCancelled holds; empty
    // takes a sleep that looks at isCancelled every 100 ms.
    std::function<void(base::Duration)> waitFor;
    // The keyring the trust commands use in place of the key store the
    // application would choose; empty: that choice.
    std::function<std::shared_ptr<platform::keystore::KeyStore>()> keyring;
    // What that choice looks at (the environment, the Secret Service); empty:
    // the process's own.
    std::function<platform::keystore::KeyStoreProbes()> keyStoreProbes;
    // The notes of the trusted lists; nothing: the note beside the key folder.
    std::shared_ptr<platform::keystore::ListNotes> listNotes;
    // The lock a running receiver holds; nothing: its place in the data folder.
    std::optional<std::filesystem::path> receiverLockPath;
};

// Parses the arguments (without the program name) and carries out the command.
ExitStatus runProbeTool(std::span<const std::string> arguments, const ProbeToolEnvironment& environment);

}  // namespace tablet_probe
