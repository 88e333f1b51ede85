#include "Platform/ReceiverLock/ReceiverLock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Platform/KeyStore/FileKeyStore.h"

namespace platform::receiver_lock {

namespace {

std::string noteOf(std::string_view holder) {
    return std::string(holder) + "\n";
}

// The line an ending holder adds under its name.
constexpr std::string_view endingLine = "ending\n";

// Opens the lock file; a missing one is made with the note already in it (a
// whole file put in place by link), so nobody ever reads an empty note.
std::expected<platform::files::UniqueFd, std::string> openLockFile(const std::filesystem::path& path,
                                                                   std::string_view holder) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    platform::files::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd || errno != ENOENT) {
        if (!fd) {
            return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
        }
        return fd;
    }
    std::string temporary = path.string() + ".XXXXXX";
    platform::files::UniqueFd made(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!made) {
        return std::unexpected("cannot make " + path.string() + ": " + std::strerror(errno));
    }
    const std::string note = noteOf(holder);
    const bool written = ::fchmod(made.get(), 0600) == 0 &&
                         ::write(made.get(), note.data(), note.size()) == static_cast<ssize_t>(note.size());
    // Another launch may have put its own file in place meanwhile: that one is used.
    const bool linked = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!linked) {
        return std::unexpected("cannot make " + path.string() + ": " +
                               std::strerror(written ? linkError : errno));
    }
    fd = platform::files::UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    return fd;
}

struct Holder {
    std::string name;
    bool ending = false;
};

// The holder the note names: a known one, else "another receiver". A note
// read while its holder writes it over may come out cut or mixed for a moment
// (a read is not atomic with a write): such a note is read again shortly.
// An ending holder only adds a line under its name, which stays whole.
Holder readHolder(int fd) {
    constexpr int reads = 20;
    for (int attempt = 1;; ++attempt) {
        std::array<char, 64> buffer{};
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), 0);
        const std::string_view note(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        const auto firstEnd = note.find('\n');
        const std::string_view first = note.substr(0, firstEnd);
        const bool ending = firstEnd != std::string_view::npos && note.substr(firstEnd + 1) == endingLine;
        for (const std::string_view known :
             {ReceiverLock::applicationHolder, ReceiverLock::receiveHolder, ReceiverLock::forgetHolder}) {
            if (first == known) {
                return Holder{std::string(known), ending};
            }
        }
        if (attempt == reads) {
            return Holder{"another receiver", false};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::optional<std::filesystem::path> ReceiverLock::defaultPath() {
    const auto folder = platform::keystore::FileKeyStore::defaultFolder(
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = ::secure_getenv(std::string(name).c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        });
    if (!folder) {
        return std::nullopt;
    }
    return folder->parent_path() / "receiver.lock";
}

std::expected<ReceiverLock, LockRefusal> ReceiverLock::acquire(const std::filesystem::path& path,
                                                               std::string_view holder) {
    auto fd = openLockFile(path, holder);
    if (!fd) {
        return std::unexpected(LockRefusal{std::nullopt, fd.error(), false});
    }
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            auto held = readHolder(fd->get());
            return std::unexpected(
                LockRefusal{std::move(held.name), "another receiver holds " + path.string(), held.ending});
        }
        return std::unexpected(
            LockRefusal{std::nullopt, "cannot lock " + path.string() + ": " + std::strerror(errno), false});
    }
    // Over the old note, then cut to the new one: a reader finds one or the
    // other in the first line, never nothing.
    const std::string note = noteOf(holder);
    const ssize_t wrote = ::pwrite(fd->get(), note.data(), note.size(), 0);
    if (wrote == static_cast<ssize_t>(note.size())) {
        // The first line is this holder's whether or not the rest goes.
        [[maybe_unused]] const int cut = ::ftruncate(fd->get(), static_cast<off_t>(note.size()));
        return ReceiverLock(std::move(*fd), note, std::nullopt);
    }
    // The old note (or a mix of both) would name someone who no longer holds
    // the lock: an empty note is read as "another receiver" instead.
    const int writeError = wrote < 0 ? errno : EIO;
    std::string problem = "could not write the note naming " + std::string(holder) + " into " +
                          path.string() + " (" + std::strerror(writeError) + ")";
    if (::ftruncate(fd->get(), 0) == 0) {
        problem += "; whoever finds the lock held is told that another receiver holds it";
    } else {
        problem += "; nor cut the earlier note (" + std::string(std::strerror(errno)) +
                   "), so whoever finds the lock held may be told that the earlier holder holds it";
    }
    return ReceiverLock(std::move(*fd), "", std::move(problem));
}

std::optional<std::string> ReceiverLock::noteEnding() {
    if (note_.empty()) {
        return "the note naming this holder was not written, so it cannot say that it is ending";
    }
    const std::string note = note_ + std::string(endingLine);
    const ssize_t wrote = ::pwrite(fd_.get(), note.data(), note.size(), 0);
    if (wrote != static_cast<ssize_t>(note.size())) {
        return std::string("could not note that this holder is ending (") +
               std::strerror(wrote < 0 ? errno : EIO) + ")";
    }
    return std::nullopt;
}

}  // namespace platform::receiver_lock
