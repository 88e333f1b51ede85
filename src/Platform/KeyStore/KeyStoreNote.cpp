#include "Platform/KeyStore/KeyStoreNote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <fstream>
#include <utility>
#include <vector>

#include "Platform/Files/SyncFolder.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/KeyStore/FileKeyStore.h"

namespace platform::keystore {

// Which backend holds the keys in use lives beside the key folder (it is no
// secret), and under it the public fingerprint of each identity in use there.
// A different backend now has another link identity and trusted list, or
// none: every iPad must pair again, and the owner is told so once.
std::optional<std::filesystem::path> keyStoreNotePath(const EnvironmentLookup& environment) {
    const auto keys = FileKeyStore::defaultFolder(environment);
    if (!keys) {
        return std::nullopt;
    }
    return keys->parent_path() / "key-store";
}

namespace {

// What the note says: the backend on its first line, then one line
// "identity <label> <fingerprint>" for each identity in use there. A note of
// an earlier version has the first line only.
struct Note {
    static constexpr std::string_view identityWord = "identity ";
    static constexpr std::string_view unsettledWord = "unsettled ";

    std::string backend;
    std::vector<std::pair<std::string, std::string>> identities;
    // Account and record fingerprint, in the order noted.
    std::vector<std::pair<std::string, std::string>> unsettled;

    // Empty when there is none.
    static Note read(const std::filesystem::path& marker) {
        Note note;
        std::ifstream in(marker);
        if (!in || !std::getline(in, note.backend)) {
            return note;
        }
        for (std::string line; std::getline(in, line);) {
            const auto space = line.rfind(' ');
            for (auto [word, into] :
                 {std::pair{identityWord, &note.identities}, std::pair{unsettledWord, &note.unsettled}}) {
                if (line.starts_with(word) && space != std::string::npos && space > word.size()) {
                    into->emplace_back(line.substr(word.size(), space - word.size()), line.substr(space + 1));
                }
            }
        }
        return note;
    }
    std::optional<std::string> identityOf(std::string_view label) const {
        for (const auto& [noted, fingerprint] : identities) {
            if (noted == label) {
                return fingerprint;
            }
        }
        return std::nullopt;
    }
    void setIdentity(std::string_view label, std::string_view fingerprint) {
        for (auto& [noted, value] : identities) {
            if (noted == label) {
                value = fingerprint;
                return;
            }
        }
        identities.emplace_back(label, fingerprint);
    }
    std::string text() const {
        std::string text = backend + "\n";
        for (const auto& [label, fingerprint] : identities) {
            text += std::string(identityWord) + label + " " + fingerprint + "\n";
        }
        for (const auto& [account, fingerprint] : unsettled) {
            text += std::string(unsettledWord) + account + " " + fingerprint + "\n";
        }
        return text;
    }
};

// Why a note was not written as asked: what failed, and whether the new
// note is in place all the same (only its folder could not be synced).
struct NoteFailure {
    std::string why;
    bool inPlace = false;
};

// Writes the note as one step: a reader finds the old note or the new one,
// and after a power cut the new one once this returns (the file is synced
// before it is renamed, and the folder after).
std::optional<NoteFailure> replaceNote(const std::filesystem::path& marker, const std::string& text) {
    std::error_code ignored;
    std::filesystem::create_directories(marker.parent_path(), ignored);
    const std::string temporary = marker.string() + ".new";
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
    } else if (!platform::files::syncFolder(marker.parent_path())) {
        return NoteFailure{"sync " + marker.parent_path().string() + ": " + std::strerror(errno), true};
    } else {
        return std::nullopt;
    }
    ::unlink(temporary.c_str());
    return NoteFailure{failed + ": " + std::strerror(error), false};
}

// Notes the backend now holding the keys in use (no identity is noted in it
// yet). When it cannot be written, a note naming another backend is removed,
// so that the next start does not take that backend's keys for the ones in
// use (with no note, key files that hold keys win). The failure comes back as
// a line for the owner that says which of the two happened.
std::expected<void, std::string> writeNote(const std::filesystem::path& marker, std::string_view now) {
    const auto failed = replaceNote(marker, std::string(now) + "\n");
    if (!failed) {
        return {};
    }
    if (failed->inPlace) {
        // The new note is in place but may not outlive a power cut.
        return std::unexpected("key store: warning: the note in " + marker.string() +
                               " that the keys in use are kept in " + std::string(now) +
                               " may not outlive a power cut (" + failed->why + ")");
    }
    std::string line = "key store: warning: could not note in " + marker.string() +
                       " that the keys in use are kept in " + std::string(now) + " (" + failed->why + ")";
    if (::unlink(marker.c_str()) == 0 || errno == ENOENT) {
        line += "; no earlier note is left, so the next start keeps the key files while they hold keys";
    } else {
        line += "; the earlier note stays (" + std::string(std::strerror(errno)) +
                "), so the next start may use the keys it names instead, and every iPad would then have to "
                "pair again";
    }
    return std::unexpected(line);
}

}  // namespace

std::string notedBackend(const std::filesystem::path& note) {
    return Note::read(note).backend;
}

IdentityStanding standing(const std::optional<std::string>& noted, std::string_view found) {
    if (!noted) {
        return IdentityStanding::unnoted;
    }
    return *noted == found ? IdentityStanding::inUse : IdentityStanding::other;
}

NotingStore::NotingStore(std::unique_ptr<KeyStore> store, KeyStoreBackend backend, std::filesystem::path note,
                         std::function<void(std::string_view)> log)
    : store_(std::move(store)), backend_(backend), note_(std::move(note)), log_(std::move(log)) {}

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> NotingStore::load(const ItemName& name) {
    auto loaded = store_->load(name);
    if (loaded && *loaded) {
        note();
    }
    return loaded;
}

KeyStoreResult<void> NotingStore::save(const ItemName& name, std::span<const std::uint8_t> bytes) {
    auto saved = store_->save(name, bytes);
    if (saved) {
        note();
    }
    return saved;
}

bool NotingStore::notedAsHoldingKeys() {
    return notedBackend(note_) == backendName(backend_);
}

std::optional<std::string> NotingStore::notedIdentity(std::string_view label) {
    const Note noted = Note::read(note_);
    if (noted.backend != backendName(backend_)) {
        return std::nullopt;
    }
    return noted.identityOf(label);
}

// A note that cannot be written is told once and tried again at the next
// identity loaded: the note before it stays.
void NotingStore::noteIdentity(std::string_view label, std::string_view fingerprint) {
    const std::lock_guard guard(mutex_);
    const std::string now(backendName(backend_));
    Note noted = Note::read(note_);
    if (noted.backend != now) {
        // The identities noted belong to the store noted before.
        noted = Note{now, {}, {}};
    } else if (noted.identityOf(label) == fingerprint) {
        return;
    }
    noted.setIdentity(label, fingerprint);
    const auto failed = replaceNote(note_, noted.text());
    if (!failed || failed->inPlace) {
        noted_ = true;
    }
    if (failed && !identityFailureTold_) {
        identityFailureTold_ = true;
        say(failed->inPlace
                ? "key store: warning: the note in " + note_.string() +
                      " of the link identity in use may not outlive a power cut (" + failed->why + ")"
                : "key store: warning: could not note in " + note_.string() +
                      " which link identity is in use (" + failed->why +
                      "); the next start may take it for another one and ask the owner "
                      "which to use");
    }
}

// Notes this store as holding the keys in use, once per process; the owner is
// told when another one held them. A note that could not be written is tried
// again at the next item; the owner is told once.
void NotingStore::note() {
    const std::lock_guard guard(mutex_);
    if (noted_) {
        return;
    }
    const std::string now(backendName(backend_));
    const std::string before = notedBackend(note_);
    if (before == now) {
        noted_ = true;
        return;
    }
    if (!before.empty() && !changeTold_) {
        changeTold_ = true;
        say("key store: warning: the keys were kept in " + before + " last time and are kept in " + now +
            " now; this computer's link identity there is another one, so every iPad must pair again");
    }
    auto written = writeNote(note_, now);
    noted_ = written.has_value();
    if (!written && !failureTold_) {
        failureTold_ = true;
        say(written.error());
    }
}

std::vector<std::string> NotingStore::unsettledRecords(std::string_view account) {
    const Note noted = Note::read(note_);
    std::vector<std::string> found;
    if (noted.backend == backendName(backend_)) {
        for (const auto& [each, fingerprint] : noted.unsettled) {
            if (each == account) {
                found.push_back(fingerprint);
            }
        }
    }
    return found;
}

// The records of a pairing under way are noted before the keyring is asked
// to store them; one that cannot be noted is told once (the next start may
// then trust an iPad that was told its pairing failed).
void NotingStore::noteUnsettledRecords(std::string_view account,
                                       const std::vector<std::string>& fingerprints) {
    const std::lock_guard guard(mutex_);
    const std::string now(backendName(backend_));
    Note noted = Note::read(note_);
    if (noted.backend != now) {
        noted = Note{now, {}, {}};
    }
    std::erase_if(noted.unsettled, [&](const auto& each) { return each.first == account; });
    for (const auto& fingerprint : fingerprints) {
        noted.unsettled.emplace_back(account, fingerprint);
    }
    if (noted.text() == Note::read(note_).text()) {
        return;
    }
    const auto failed = replaceNote(note_, noted.text());
    if (failed && !failed->inPlace && !unsettledFailureTold_) {
        unsettledFailureTold_ = true;
        say("key store: warning: could not note in " + note_.string() + " which pairings are under way (" +
            failed->why +
            "); an iPad whose pairing is cut off may stay trusted though it was told the pairing failed");
    }
}

void NotingStore::say(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

}  // namespace platform::keystore
