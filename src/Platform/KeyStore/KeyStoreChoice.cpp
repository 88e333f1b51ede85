#include "Platform/KeyStore/KeyStoreChoice.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"
#include "Platform/SessionBus/SessionBusAddress.h"

namespace platform::keystore {

std::string KeyStoreChoice::logLine() const {
    if (!backend) {
        return "key store: none (" + reason + ")";
    }
    std::string line = "key store: " + std::string(backendName(*backend));
    if (folder && backend == KeyStoreBackend::files) {
        line += " in " + folder->string();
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
        .socketExists = platform::session_bus::isSocket,
        .watchSecretService =
            [](std::function<void()> changed) {
                return SecretServiceKeyStore::watchService(std::move(changed));
            },
        .serviceOwner = [] { return SecretServiceKeyStore::ownerOnBus(); },
        .pause = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); },
    };
}

namespace {

// The Secret Service that holds the keys in use, while it could not be
// reached: it is still the store, so that nothing new is made elsewhere. It
// is reached again when asked to: by the owner's request for approval, or by
// a look at its state (after a watch's notice that a service took the name).
// Until then every operation answers unavailable with why. Without a session
// bus (no connect) it is never tried, as no bus is started on the user's
// behalf: every operation answers out of reach, for good.
class AwaySecretService final : public KeyStore {
public:
    AwaySecretService(KeyStoreProbes::Connect connect, KeyStoreProbes::Watch watch,
                      std::function<std::optional<std::string>()> owner, std::string why)
        : connect_(std::move(connect)),
          watch_(std::move(watch)),
          owner_(std::move(owner)),
          why_(std::move(why)) {}

    KeyStoreBackend backend() const override { return KeyStoreBackend::secretService; }
    std::string locate(const ItemName& name) const override { return SecretServiceKeyStore::itemText(name); }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override {
        auto reached = current();
        if (!reached) {
            return std::unexpected(away());
        }
        return reached->read(name);
    }
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        auto reached = current();
        if (!reached) {
            return std::unexpected(away());
        }
        return reached->write(name, bytes, stamp, marks);
    }
    KeyStoreResult<void> erase(const ItemName& name) override {
        auto reached = current();
        if (!reached) {
            return std::unexpected(away());
        }
        return reached->erase(name);
    }
    KeyStoreResult<void> requestApproval() override {
        auto reached = reach();
        if (!reached) {
            return std::unexpected(away());
        }
        return reached->requestApproval();
    }
    KeyStoreResult<KeyStoreState> inspect() override {
        auto reached = reach();
        if (!reached) {
            return std::unexpected(away());
        }
        return reached->inspect();
    }
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override {
        return watch_ ? watch_(std::move(changed)) : nullptr;
    }
    // A keyring that owns the name but could not be reached (it answers
    // late) still answers for the store: it is waited for.
    std::optional<std::string> answering() override {
        if (auto reached = reach()) {
            return reached->answering();
        }
        return owner_ ? owner_() : std::nullopt;
    }
    void holdWritesTo(std::optional<std::string> answerer) override {
        std::shared_ptr<KeyStore> reached;
        {
            const std::lock_guard guard(mutex_);
            writesTo_ = answerer;
            reached = reached_;
        }
        if (reached) {
            reached->holdWritesTo(std::move(answerer));
        }
    }
    void dismissPrompts() override {
        std::shared_ptr<KeyStore> reached;
        {
            const std::lock_guard guard(mutex_);
            ending_ = true;
            reached = reached_;
        }
        if (reached) {
            reached->dismissPrompts();
        }
    }

private:
    std::shared_ptr<KeyStore> current() const {
        const std::lock_guard guard(mutex_);
        return reached_;
    }
    // Connects when not connected yet; the lock is not held while the
    // service is asked, so that dismissPrompts never waits for it.
    std::shared_ptr<KeyStore> reach() {
        if (auto reached = current()) {
            return reached;
        }
        if (!connect_) {
            return nullptr;
        }
        auto connected = connect_();
        const std::lock_guard guard(mutex_);
        if (!connected) {
            why_ = "the Secret Service did not answer on the session bus: " + connected.error();
            return nullptr;
        }
        if (!reached_) {
            reached_ = std::move(*connected);
            reached_->holdWritesTo(writesTo_);
            if (ending_) {
                reached_->dismissPrompts();
            }
        }
        return reached_;
    }
    KeyStoreError away() const {
        const std::lock_guard guard(mutex_);
        if (!connect_) {
            return KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::sessionBus, why_);
        }
        return KeyStoreError::unavailable(why_);
    }

    KeyStoreProbes::Connect connect_;
    KeyStoreProbes::Watch watch_;
    std::function<std::optional<std::string>()> owner_;
    mutable std::mutex mutex_;
    std::string why_;
    std::shared_ptr<KeyStore> reached_;
    std::optional<std::string> writesTo_;
    bool ending_ = false;
};

}  // namespace

namespace {

// The choice, made once by whichever stand-in is used first.
class ChoiceOnFirstUse {
public:
    explicit ChoiceOnFirstUse(std::function<KeyStoreChoice()> choose) : choose_(std::move(choose)) {}

    KeyStoreChoice& get() {
        std::call_once(once_, [this] {
            choice_ = choose_();
            choose_ = nullptr;
            made_ = true;
        });
        return choice_;
    }
    // The choice when it has been made; never makes it, never waits for it.
    KeyStoreChoice* ifMade() { return made_ ? &choice_ : nullptr; }

private:
    std::once_flag once_;
    std::function<KeyStoreChoice()> choose_;
    KeyStoreChoice choice_;
    std::atomic<bool> made_ = false;
};

// Which of a choice's stores a stand-in stands for.
enum class Chosen : std::uint8_t { store, fallback, elsewhere };

class ChosenOnFirstUse final : public KeyStore {
public:
    ChosenOnFirstUse(std::shared_ptr<ChoiceOnFirstUse> choice, Chosen which)
        : choice_(std::move(choice)), which_(which) {}

    KeyStoreBackend backend() const override {
        const KeyStore* chosen = target();
        return chosen != nullptr ? chosen->backend() : KeyStoreBackend::files;
    }
    std::string locate(const ItemName& name) const override {
        const KeyStore* chosen = target();
        return chosen != nullptr ? chosen->locate(name) : name.service + " (" + name.account + ")";
    }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->read(name);
    }
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        KeyStore* chosen = target();
        if (chosen == nullptr) {
            return std::unexpected(missing());
        }
        return chosen->write(name, bytes, stamp, marks);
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
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override {
        KeyStore* chosen = target();
        return chosen != nullptr ? chosen->watch(std::move(changed)) : nullptr;
    }
    std::optional<std::string> answering() override {
        KeyStore* chosen = target();
        return chosen != nullptr ? chosen->answering() : std::nullopt;
    }
    void holdWritesTo(std::optional<std::string> answerer) override {
        if (KeyStore* chosen = target()) {
            chosen->holdWritesTo(std::move(answerer));
        }
    }
    bool notedAsHoldingKeys() override {
        KeyStore* chosen = target();
        return chosen != nullptr && chosen->notedAsHoldingKeys();
    }
    std::optional<std::string> notedIdentity(std::string_view label) override {
        KeyStore* chosen = target();
        return chosen != nullptr ? chosen->notedIdentity(label) : std::nullopt;
    }
    void noteHoldingKeys() override {
        if (KeyStore* chosen = target()) {
            chosen->noteHoldingKeys();
        }
    }
    void noteIdentity(std::string_view label, std::string_view fingerprint) override {
        if (KeyStore* chosen = target()) {
            chosen->noteIdentity(label, fingerprint);
        }
    }
    std::optional<std::string> passedIdentity(std::string_view label) override {
        KeyStore* chosen = target();
        return chosen != nullptr ? chosen->passedIdentity(label) : std::nullopt;
    }
    void notePassedIdentity(std::string_view label, std::string_view fingerprint) override {
        if (KeyStore* chosen = target()) {
            chosen->notePassedIdentity(label, fingerprint);
        }
    }
    void dismissPrompts() override {
        if (KeyStoreChoice* made = choice_->ifMade()) {
            if (KeyStore* chosen = of(*made)) {
                chosen->dismissPrompts();
            }
        }
    }

private:
    KeyStore* of(KeyStoreChoice& made) const {
        switch (which_) {
            case Chosen::store:
                return made.store.get();
            case Chosen::fallback:
                return made.fallback.get();
            case Chosen::elsewhere:
                return made.elsewhere.get();
        }
        return nullptr;
    }
    KeyStore* target() const { return of(choice_->get()); }
    // Nothing was chosen because no folder for key files is known (and, for
    // the store, no Secret Service answered: there was no session bus, or the
    // service did not answer then). The choice is made once: only a new
    // start looks again.
    KeyStoreError missing() const {
        using Lacking = KeyStoreError::OutOfReach::Lacking;
        if (which_ == Chosen::fallback) {
            return KeyStoreError::outOfReach(Lacking::keyFolder, "no key files beside the Secret Service");
        }
        if (which_ == Chosen::elsewhere) {
            return KeyStoreError::outOfReach(Lacking::sessionBus, "no Secret Service beside the key files");
        }
        const KeyStoreChoice& made = choice_->get();
        return KeyStoreError::outOfReach(made.sessionBus ? Lacking::keyFolderAndKeyring : Lacking::keyFolder,
                                         "no key store: " + made.reason);
    }

    std::shared_ptr<ChoiceOnFirstUse> choice_;
    Chosen which_;
};

// Why a Secret Service that holds no item of ours cannot keep new ones.
std::string blockText(KeyStoreState::Block block) {
    return block == KeyStoreState::Block::locked
               ? "the Secret Service's default keyring is locked"
               : "the Secret Service has no keyring to store keys in (no default collection; this account "
                 "never made a login keyring)";
}

// Whether a keyring program takes the Secret Service's name on the session
// bus within the time one takes to start again.
bool keyringTakesTheName(const KeyStoreProbes& probes) {
    if (!probes.serviceOwner) {
        return false;
    }
    constexpr auto step = std::chrono::milliseconds(250);
    constexpr int steps = 20;
    for (int tried = 0;; ++tried) {
        if (probes.serviceOwner()) {
            return true;
        }
        if (!probes.pause || tried == steps) {
            return false;
        }
        probes.pause(step);
    }
}

std::unique_ptr<FileKeyStore> keyFiles(const std::optional<std::filesystem::path>& folder,
                                       const std::function<void(std::string_view)>& log) {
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

}  // namespace

KeyStoreChoice chooseKeyStore(const KeyStoreProbes& probes,
                              const std::function<void(std::string_view)>& log) {
    KeyStoreChoice choice;
    const bool hasBus = platform::session_bus::named(probes.environment, probes.socketExists);
    const auto folder = FileKeyStore::defaultFolder(probes.environment);
    const auto marker = keyStoreNotePath(probes.environment);
    const std::string noted = marker ? notedBackend(*marker) : std::string();
    const bool serviceNoted = noted == backendName(KeyStoreBackend::secretService);
    const bool filesNoted = noted == backendName(KeyStoreBackend::files);
    // Each chosen store notes itself once it holds the keys in use: right
    // after the choice is logged when the choice saw items of ours in it.
    NotingStore* holding = nullptr;
    const auto noting = [&](std::unique_ptr<KeyStore> store, KeyStoreBackend backend, bool holds = false,
                            bool notesOnRead = true) -> std::unique_ptr<KeyStore> {
        if (!store || !marker) {
            return store;
        }
        auto wrapped = std::make_unique<NotingStore>(std::move(store), backend, *marker, log, notesOnRead);
        if (holds) {
            holding = wrapped.get();
        }
        return wrapped;
    };
    std::string skipped;
    // The Secret Service did not answer in time when asked.
    bool late = false;
    // The Secret Service that answered, where key files are chosen beside it.
    std::unique_ptr<KeyStore> answered;
    std::optional<std::string> warning;
    auto files = keyFiles(folder, log);
    if (!hasBus) {
        skipped = "no session bus: DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus does not exist";
    } else {
        choice.sessionBus = true;
        auto connected = probes.connectSecretService();
        if (!connected && !serviceNoted && !filesNoted &&
            connected.error() == SecretServiceKeyStore::notRunning && keyringTakesTheName(probes)) {
            // A keyring starting again answers now: it is asked once more
            // before its keys are passed over for key files for good.
            connected = probes.connectSecretService();
        }
        if (connected && serviceNoted) {
            // It stands for the keys in use whatever it holds or however it is
            // locked: the identity's load finds out, so nothing is asked here.
            choice.store = noting(std::move(*connected), KeyStoreBackend::secretService);
            choice.backend = KeyStoreBackend::secretService;
            choice.reason = "the keys in use are kept there, and it answered on the session bus";
            choice.fallback = noting(std::move(files), KeyStoreBackend::files);
            log(choice.logLine());
            return choice;
        }
        if (connected) {
            const auto service = (*connected)->inspect();
            const auto onFiles = files ? files->inspect() : KeyStoreResult<KeyStoreState>{};
            const bool filesHoldKeys = onFiles && onFiles->holdsItems;
            // Pointed at rather than copied: g++ 12 -O2 takes a copied empty optional's
            // payload for read below, where every read is behind a check.
            const KeyStoreState::Block* block = service && service->blocked ? &*service->blocked : nullptr;
            // A service that did not say what it holds is used as before: the
            // owner is asked if need be.
            const bool serviceShowsKeys = !service || service->holdsItems;
            // Key files come to hold keys beside the Secret Service's only when
            // the Secret Service could not be used: a first start without it,
            // or a new key made while the keyring refused to store it. Those
            // keys are the ones in use, whether or not the keyring is open now
            // (the Secret Service is not noted as holding the keys in use here).
            // Key files noted as holding them stand for them, empty or not.
            const bool filesInUse = filesNoted || filesHoldKeys;
            if (files && (filesInUse || (!serviceShowsKeys && block))) {
                answered = std::move(*connected);
                if (filesInUse && filesHoldKeys) {
                    skipped = "the keys are kept there and " +
                              (serviceShowsKeys ? std::string("the Secret Service holds earlier ones")
                                                : std::string("the Secret Service holds none of them"));
                } else if (filesInUse) {
                    skipped = "the keys in use were kept there";
                } else {
                    skipped = blockText(*block) + " and holds no key of Vesk XT";
                    warning =
                        "key store: warning: " + skipped +
                        "; this computer's link identity and trusted iPads are kept in key files instead, "
                        "readable only by you, so that pairing works";
                }
            } else {
                choice.store = noting(std::move(*connected), KeyStoreBackend::secretService,
                                      service && service->holdsItems);
                choice.backend = KeyStoreBackend::secretService;
                choice.reason = "it answered on the session bus";
                if (block) {
                    choice.reason +=
                        "; " + blockText(*block) + " and the owner's OK is needed to use the key";
                }
                choice.fallback = noting(std::move(files), KeyStoreBackend::files);
                log(choice.logLine());
                if (holding != nullptr) {
                    holding->noteHoldingKeys();
                }
                return choice;
            }
        } else {
            skipped = "the Secret Service did not answer on the session bus: " + connected.error();
            late = connected.error() == SecretServiceKeyStore::notInTime;
        }
    }
    // Where nothing is noted, a keyring that owns the name but did not answer
    // in time is late, not absent: the keys are not made in the key files
    // for good because it was slow.
    const auto filesHold = [&files] {
        const auto held = files ? files->inspect() : KeyStoreResult<KeyStoreState>{};
        return held && held->holdsItems;
    };
    const bool waitForIt =
        late && !serviceNoted && !filesNoted && !filesHold() && probes.serviceOwner && probes.serviceOwner();
    if (serviceNoted || waitForIt) {
        // The keys in use are in the Secret Service, which could not be asked
        // (no bus, or no answer: one that answered was kept above): it stands
        // for them while it cannot be reached, and nothing new is made in the
        // key files unless the owner asks for a new key.
        choice.store =
            noting(std::make_unique<AwaySecretService>(hasBus ? probes.connectSecretService : nullptr,
                                                       hasBus ? probes.watchSecretService : nullptr,
                                                       hasBus ? probes.serviceOwner : nullptr, skipped),
                   KeyStoreBackend::secretService);
        choice.backend = KeyStoreBackend::secretService;
        choice.reason = serviceNoted ? "the keys in use are kept there, but " + skipped
                                     : "a keyring owns its name on the session bus, but " + skipped;
        choice.fallback = noting(std::move(files), KeyStoreBackend::files);
        log(choice.logLine());
        log(serviceNoted
                ? "key store: warning: this computer's link identity and trusted iPads are kept in the "
                  "Secret Service, which cannot be reached now; Wi-Fi waits for it, or for a new key"
                : "key store: warning: the Secret Service answers late; Wi-Fi waits for it, and this "
                  "computer's link identity is made there once it answers");
        return choice;
    }
    if (files) {
        const auto held = files->inspect();
        if (filesNoted && held && !held->holdsItems) {
            warning =
                "key store: warning: the key files hold none of this computer's keys, which were kept there; "
                "nothing new is made there without the owner's word";
        }
        choice.store = noting(std::move(files), KeyStoreBackend::files, held && held->holdsItems);
        choice.backend = KeyStoreBackend::files;
        choice.folder = folder;
        choice.reason = skipped;
        if (hasBus) {
            // Looked at, never noted by a look, for an identity the iPads may
            // know (one made before the key files took the keys).
            if (!answered) {
                answered = std::make_unique<AwaySecretService>(probes.connectSecretService,
                                                               probes.watchSecretService, probes.serviceOwner,
                                                               skipped);
            }
            choice.elsewhere = noting(std::move(answered), KeyStoreBackend::secretService, false, false);
        }
    } else {
        choice.reason = skipped + "; and neither XDG_DATA_HOME nor HOME names a folder for key files";
    }
    log(choice.logLine());
    if (warning) {
        log(*warning);
    }
    if (holding != nullptr) {
        holding->noteHoldingKeys();
    }
    return choice;
}

DeferredKeyStores chooseKeyStoreOnFirstUse(std::function<KeyStoreChoice()> choose) {
    auto choice = std::make_shared<ChoiceOnFirstUse>(std::move(choose));
    return DeferredKeyStores{.store = std::make_shared<ChosenOnFirstUse>(choice, Chosen::store),
                             .fallback = std::make_shared<ChosenOnFirstUse>(choice, Chosen::fallback),
                             .elsewhere = std::make_shared<ChosenOnFirstUse>(choice, Chosen::elsewhere)};
}

}  // namespace platform::keystore
