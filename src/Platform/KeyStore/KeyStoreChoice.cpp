#include "Platform/KeyStore/KeyStoreChoice.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"

namespace platform::keystore {

std::string KeyStoreChoice::logLine() const {
    if (!backend) {
        return "key store: none (" + reason + ")";
    }
    std::string line = "key store: " + std::string(backendName(*backend));
    if (const auto* files = dynamic_cast<const FileKeyStore*>(store.get())) {
        line += " in " + files->folder().string();
    }
    return line + " (" + reason + ")";
}

KeyStoreProbes KeyStoreProbes::system() {
    return KeyStoreProbes{
        .environment = [](std::string_view name) -> std::optional<std::string> {
            const char* value = ::secure_getenv(std::string(name).c_str());
            if (value == nullptr) {
                return std::nullopt;
            }
            return std::string(value);
        },
        .connectSecretService = []() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
            auto connected = SecretServiceKeyStore::connect();
            if (!connected) {
                return std::unexpected(connected.error());
            }
            return std::unique_ptr<KeyStore>(std::move(*connected));
        },
        .socketExists =
            [](const std::string& path) {
                struct stat info {};
                return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
            },
    };
}

KeyStoreChoice chooseKeyStore(const KeyStoreProbes& probes,
                              const std::function<void(std::string_view)>& log) {
    KeyStoreChoice choice;
    const auto busAddress = probes.environment("DBUS_SESSION_BUS_ADDRESS");
    const auto runtimeDir = probes.environment("XDG_RUNTIME_DIR");
    const bool hasBus = (busAddress && !busAddress->empty()) ||
                        (runtimeDir && !runtimeDir->empty() && probes.socketExists(*runtimeDir + "/bus"));
    std::string skipped;
    if (!hasBus) {
        skipped = "no session bus: DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus does not exist";
    } else {
        auto connected = probes.connectSecretService();
        if (connected) {
            choice.store = std::move(*connected);
            choice.backend = KeyStoreBackend::secretService;
            choice.reason = "it answered on the session bus";
            log(choice.logLine());
            return choice;
        }
        skipped = "the Secret Service did not answer on the session bus: " + connected.error();
    }
    if (const auto folder = FileKeyStore::defaultFolder(probes.environment)) {
        choice.store = std::make_unique<FileKeyStore>(*folder);
        choice.backend = KeyStoreBackend::files;
        choice.reason = skipped;
    } else {
        choice.reason = skipped + "; and neither XDG_DATA_HOME nor HOME names a folder for key files";
    }
    log(choice.logLine());
    return choice;
}

}  // namespace platform::keystore
