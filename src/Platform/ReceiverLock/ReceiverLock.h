#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Files/UniqueFd.h"

// The lock a running receiver holds (the application, or `tablet-probe
// receive`): one receiver per account, with one link identity, and `trust
// forget` in another process does not report success while the receiver keeps
// (and later saves back) the iPads it trusts. A file lock: it goes with the
// process. The lock file also carries a note naming its holder, read only by
// someone who found the lock held.
namespace platform::receiver_lock {

// Why the lock was not taken.
struct LockRefusal {
    // Someone holds it: who, as the note names them (one of the holders below,
    // or "another receiver" for a note that names neither). Nothing when the
    // lock could not be tried at all.
    std::optional<std::string> holder;
    // For messages: "another receiver holds ...", or what failed.
    std::string reason;
    // The holder says it is ending: the lock goes with it soon.
    bool ending = false;
};

class ReceiverLock {
public:
    // Who holds it, as written into the lock file and named in refusals.
    static constexpr std::string_view applicationHolder = "Vesk XT";
    static constexpr std::string_view receiveHolder = "tablet-probe receive";
    static constexpr std::string_view forgetHolder = "tablet-probe trust forget";

    // $XDG_DATA_HOME/vesk-xt/receiver.lock (or under $HOME/.local/share); none
    // when neither names a folder.
    static std::optional<std::filesystem::path> defaultPath();

    // Takes the lock and notes the holder in it, or says who holds it. The lock
    // is tried first; the note is read only when the lock is held, and is never
    // found empty: a new lock file is made with its note in place, and a new
    // holder writes its note over the old one before cutting the file to it.
    // The folder is made when missing.
    static std::expected<ReceiverLock, LockRefusal> acquire(const std::filesystem::path& path,
                                                            std::string_view holder);

    // Why the note naming this holder could not be written, for the holder's
    // log; nothing when it was. The lock is held all the same; the old note is
    // cut away where it can be, so that someone refused is told "another
    // receiver" rather than the previous holder's name.
    const std::optional<std::string>& noteProblem() const { return noteProblem_; }

    // Adds to the note that its holder is ending, for whoever is refused from
    // now on (LockRefusal::ending); the lock is held until it goes all the
    // same. Why the note could not be changed; nothing when it was.
    std::optional<std::string> noteEnding();

private:
    ReceiverLock(platform::files::UniqueFd fd, std::string note, std::optional<std::string> noteProblem)
        : fd_(std::move(fd)), note_(std::move(note)), noteProblem_(std::move(noteProblem)) {}
    platform::files::UniqueFd fd_;
    // The note written, its holder's line.
    std::string note_;
    std::optional<std::string> noteProblem_;
};

}  // namespace platform::receiver_lock
