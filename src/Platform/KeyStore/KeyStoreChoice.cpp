#include "Platform/KeyStore/KeyStoreChoice.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Platform/Files/UniqueFd.h"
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

namespace {

KeyStoreChoice chooseBackend(const KeyStoreProbes& probes, const std::function<void(std::string_view)>& log);

// Which backend holds the keys in use lives beside the key folder (it is no
// secret). A different backend now has another link identity and trusted list,
// or none: every iPad must pair again, and the owner is told so once.
std::optional<std::filesystem::path> markerPath(const KeyStoreProbes::Lookup& environment) {
    const auto keys = FileKeyStore::defaultFolder(environment);
    if (!keys) {
        return std::nullopt;
    }
    return keys->parent_path() / "key-store";
}

// The backend noted last; empty when none was.
std::string notedBackend(const KeyStoreProbes::Lookup& environment) {
    std::string before;
    if (const auto marker = markerPath(environment)) {
        if (std::ifstream in(*marker); in) {
            std::getline(in, before);
        }
    }
    return before;
}

// Writes the marker as one step: a reader finds the old name or the new one.
// When it cannot be written, a note naming another backend is removed, so that
// the next start does not take that backend's keys for the ones in use (with
// no note, key files that hold keys win). The failure comes back as a line for
// the owner that says which of the two happened.
std::expected<void, std::string> writeNote(const std::filesystem::path& marker, std::string_view now) {
    std::error_code ignored;
    std::filesystem::create_directories(marker.parent_path(), ignored);
    const std::string temporary = marker.string() + ".new";
    const std::string text = std::string(now) + "\n";
    std::string failed;
    int error = 0;
    if (platform::files::UniqueFd out(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        !out) {
        failed = "create " + temporary;
        error = errno;
    } else if (::write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        failed = "write " + temporary;
        error = errno != 0 ? errno : EIO;
    } else if (::fsync(out.get()) != 0) {
        failed = "sync " + temporary;
        error = errno;
    } else if (::rename(temporary.c_str(), marker.c_str()) != 0) {
        failed = "rename " + temporary;
        error = errno;
    }
    if (failed.empty()) {
        return {};
    }
    ::unlink(temporary.c_str());
    std::string line = "key store: warning: could not note in " + marker.string() +
                       " that the keys in use are kept in " + std::string(now) + " (" + failed + ": " +
                       std::strerror(error) + ")";
    if (::unlink(marker.c_str()) == 0 || errno == ENOENT) {
        line += "; no earlier note is left, so the next start keeps the key files while they hold keys";
    } else {
        line += "; the earlier note stays (" + std::string(std::strerror(errno)) +
                "), so the next start may use the keys it names instead, and every iPad would then have to "
                "pair again";
    }
    return std::unexpected(line);
}

void noteBackend(const KeyStoreProbes::Lookup& environment, KeyStoreBackend backend,
                 const std::function<void(std::string_view)>& log) {
    const auto marker = markerPath(environment);
    if (!marker) {
        return;
    }
    const std::string now(backendName(backend));
    const std::string before = notedBackend(environment);
    if (before == now) {
        return;
    }
    if (!before.empty()) {
        log("key store: warning: the keys were kept in " + before + " last time and are kept in " + now +
            " now; this computer's link identity there is another one, so every iPad must pair again");
    }
    if (auto written = writeNote(*marker, now); !written) {
        log(written.error());
    }
}

// The key files beside the Secret Service: the first item stored in them
// notes that the keys in use are kept in files from now on, so that the next
// start keeps them even when the keyring is open then and still holds the
// earlier identity.
class NotedFallback final : public KeyStore {
public:
    NotedFallback(std::unique_ptr<KeyStore> files, std::filesystem::path marker,
                  std::function<void(std::string_view)> log)
        : files_(std::move(files)), marker_(std::move(marker)), log_(std::move(log)) {}

    KeyStoreBackend backend() const override { return files_->backend(); }
    std::string locate(const ItemName& name) const override { return files_->locate(name); }
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name) override {
        return files_->load(name);
    }
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) override {
        auto saved = files_->save(name, bytes);
        if (saved) {
            note();
        }
        return saved;
    }
    KeyStoreResult<void> erase(const ItemName& name) override { return files_->erase(name); }
    KeyStoreResult<void> requestApproval() override { return files_->requestApproval(); }
    KeyStoreResult<KeyStoreState> inspect() override { return files_->inspect(); }

private:
    // Notes the files as holding the keys in use. A note that could not be
    // written is tried again at the next save; the owner is told once.
    void note() {
        const std::lock_guard guard(mutex_);
        if (noted_) {
            return;
        }
        auto written = writeNote(marker_, backendName(files_->backend()));
        noted_ = written.has_value();
        if (!written && !warned_) {
            warned_ = true;
            if (log_) {
                log_(written.error());
            }
        }
    }

    std::unique_ptr<KeyStore> files_;
    std::filesystem::path marker_;
    std::function<void(std::string_view)> log_;
    std::mutex mutex_;
    bool noted_ = false;
    bool warned_ = false;
};

}  // namespace

KeyStoreChoice chooseKeyStore(const KeyStoreProbes& probes,
                              const std::function<void(std::string_view)>& log) {
    return chooseBackend(probes, log);
}

namespace {

// The choice, made once by whichever stand-in is used first.
class ChoiceOnFirstUse {
public:
    explicit ChoiceOnFirstUse(std::function<KeyStoreChoice()> choose) : choose_(std::move(choose)) {}

    KeyStoreChoice& get() {
        std::call_once(once_, [this] {
            choice_ = choose_();
            choose_ = nullptr;
        });
        return choice_;
    }

private:
    std::once_flag once_;
    std::function<KeyStoreChoice()> choose_;
    KeyStoreChoice choice_;
};

class ChosenOnFirstUse final : public KeyStore {
public:
    ChosenOnFirstUse(std::shared_ptr<ChoiceOnFirstUse> choice, bool fallback)
        : choice_(std::move(choice)), fallback_(fallback) {}

    KeyStoreBackend backend() const override {
        const KeyStore* chosen = target();
        return chosen != nullptr ? chosen->backend() : KeyStoreBackend::files;
    }
    std::string locate(const ItemName& name) const override {
        const KeyStore* chosen = target();
        return chosen != nullptr ? chosen->locate(name) : name.service + " (" + name.account + ")";
    }
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name) override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->load(name);
    }
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->save(name, bytes);
    }
    KeyStoreResult<void> erase(const ItemName& name) override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->erase(name);
    }
    KeyStoreResult<void> requestApproval() override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->requestApproval();
    }
    KeyStoreResult<KeyStoreState> inspect() override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->inspect();
    }

private:
    KeyStore* target() const {
        KeyStoreChoice& made = choice_->get();
        return fallback_ ? made.fallback.get() : made.store.get();
    }
    KeyStoreError missing() const {
        return KeyStoreError::unavailable(fallback_ ? std::string("no key files beside the Secret Service")
                                                    : "no key store: " + choice_->get().reason);
    }

    std::shared_ptr<ChoiceOnFirstUse> choice_;
    bool fallback_;
};

}  // namespace

DeferredKeyStores chooseKeyStoreOnFirstUse(std::function<KeyStoreChoice()> choose) {
    auto choice = std::make_shared<ChoiceOnFirstUse>(std::move(choose));
    return DeferredKeyStores{.store = std::make_shared<ChosenOnFirstUse>(choice, false),
                             .fallback = std::make_shared<ChosenOnFirstUse>(choice, true)};
}

void noteKeyStoreBackend(const KeyStoreChoice& choice, const KeyStoreProbes::Lookup& environment,
                         const std::function<void(std::string_view)>& log) {
    if (choice.backend) {
        noteBackend(environment, *choice.backend, log);
    }
}

namespace {

// Why a Secret Service that holds no item of ours cannot keep new ones.
std::string blockText(KeyStoreState::Block block) {
    return block == KeyStoreState::Block::locked
               ? "the Secret Service's default keyring is locked"
               : "the Secret Service has no keyring to store keys in (no default collection; this account "
                 "never made a login keyring)";
}

std::unique_ptr<FileKeyStore> keyFiles(const KeyStoreProbes& probes,
                                       const std::function<void(std::string_view)>& log) {
    const auto folder = FileKeyStore::defaultFolder(probes.environment);
    if (!folder) {
        return nullptr;
    }
    auto files = std::make_unique<FileKeyStore>(*folder);
    // A save cut short between writing and renaming leaves a whole key in a temporary file.
    if (const std::size_t removed = files->removeLeftovers(); removed > 0) {
        log("key store: removed " + std::to_string(removed) + " unfinished key file" +
            (removed == 1 ? "" : "s") + " left by an interrupted save");
    }
    return files;
}

KeyStoreChoice chooseBackend(const KeyStoreProbes& probes, const std::function<void(std::string_view)>& log) {
    KeyStoreChoice choice;
    const auto busAddress = probes.environment("DBUS_SESSION_BUS_ADDRESS");
    const auto runtimeDir = probes.environment("XDG_RUNTIME_DIR");
    const bool hasBus = (busAddress && !busAddress->empty()) ||
                        (runtimeDir && !runtimeDir->empty() && probes.socketExists(*runtimeDir + "/bus"));
    std::string skipped;
    std::optional<std::string> warning;
    auto files = keyFiles(probes, log);
    if (!hasBus) {
        skipped = "no session bus: DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus does not exist";
    } else {
        auto connected = probes.connectSecretService();
        if (connected) {
            const auto service = (*connected)->inspect();
            const auto onFiles = files ? files->inspect() : KeyStoreResult<KeyStoreState>{};
            const bool filesHoldKeys = onFiles && onFiles->holdsItems;
            // A service that did not say what it holds is used as before: the owner is asked if need be.
            const bool serviceHoldsKeys = !service || service->holdsItems;
            const auto block = service ? service->blocked : std::nullopt;
            // Key files come to hold keys beside the Secret Service's only when
            // the Secret Service could not be used: a start without it, or a new
            // key made while the keyring refused to store it. Those keys are the
            // ones in use, whether or not the keyring is open now, unless the
            // Secret Service was noted as holding the keys in use since.
            const bool filesInUse =
                filesHoldKeys && (!serviceHoldsKeys || notedBackend(probes.environment) !=
                                                           backendName(KeyStoreBackend::secretService));
            if (files && (filesInUse || (!serviceHoldsKeys && block))) {
                if (filesInUse) {
                    skipped = "the keys are kept there and " +
                              (serviceHoldsKeys ? std::string("the Secret Service holds earlier ones")
                                                : std::string("the Secret Service holds none of them"));
                } else {
                    skipped = blockText(*block) + " and holds no key of Vesk XT";
                    warning =
                        "key store: warning: " + skipped +
                        "; this computer's link identity and trusted iPads are kept in key files instead, "
                        "readable only by you, so that pairing works";
                }
            } else {
                choice.store = std::move(*connected);
                choice.backend = KeyStoreBackend::secretService;
                choice.reason = "it answered on the session bus";
                if (block) {
                    choice.reason +=
                        "; " + blockText(*block) + " and the owner's OK is needed to use the key";
                }
                if (files) {
                    choice.fallback = std::make_unique<NotedFallback>(std::move(files),
                                                                      *markerPath(probes.environment), log);
                }
                log(choice.logLine());
                return choice;
            }
        } else {
            skipped = "the Secret Service did not answer on the session bus: " + connected.error();
        }
    }
    if (files) {
        choice.store = std::move(files);
        choice.backend = KeyStoreBackend::files;
        choice.reason = skipped;
    } else {
        choice.reason = skipped + "; and neither XDG_DATA_HOME nor HOME names a folder for key files";
    }
    log(choice.logLine());
    if (warning) {
        log(*warning);
    }
    return choice;
}

}  // namespace

}  // namespace platform::keystore
