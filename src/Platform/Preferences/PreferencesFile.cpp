/*
 * Keeps a map of preference values in step with one JSON file that several processes may write.
 * Reads go through reloadIfChanged(), which compares the file's stamp with the one last seen and
 * decodes the file again when they differ. A change runs from change() through changeLocked() to
 * writeValues(): it takes the lock file, reads again, edits copies of the maps, and replaces the
 * file by rename. One mutex guards the cached values, the stamp, the error state and the held log
 * lines. Methods that call out to a log or to change handlers release that mutex first, because it
 * is not recursive.
 */
#include "Platform/Preferences/PreferencesFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include "Platform/Files/UniqueFd.h"

namespace platform::preferences {

namespace {

using platform::files::UniqueFd;

// The step, the file or folder it worked on and the system's reason: the owner is told
// where to look ("lock /home/ann/.config/vesk-xt/preferences.json.lock: Permission denied"),
// and, with the file's folder and the error number, what to fix.
PreferencesResult writeFailed(std::string_view step, const std::filesystem::path& where, int error,
                              const std::filesystem::path& file) {
    // The error number comes in as an argument because building these strings may itself change
    // errno; callers with more work to do first copy it beforehand.
    return std::unexpected(
        PreferencesError{PreferencesError::Kind::writeFailed,
                         std::string(step) + " " + where.string() + ": " + ::strerror(error),
                         file.parent_path().string(), error});
}

// Folds seconds and nanoseconds into one number, so two changes within the same second still
// compare as different: 2 s and 5 ns become 2'000'000'005.
std::int64_t nanos(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Creates every missing folder of path, each private to this user as the
// base-directory rules ask for the configuration home. On failure errno says why and,
// where something other than a folder holds a name of the path, inTheWay is that name
// and errno ENOTDIR.
bool makeFolders(const std::filesystem::path& path, std::filesystem::path& inTheWay) {
    // Grows one name at a time: for /home/ann/.config it tries /, /home, /home/ann and then
    // /home/ann/.config. Folders that already exist keep the mode they have.
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // The umask cuts down the mode given to mkdir: with a umask of 0200 the folder would
            // come out as 0500, and nothing could be created in it.
            if (::chmod(partial.c_str(), 0700) != 0) {
                return false;
            }
        } else if (errno != EEXIST) {
            return false;
        } else if (struct stat found{}; ::stat(partial.c_str(), &found) == 0 && !S_ISDIR(found.st_mode)) {
            // stat follows links, so a link to a folder passes. It succeeded here, so errno still
            // holds EEXIST from mkdir and has to be replaced.
            inTheWay = partial;
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

// Flushes the folder's own entry list, which is what makes a finished rename last through a power
// loss. Failures are ignored, since the rename has already taken effect by then.
void syncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// The keys whose values differ between two maps, in order.
void addChangedKeys(const ValueMap& before, const ValueMap& after, std::vector<std::string>& out) {
    // From {a: 1, b: 2} to {b: 3, c: 4} this gives a, b, c: a is gone, b differs and c is new. The
    // set keeps the keys sorted across both loops. The result is appended to out, so keys from
    // earlier reloads stay there.
    std::set<std::string, std::less<>> keys;
    for (const auto& [key, value] : before) {
        const auto match = after.find(key);
        if (match == after.end() || !(match->second == value)) {
            keys.insert(key);
        }
    }
    for (const auto& [key, value] : after) {
        if (!before.contains(key)) {
            keys.insert(key);
        }
    }
    out.insert(out.end(), keys.begin(), keys.end());
}

}  // namespace

// An empty function would throw when called, so it is swapped for the system's write here and
// writeValues() can call write_ without a check.
PreferencesFile::PreferencesFile(std::filesystem::path file, WriteFunction write)
    : file_(std::move(file)), write_(write ? std::move(write) : WriteFunction(::write)) {}

std::optional<std::filesystem::path> PreferencesFile::defaultFile(const Lookup& environment) {
    std::filesystem::path configHome;
    // The empty check has to come before front(), which is undefined on an empty string. A
    // relative value is passed over, as it would make the file depend on the current folder.
    if (const auto xdg = environment("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        configHome = *xdg;
    } else if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
        configHome = std::filesystem::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return configHome / "vesk-xt" / "preferences.json";
}

// A failed stat gives the default stamp, the same one reloadIfChanged() keeps for a missing file,
// so a file that stays absent is not taken for a change on each call.
PreferencesFile::Stamp PreferencesFile::stampNow() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        return {};
    }
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            nanos(info.st_mtim),
            nanos(info.st_ctim),
            S_ISREG(info.st_mode)};
}

// Leaves values_, unread_ and stamp_ alone, so readers go on with what was last read. heldBack_ is
// set only while no read has ever succeeded, and nothing clears it; unreadableNow_ goes away with
// the next good read.
void PreferencesFile::cannotRead(int error) {
    const std::string reason = file_.string() + ": " + ::strerror(error);
    damage_ = "unreadable: " + std::string(::strerror(error));
    unreadableNow_ = reason;
    if (!loaded_ && !heldBack_) {
        heldBack_ = reason;
    }
}

// Must be called with mutex_ held. A missing file counts as a successful read of no values, so
// deleting the file reports each key it held as changed.
void PreferencesFile::reloadIfChanged() {
    // While the file is unreadable the stamp is no guide, since a read error can pass without
    // changing the file's size or times; the read is then tried again on each call.
    if (loaded_ && !unreadableNow_ && stampNow() == stamp_) {
        return;
    }
    // O_NONBLOCK keeps the open from hanging when a FIFO stands in the file's place, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    ValueMap values;
    PreferencesDocument::RawMembers unread;
    Stamp stamp;
    std::optional<std::string> damage;
    if (!fd) {
        if (errno != ENOENT && errno != ENOTDIR) {
            // Unreadable for now: keep what was read before and try again next time.
            cannotRead(errno);
            return;
        }
    } else {
        struct stat info {};
        // Taken from the open descriptor, not the path, so the stamp belongs to the very file read
        // below even if another process renames a new one into place meanwhile.
        if (::fstat(fd.get(), &info) != 0) {
            cannotRead(errno);
            return;
        }
        stamp = {true,
                 info.st_dev,
                 info.st_ino,
                 info.st_size,
                 nanos(info.st_mtim),
                 nanos(info.st_ctim),
                 S_ISREG(info.st_mode)};
        if (!S_ISREG(info.st_mode)) {
            damage = "not a regular file";
        } else if (static_cast<std::uint64_t>(info.st_size) > PreferenceLimits::maxFileBytes) {
            damage = "the file is larger than " + std::to_string(PreferenceLimits::maxFileBytes) + " bytes";
        } else {
            // The spare byte lets the loop meet the end of the file: for 10 bytes the buffer is
            // 11, the first read may fill 10 and the next returns 0. A file that grows meanwhile
            // stops at 11 bytes, so the loop stays bounded.
            std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
            std::size_t filled = 0;
            while (filled < text.size()) {
                const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    cannotRead(errno);
                    return;
                }
                if (got == 0) {
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
            text.resize(filled);
            auto decoded = PreferencesDocument::decode(text);
            if (decoded) {
                values = std::move(decoded->values);
                unread = std::move(decoded->unread);
            } else {
                damage = decoded.error();
            }
        }
    }
    // The first read is where the values come from, not a change.
    if (loaded_) {
        // Must run before values_ is overwritten below. Only differences found by reading the file
        // arrive here; changeLocked() stores its own new values directly, so they are not queued
        // as notices.
        addChangedKeys(values_, values, notices_.pending());
    }
    loaded_ = true;
    unreadableNow_.reset();
    values_ = std::move(values);
    unread_ = std::move(unread);
    stamp_ = stamp;
    damagedContent_ = damage.has_value();
    damage_ = std::move(damage);
}

// Needs mutex_ held. The first read's failure wins over the present state, so changes stay refused
// even after the file becomes readable again.
std::optional<std::string> PreferencesFile::unreadableLocked() const {
    return heldBack_ ? heldBack_ : unreadableNow_;
}

std::optional<std::string> PreferencesFile::unreadable() {
    const std::lock_guard lock(mutex_);
    reloadIfChanged();
    return unreadableLocked();
}

// The swap empties heldNotes_ under the lock, so each held line is delivered once. The lines go
// out after the lock is released, which lets the log function call back into this object.
void PreferencesFile::setLog(Log log) {
    std::vector<std::string> held;
    {
        const std::lock_guard lock(mutex_);
        log_ = log;
        if (log_) {
            held.swap(heldNotes_);
        }
    }
    for (const std::string& note : held) {
        log(note);
    }
}

std::filesystem::path PreferencesFile::damagedName(const std::filesystem::path& file,
                                                   std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    struct tm utc {};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    std::filesystem::path aside = file;
    // += joins the text straight onto the file name, where /= would have made it a new path part.
    // The time takes 15 characters for a four-digit year, well within the buffer.
    aside += std::string(".damaged-") + stamp;
    return aside;
}

std::optional<std::string> PreferencesFile::damage() {
    const std::lock_guard lock(mutex_);
    reloadIfChanged();
    return damage_;
}

std::optional<Value> PreferencesFile::value(std::string_view key) {
    const std::lock_guard lock(mutex_);
    reloadIfChanged();
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Key and value are checked before the lock is taken or the file looked at, so a refused call
// leaves no trace on disk.
PreferencesResult PreferencesFile::set(std::string_view key, Value value) {
    if (auto checked = checkKey(key); !checked) {
        return checked;
    }
    if (auto checked = checkValue(value); !checked) {
        return checked;
    }
    return change(key, std::move(value));
}

PreferencesResult PreferencesFile::remove(std::string_view key) {
    if (auto checked = checkKey(key); !checked) {
        return checked;
    }
    return change(key, std::nullopt);
}

// An empty value means remove the key. The notes are passed on whatever the result, so a damaged
// file that was moved aside is reported even when the write after it failed.
PreferencesResult PreferencesFile::change(std::string_view key, std::optional<Value> value) {
    std::vector<std::string> notes;
    Log log;
    PreferencesResult result;
    {
        const std::lock_guard lock(mutex_);
        result = changeLocked(key, std::move(value), notes);
        if (log_) {
            log = log_;
        } else {
            // Written before anyone gave a log (an early write at launch): the
            // lines wait for the log, held under the same lock as the write, so
            // that a log given at any moment gets them and a file moved aside
            // is always told of.
            for (std::string& note : notes) {
                // Once maxHeldNotes lines are waiting, later ones are dropped, which bounds the
                // memory used if no log is ever set.
                if (heldNotes_.size() < maxHeldNotes) {
                    heldNotes_.push_back(std::move(note));
                }
            }
            notes.clear();
        }
    }
    // With no log the notes were cleared above, so the empty log function is never called here.
    for (const std::string& note : notes) {
        log(note);
    }
    return result;
}

PreferencesResult PreferencesFile::changeLocked(std::string_view key, std::optional<Value> value,
                                                std::vector<std::string>& notes) {
    // Nothing is made or written beside a file that cannot be read.
    reloadIfChanged();
    if (auto reason = unreadableLocked()) {
        return std::unexpected(PreferencesError{PreferencesError::Kind::unreadable, *reason, {}, 0});
    }
    const std::filesystem::path folder = file_.parent_path();
    // A bare file name has an empty parent path and lives in the current folder, so there is
    // nothing to create.
    if (std::filesystem::path inTheWay; !folder.empty() && !makeFolders(folder, inTheWay)) {
        const int error = errno;
        if (inTheWay.empty()) {
            return writeFailed("create folder", folder, error, file_);
        }
        auto failed = writeFailed("create folder", inTheWay, error, file_);
        // Points the owner at the name that blocks the way: if /home/ann/.config is a plain file,
        // that path is reported instead of the deeper folder that could not be made.
        failed.error().folder = inTheWay.string();
        return failed;
    }
    // Other processes write under the same lock, so the file read below stays
    // the latest until the rename.
    std::filesystem::path lockPath = file_;
    // The lock sits on a file of its own because each write replaces the preferences file by
    // rename; a lock on that file would stay with the old inode and not keep out the next writer.
    lockPath += ".lock";
    const UniqueFd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lockFd) {
        return writeFailed("lock", lockPath, errno, file_);
    }
    while (::flock(lockFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return writeFailed("lock", lockPath, errno, file_);
        }
    }
    // Another process may have written while this one waited for the lock. If it added b to {a},
    // setting c from the earlier copy would drop b.
    reloadIfChanged();
    if (auto reason = unreadableLocked()) {
        return std::unexpected(PreferencesError{PreferencesError::Kind::unreadable, *reason, {}, 0});
    }
    // Edits are made on copies, so a failed write leaves the cached values as they were, still
    // matching stamp_.
    ValueMap values = values_;
    PreferencesDocument::RawMembers unread = unread_;
    const std::string name(key);
    // A key the program could not read may be set or removed like any other. Its raw text has to
    // go, or the key would be written twice.
    const bool wasUnread = unread.erase(name) != 0;
    if (value) {
        const auto found = values.find(name);
        // Setting an equal value leaves the file untouched, so other processes see no new stamp
        // and have nothing to re-read.
        if (found != values.end() && found->second == *value && !damage_) {
            return {};
        }
        values.insert_or_assign(name, std::move(*value));
    } else if (values.erase(name) == 0 && !wasUnread && !damage_) {
        return {};
    }
    if (auto written = writeValues(values, unread, notes); !written) {
        return written;
    }
    // The cache takes the new state only after the rename. The stamp is read while the lock file
    // is still held, so the next check does not take this write for someone else's.
    // damagedContent_ must be cleared, or the next write would move this good file aside.
    values_ = std::move(values);
    unread_ = std::move(unread);
    stamp_ = stampNow();
    damage_.reset();
    damagedContent_ = false;
    return {};
}

// Expects mutex_ and the file lock to be held and stamp_ to be fresh from reloadIfChanged(), since
// both decide whether the old file is refused, moved aside or simply replaced.
PreferencesResult PreferencesFile::writeValues(const ValueMap& values,
                                               const PreferencesDocument::RawMembers& unread,
                                               std::vector<std::string>& notes) {
    const std::string text = PreferencesDocument::encode(values, unread);
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    if (stamp_.exists && !stamp_.regular) {
        // A folder or a device is nothing this program wrote: leave it be.
        return std::unexpected(PreferencesError{PreferencesError::Kind::writeFailed,
                                                "replace: " + file_.string() + " is not a file",
                                                file_.parent_path().string(), EISDIR});
    }
    if (damagedContent_ && stamp_.exists) {
        // Each damaged file keeps a name of its own; two in one second get a number.
        const std::filesystem::path stamped = damagedName(file_, std::chrono::system_clock::now());
        std::filesystem::path aside = stamped;
        struct stat existing {};
        // lstat also counts a dangling link as a taken name. Each try starts again from stamped,
        // giving X, X-2, X-3 and not X-2-3.
        for (int n = 2; ::lstat(aside.c_str(), &existing) == 0; ++n) {
            aside = stamped;
            aside += "-" + std::to_string(n);
        }
        if (::rename(file_.c_str(), aside.c_str()) != 0) {
            return writeFailed("keep damaged file", file_, errno, file_);
        }
        notes.push_back("preferences: " + file_.string() + " was not a preferences file (" +
                        damage_.value_or("damaged") + "); moved it to " + aside.string() +
                        " and started afresh");
    }
    // The temporary file shares the target's folder because rename is atomic only within one file
    // system. mkostemp fills in the XXXXXX inside this string, so later steps use the real name.
    std::string temporary = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
    const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        // The new file is made in the folder, beside the one it replaces.
        return writeFailed("create a file in", folder, errno, file_);
    }
    const auto fail = [&](std::string_view step) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return writeFailed(step, file_, error, file_);
    };
    std::size_t done = 0;
    // A write may take fewer bytes than asked: of 1000 bytes the first call may store 600, and the
    // next starts at 600 with 400 left. A result of 0 counts as an error, as the loop would
    // otherwise spin forever.
    while (done < text.size()) {
        const ssize_t wrote = write_(fd.get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = EIO;
            }
            return fail("write");
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fchmod(fd.get(), 0600) != 0) {
        return fail("chmod");
    }
    // The bytes must reach the disk before the rename, or a crash could leave the real name on an
    // empty or partial file.
    if (::fsync(fd.get()) != 0) {
        return fail("sync");
    }
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        return fail("rename");
    }
    syncFolder(folder);
    return {};
}

// Also hands over the changes that value(), set() and other calls came across since the last
// refresh. Delivery happens after the lock is released, so a handler may read or write
// preferences.
std::vector<std::string> PreferencesFile::refresh() {
    ChangeNotices::Notice notice;
    {
        const std::lock_guard lock(mutex_);
        reloadIfChanged();
        notice = notices_.take();
    }
    return notice.deliver();
}

std::uint64_t PreferencesFile::observe(ChangeHandler handler) {
    const std::lock_guard lock(mutex_);
    return notices_.observe(std::move(handler));
}

void PreferencesFile::unobserve(std::uint64_t token) {
    const std::lock_guard lock(mutex_);
    notices_.unobserve(token);
}

}  // namespace platform::preferences
