#include "tools/tablet-probe/ToolKeyStore.h"

#include <unistd.h>

#include "Platform/ReceiverLock/ReceiverLock.h"

namespace tablet_probe {

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "Linux";
    }
    return name;
}

platform::keystore::KeyStoreChoice chooseSystemKeyStore(const ProbeToolEnvironment& env) {
    return platform::keystore::chooseKeyStore(platform::keystore::KeyStoreProbes::system(),
                                              [&env](std::string_view line) { env.err(line); });
}

std::shared_ptr<platform::keystore::ListNotes> trustListNotes(const ProbeToolEnvironment& env) {
    if (env.listNotes) {
        return env.listNotes;
    }
    if (const auto note =
            platform::keystore::keyStoreNotePath(platform::keystore::KeyStoreProbes::system().environment)) {
        return std::make_shared<platform::keystore::FileListNotes>(*note);
    }
    return nullptr;
}

std::optional<std::filesystem::path> receiverLockPath(const ProbeToolEnvironment& env) {
    return env.receiverLockPath ? env.receiverLockPath : platform::receiver_lock::ReceiverLock::defaultPath();
}

}  // namespace tablet_probe
