/*
 * Gives the tool's commands their key store, list notes and lock path, taking what the environment
 * hands in before the platform's defaults. What the key store says goes straight to the error
 * stream or, for the trust commands, into a HeldKeyStoreLines shared with the store's callback,
 * which buffers lines until release and passes later ones on.
 */
#include "tools/tablet-probe/ToolKeyStore.h"

#include <unistd.h>

#include <utility>

#include "Platform/ReceiverLock/ReceiverLock.h"

namespace tablet_probe {

std::string hostName() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is not offered, so the name stays terminated even
    // if gethostname cuts it short.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "Linux";
    }
    return name;
}

platform::keystore::KeyStoreProbes keyStoreProbes(const ProbeToolEnvironment& env) {
    return env.keyStoreProbes ? env.keyStoreProbes() : platform::keystore::KeyStoreProbes::system();
}

platform::keystore::KeyStoreChoice chooseSystemKeyStore(const ProbeToolEnvironment& env) {
    return platform::keystore::chooseKeyStore(keyStoreProbes(env),
                                              [&env](std::string_view line) { env.err(line); });
}

void HeldKeyStoreLines::add(std::string_view line) {
    if (released_) {
        err_(withoutReceiverPart(line));
    } else {
        held_.push_back(withoutReceiverPart(line));
    }
}

void HeldKeyStoreLines::release(const std::optional<std::string>& leftOut) {
    if (released_) {
        return;
    }
    // Set before the loop, so a line added while err_ runs goes straight out instead of into the
    // list already emptied.
    released_ = true;
    for (const std::string& line : std::exchange(held_, {})) {
        // An empty leftOut equals no line, so all are said; otherwise it is matched against the
        // line as add shortened it.
        if (line != leftOut) {
            err_(line);
        }
    }
}

TrustKeyStoreChoice chooseKeyStoreForTrust(const ProbeToolEnvironment& env) {
    auto lines = std::make_shared<HeldKeyStoreLines>(env.err);
    // The store keeps what it says through: it may say more after the choice.
    auto choice = platform::keystore::chooseKeyStore(keyStoreProbes(env),
                                                     [lines](std::string_view line) { lines->add(line); });
    return {std::move(choice), std::move(lines)};
}

std::string withoutReceiverPart(std::string_view line) {
    // The choice's warnings are written for the receiver's log: "…, which cannot be
    // reached now; Wi-Fi waits for it, or for a new key".
    constexpr std::string_view receiverPart = "; Wi-Fi waits";
    // Without the marker, find gives npos and substr keeps the whole line.
    return std::string(line.substr(0, line.find(receiverPart)));
}

std::shared_ptr<platform::keystore::ListNotes> trustListNotes(const ProbeToolEnvironment& env) {
    if (env.listNotes) {
        return env.listNotes;
    }
    if (const auto note = platform::keystore::keyStoreNotePath(keyStoreProbes(env).environment)) {
        return std::make_shared<platform::keystore::FileListNotes>(*note);
    }
    return nullptr;
}

std::optional<std::filesystem::path> receiverLockPath(const ProbeToolEnvironment& env) {
    return env.receiverLockPath ? env.receiverLockPath : platform::receiver_lock::ReceiverLock::defaultPath();
}

}  // namespace tablet_probe
