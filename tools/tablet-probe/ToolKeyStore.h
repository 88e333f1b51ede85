#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "tools/tablet-probe/ProbeTool.h"

// Where the tool finds this computer's keys, its trusted list's note and the
// receiver lock: where the application finds them, unless the environment
// hands in its own.
namespace tablet_probe {

// This computer's name; "Linux" when it has none.
std::string hostName();

// What the key store's choice looks at: the environment's probes, or the
// process's own.
platform::keystore::KeyStoreProbes keyStoreProbes(const ProbeToolEnvironment& env);

// The key store as the application chooses it, saying the choice on the
// error stream.
platform::keystore::KeyStoreChoice chooseSystemKeyStore(const ProbeToolEnvironment& env);

// The lines the key store says, held back until the trust command knows
// whose keyring answers; once they are said, what the store says later goes
// out at once.
class HeldKeyStoreLines {
public:
    explicit HeldKeyStoreLines(std::function<void(std::string_view)> err) : err_(std::move(err)) {}
    void add(std::string_view line);
    // Says the lines held, but a line equal to left out, and every line after them at once.
    void release(const std::optional<std::string>& leftOut = std::nullopt);

private:
    std::function<void(std::string_view)> err_;
    bool released_ = false;
    std::vector<std::string> held_;
};

// The key store as the application chooses it, for the trust commands: the
// lines that say the choice are held (lines). They say what the key store is,
// never what a receiver would do meanwhile (none runs).
struct TrustKeyStoreChoice {
    platform::keystore::KeyStoreChoice choice;
    std::shared_ptr<HeldKeyStoreLines> lines;
};
TrustKeyStoreChoice chooseKeyStoreForTrust(const ProbeToolEnvironment& env);

// A line of the key store's choice as the trust commands say it: one that goes
// on with what the receiver's Wi-Fi does meanwhile ends before that.
std::string withoutReceiverPart(std::string_view line);

// The notes of the trusted lists: the environment's, or the note beside the
// key folder; nothing where no folder for key files is known.
std::shared_ptr<platform::keystore::ListNotes> trustListNotes(const ProbeToolEnvironment& env);

// The lock a running receiver holds: the environment's, or its place in the
// data folder; nothing where no data folder is known.
std::optional<std::filesystem::path> receiverLockPath(const ProbeToolEnvironment& env);

}  // namespace tablet_probe
