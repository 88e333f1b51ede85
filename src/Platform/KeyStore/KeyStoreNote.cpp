#include "Platform/KeyStore/KeyStoreNote.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <expected>
#include <fstream>
#include <mutex>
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

// Every reader and writer of a note in this process takes this lock around
// its read and its replacement, so that one writer's lines are never lost to
// another's (the store and identities, the trusted lists' notes).
std::mutex& noteMutex() {
    static std::mutex mutex;
    return mutex;
}

// What a writer of the note holds from its read of the note to the rename of
// the new one: this process's lock, and a lock on the note's folder that
// writers in other processes (the program and a tool run beside it) take
// too, so that none loses the lines another wrote meanwhile. A folder that
// does not exist yet is not locked (the first note makes it).
class NoteLock {
public:
    explicit NoteLock(const std::filesystem::path& note)
        : process_(noteMutex()),
          folder_(::open(note.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (folder_ && ::flock(folder_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    std::lock_guard<std::mutex> process_;
    platform::files::UniqueFd folder_;
};

// What the note says: the backend on its first line, then one line
// "identity <label> <fingerprint>" for each identity in use there, one line
// "list <account> <identity> <stamp>" for each trusted list stored there, one
// line "reserved <account> <identity> <stamp>" for the highest stamp a write
// of it was tried with, one line "ceiling <account> <identity> <stamp>" for
// the highest stamp a run may send a write with unnoted, one line "unsettled <account> <fingerprint>" for each
// record noted unsettled, and one line "stored <account> <hexadecimal>" with
// the list stored last; "rebuilt <account> <identity>" when the note was
// made again after a loss, and "forgotten <account> <fingerprint>" for each
// iPad forgotten since. A note of an earlier version has the first line
// only, or no "reserved", "ceiling", "stored", "rebuilt" or "forgotten" lines; one that
// knows no such line passes over it.
struct Note {
    static constexpr std::string_view identityWord = "identity ";
    static constexpr std::string_view listWord = "list ";
    static constexpr std::string_view reservedWord = "reserved ";
    static constexpr std::string_view ceilingWord = "ceiling ";
    static constexpr std::string_view unsettledWord = "unsettled ";
    static constexpr std::string_view storedWord = "stored ";
    static constexpr std::string_view passedWord = "passed ";
    static constexpr std::string_view rebuiltWord = "rebuilt ";
    static constexpr std::string_view forgottenWord = "forgotten ";

    struct List {
        std::string account;
        std::string identity;
        std::uint64_t stamp = 0;
    };

    std::string backend;
    std::vector<std::pair<std::string, std::string>> identities;
    std::vector<List> lists;
    std::vector<List> reserved;
    std::vector<List> ceilings;
    // Account and record fingerprint, in the order noted.
    std::vector<std::pair<std::string, std::string>> unsettled;
    // Account and the list stored last, in hexadecimal.
    std::vector<std::pair<std::string, std::string>> stored;
    // Label and the fingerprint of an identity found in another store that
    // the owner passed over.
    std::vector<std::pair<std::string, std::string>> passed;
    // Account and identity of each list whose note was made again after a
    // loss, and account and fingerprint of each iPad forgotten since.
    std::vector<std::pair<std::string, std::string>> rebuilt;
    std::vector<std::pair<std::string, std::string>> forgotten;

    // Empty when there is none.
    static Note read(const std::filesystem::path& marker) {
        Note note;
        std::ifstream in(marker);
        if (!in || !std::getline(in, note.backend)) {
            return note;
        }
        for (std::string line; std::getline(in, line);) {
            bool listed = false;
            for (auto [word, into] : {std::pair{listWord, &note.lists}, std::pair{reservedWord, &note.reserved},
                                      std::pair{ceilingWord, &note.ceilings}}) {
                if (line.starts_with(word)) {
                    if (auto list = parseList(std::string_view(line).substr(word.size()))) {
                        into->push_back(std::move(*list));
                    }
                    listed = true;
                }
            }
            if (listed) {
                continue;
            }
            // "<word> <label or account> <fingerprint>"; a line without both is passed over.
            const auto space = line.rfind(' ');
            for (auto [word, into] :
                 {std::pair{identityWord, &note.identities}, std::pair{unsettledWord, &note.unsettled},
                  std::pair{storedWord, &note.stored}, std::pair{passedWord, &note.passed},
                  std::pair{rebuiltWord, &note.rebuilt}, std::pair{forgottenWord, &note.forgotten}}) {
                if (line.starts_with(word) && space != std::string::npos && space > word.size() &&
                    space + 1 < line.size()) {
                    into->emplace_back(line.substr(word.size(), space - word.size()), line.substr(space + 1));
                }
            }
        }
        return note;
    }
    // "<account> <identity> <stamp>"; nothing for a line that is not whole.
    static std::optional<List> parseList(std::string_view rest) {
        const auto last = rest.rfind(' ');
        if (last == std::string_view::npos) {
            return std::nullopt;
        }
        const auto middle = rest.substr(0, last).rfind(' ');
        if (middle == std::string_view::npos || middle == 0 || middle + 1 == last) {
            return std::nullopt;
        }
        const std::string_view digits = rest.substr(last + 1);
        std::uint64_t stamp = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
            return std::nullopt;
        }
        return List{std::string(rest.substr(0, middle)), std::string(rest.substr(middle + 1, last - middle - 1)),
                    stamp};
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
        for (auto [word, from] :
             {std::pair{listWord, &lists}, std::pair{reservedWord, &reserved}, std::pair{ceilingWord, &ceilings}}) {
            for (const auto& list : *from) {
                text += std::string(word) + list.account + " " + list.identity + " " + std::to_string(list.stamp) +
                        "\n";
            }
        }
        for (const auto& [account, fingerprint] : unsettled) {
            text += std::string(unsettledWord) + account + " " + fingerprint + "\n";
        }
        for (const auto& [account, hex] : stored) {
            text += std::string(storedWord) + account + " " + hex + "\n";
        }
        for (const auto& [label, fingerprint] : passed) {
            text += std::string(passedWord) + label + " " + fingerprint + "\n";
        }
        for (auto [word, from] : {std::pair{rebuiltWord, &rebuilt}, std::pair{forgottenWord, &forgotten}}) {
            for (const auto& [account, value] : *from) {
                text += std::string(word) + account + " " + value + "\n";
            }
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
    } else if (::fchmod(out.get(), 0600) != 0) {
        // One left by a run cut short keeps its mode when opened again.
        failed = "set permissions of " + temporary;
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
    // What is noted of the trusted lists stays: each belongs to the identity
    // it names, and only the list's owner writes it.
    Note noted = Note::read(marker);
    noted.backend = std::string(now);
    noted.identities.clear();
    const auto failed = replaceNote(marker, noted.text());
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
                         std::function<void(std::string_view)> log, bool notesOnRead)
    : store_(std::move(store)),
      backend_(backend),
      note_(std::move(note)),
      log_(std::move(log)),
      notesOnRead_(notesOnRead) {}

KeyStoreResult<std::optional<StoredItem>> NotingStore::read(const ItemName& name) {
    auto loaded = store_->read(name);
    if (loaded && *loaded && notesOnRead_) {
        note();
    }
    return loaded;
}

std::optional<std::string> NotingStore::passedIdentity(std::string_view label) {
    const Note noted = Note::read(note_);
    for (const auto& [each, fingerprint] : noted.passed) {
        if (each == label) {
            return fingerprint;
        }
    }
    return std::nullopt;
}

void NotingStore::notePassedIdentity(std::string_view label, std::string_view fingerprint) {
    const std::lock_guard guard(mutex_);
    const NoteLock file(note_);
    Note noted = Note::read(note_);
    std::erase_if(noted.passed, [&](const auto& each) { return each.first == label; });
    noted.passed.emplace_back(label, fingerprint);
    if (const auto failed = replaceNote(note_, noted.text()); failed && !failed->inPlace) {
        say("key store: warning: could not note in " + note_.string() + " that the owner passed over the pairing key " +
            std::string(fingerprint) + " (" + failed->why + "); it is offered again at the next start");
    }
}

KeyStoreResult<void> NotingStore::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                        std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks) {
    auto saved = store_->write(name, bytes, stamp, marks);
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
    const NoteLock file(note_);
    const std::string now(backendName(backend_));
    Note noted = Note::read(note_);
    if (noted.backend != now) {
        // The identities noted belong to the store noted before; what is
        // noted of the trusted lists stays with the identity each names.
        noted.backend = now;
        noted.identities.clear();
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
    const NoteLock file(note_);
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

void NotingStore::say(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

namespace {

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// Nothing where the text is not whole hexadecimal bytes.
std::optional<std::vector<std::uint8_t>> bytesOf(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, byte, 16);
        if (error != std::errc() || end != text.data() + at + 2) {
            return std::nullopt;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// What the note says of account's list.
ListNote listNoteOf(const Note& noted, std::string_view account) {
    ListNote found;
    for (const auto& list : noted.lists) {
        if (list.account == account) {
            found.identity = list.identity;
            found.stamp = list.stamp;
        }
    }
    for (const auto& list : noted.reserved) {
        if (list.account == account && (!found.identity || list.identity == *found.identity)) {
            found.identity = list.identity;
            found.reserved = list.stamp;
        }
    }
    found.reserved = std::max(found.reserved, found.stamp);
    for (const auto& list : noted.ceilings) {
        if (list.account == account && found.identity && list.identity == *found.identity) {
            found.ceiling = list.stamp;
        }
    }
    for (const auto& [each, fingerprint] : noted.unsettled) {
        if (each == account) {
            found.unsettled.push_back(fingerprint);
        }
    }
    for (const auto& [each, hex] : noted.stored) {
        if (each == account) {
            found.stored = bytesOf(hex).value_or(std::vector<std::uint8_t>{});
        }
    }
    for (const auto& [each, identity] : noted.rebuilt) {
        found.rebuilt = found.rebuilt || (each == account && found.identity == identity);
    }
    for (const auto& [each, fingerprint] : noted.forgotten) {
        if (each == account) {
            found.forgotten.push_back(fingerprint);
        }
    }
    return found;
}

// account's list noted as note says, in place of what was noted of it.
void putListNote(Note& noted, std::string_view account, const ListNote& note) {
    std::erase_if(noted.lists, [&](const Note::List& each) { return each.account == account; });
    std::erase_if(noted.reserved, [&](const Note::List& each) { return each.account == account; });
    std::erase_if(noted.ceilings, [&](const Note::List& each) { return each.account == account; });
    std::erase_if(noted.unsettled, [&](const auto& each) { return each.first == account; });
    std::erase_if(noted.stored, [&](const auto& each) { return each.first == account; });
    std::erase_if(noted.rebuilt, [&](const auto& each) { return each.first == account; });
    std::erase_if(noted.forgotten, [&](const auto& each) { return each.first == account; });
    if (note.identity) {
        if (note.rebuilt) {
            noted.rebuilt.emplace_back(account, *note.identity);
        }
        for (const auto& fingerprint : note.forgotten) {
            noted.forgotten.emplace_back(account, fingerprint);
        }
        noted.lists.push_back(Note::List{std::string(account), *note.identity, note.stamp});
        if (note.reserved > note.stamp) {
            noted.reserved.push_back(Note::List{std::string(account), *note.identity, note.reserved});
        }
        if (note.ceiling > note.reserved) {
            noted.ceilings.push_back(Note::List{std::string(account), *note.identity, note.ceiling});
        }
        if (!note.stored.empty()) {
            noted.stored.emplace_back(account, hexOf(note.stored));
        }
    }
    for (const auto& fingerprint : note.unsettled) {
        noted.unsettled.emplace_back(account, fingerprint);
    }
}

// Whether text fits a field of a note's line: one word, or (the account,
// which the line's other fields follow) anything on one line.
bool fitsLine(std::string_view text, bool oneWord) {
    return !text.empty() && text.find_first_of(oneWord ? " \n\r" : "\n\r") == std::string_view::npos;
}

}  // namespace

ListNote FileListNotes::read(std::string_view account) {
    const std::lock_guard file(noteMutex());
    return listNoteOf(Note::read(note_), account);
}

std::expected<void, std::string> FileListNotes::write(std::string_view account, const ListNote& note) {
    const bool fits =
        fitsLine(account, false) && (!note.identity || fitsLine(*note.identity, true)) &&
        std::ranges::all_of(note.unsettled, [](const std::string& each) { return fitsLine(each, true); }) &&
        std::ranges::all_of(note.forgotten, [](const std::string& each) { return fitsLine(each, true); });
    if (!fits) {
        return std::unexpected(
            "could not write " + note_.string() +
            " (an account, an identity or a record that is empty, or does not fit one line)");
    }
    const NoteLock file(note_);
    Note noted = Note::read(note_);
    const std::string before = noted.text();
    ListNote written = note;
    // A stamp reserved meanwhile (by this process or another) is never given
    // back, nor a ceiling lowered.
    if (const ListNote was = listNoteOf(noted, account); note.identity && was.identity == note.identity) {
        written.reserved = std::max(written.reserved, was.reserved);
        written.ceiling = std::max(written.ceiling, was.ceiling);
    }
    written.reserved = std::max(written.reserved, written.stamp);
    putListNote(noted, account, written);
    if (noted.text() == before) {
        return {};
    }
    if (const auto failed = replaceNote(note_, noted.text()); failed && !failed->inPlace) {
        return std::unexpected("could not write " + note_.string() + " (" + failed->why + ")");
    }
    return {};
}

Reservation FileListNotes::reserve(std::string_view account, std::string_view identity, std::uint64_t atLeast) {
    const NoteLock file(note_);
    Note noted = Note::read(note_);
    ListNote list = listNoteOf(noted, account);
    if (list.identity != identity) {
        // Another identity's list was noted: this one's starts afresh.
        list = ListNote{};
        list.identity = std::string(identity);
    }
    const std::uint64_t stamp = std::max({list.reserved, list.stamp, atLeast}) + 1;
    list.reserved = stamp;
    if (!fitsLine(account, false) || !fitsLine(identity, true)) {
        return Reservation{stamp, "could not write " + note_.string() + " (an account or an identity that does not fit one line)"};
    }
    putListNote(noted, account, list);
    if (const auto failed = replaceNote(note_, noted.text()); failed && !failed->inPlace) {
        return Reservation{stamp, "could not write " + note_.string() + " (" + failed->why + ")"};
    }
    return Reservation{stamp, std::nullopt};
}

}  // namespace platform::keystore
