/*
 * Keeps recordings on disk as one file of JSON lines per day, within a limit on total size and
 * age. append() picks the day's file and gathers lines in buffer_; tick() flushes and syncs at
 * intervals, and close() ends a day. open() works out how the previous recording ended, mends a
 * line that was cut off and puts a file line ahead of the buffered ones. maintain() removes old
 * days but spares the current one. Failures are not thrown: they are counted in writeErrors_,
 * lines that are lost in droppedLines_, and a file that could not be opened is tried again later.
 */
#include "MorvitDeepRecording/DeepRecordingStore.h"

#include <date/date.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

namespace morvit_deep_recording {
namespace {

using platform::files::UniqueFd;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Fails if the last part of the path is a symbolic link or not a folder. Callers then work
// relative to the descriptor, so a folder swapped under the same path does not redirect those
// calls.
UniqueFd openFolder(const std::filesystem::path& directory) {
    return UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in the folder, or none when it cannot be read.
std::optional<std::vector<std::string>> folderNames(int folder) {
    // closedir() also closes the descriptor given to fdopendir(), so a copy is handed over and the
    // caller keeps its own. The copy shares its read position with the original, hence the rewind;
    // without it the second listing in deleteAll() would start at the end.
    const int copy = ::dup(folder);
    if (copy < 0) {
        return std::nullopt;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        ::close(copy);
        return std::nullopt;
    }
    ::rewinddir(dir.get());
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

bool isRegularFile(int folder, const std::string& name, std::int64_t* size = nullptr) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (size != nullptr) {
            *size = 0;
        }
        // An entry that cannot be inspected still counts as a file, with size 0; only one that has
        // vanished meanwhile does not.
        return errno != ENOENT;
    }
    if (size != nullptr) {
        *size = static_cast<std::int64_t>(info.st_size);
    }
    return S_ISREG(info.st_mode);
}

// Repeats partial writes until all bytes are out. On failure written tells how far it got, which
// flush() needs to find the last whole line, and errno holds the cause.
bool writeAll(int fd, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // A write that makes no progress sets no errno, so one is supplied for the error
            // message; returning also prevents an endless loop.
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads at most the last 64 KiB of an open file of the given length.
std::optional<std::string> readTail(int fd, std::int64_t length) {
    // A file of 100,000 bytes is read from offset 34,464. The first line of the tail may then be
    // cut, which does not matter to a caller that looks at the last one.
    const std::int64_t start = length > static_cast<std::int64_t>(DeepRecordingStore::tailBytes)
                                   ? length - static_cast<std::int64_t>(DeepRecordingStore::tailBytes)
                                   : 0;
    std::string tail(static_cast<std::size_t>(length - start), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(start) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Reaching the end early means the file is shorter than the given length. The result is
        // the whole tail or none, never a part.
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return tail;
}

// Fills with zeros on the left: 7 at width 2 becomes 07. Longer numbers are not cut.
void appendPadded(std::string& out, long long value, int width) {
    const std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) {
        out.push_back('0');
    }
    out += digits;
}

}  // namespace

DeepRecordingStore::DeepRecordingStore(std::filesystem::path directory, std::int64_t capBytes)
    : directory_(std::move(directory)), capBytes_(std::max<std::int64_t>(capBytes, 1)) {}

// Lines still in buffer_ are written only by flush() or close(), so close() must come first if
// they are to be kept.
DeepRecordingStore::~DeepRecordingStore() = default;

std::string DeepRecordingStore::fileName(std::string_view day) {
    return "deep-" + std::string(day) + ".jsonl";
}

bool DeepRecordingStore::isDayFile(std::string_view name) {
    // 21 is the 5 characters of the prefix, 10 of the date and 6 of the suffix, so the substring
    // below is always the full date.
    if (name.size() != 21 || !name.starts_with("deep-") || !name.ends_with(".jsonl")) {
        return false;
    }
    // Checks the shape, not the calendar: 2024-13-99 passes. The fixed width is what makes sorting
    // by name the same as sorting by date.
    const std::string_view middle = name.substr(5, 10);
    for (std::size_t i = 0; i < middle.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? middle[i] != '-' : (middle[i] < '0' || middle[i] > '9')) {
            return false;
        }
    }
    return true;
}

std::filesystem::path DeepRecordingStore::folder(const std::filesystem::path& base) {
    return base / "vesk-xt" / "recordings";
}

std::optional<std::string> DeepRecordingStore::retentionCutoff(std::string_view day) {
    std::vector<long long> numbers;
    std::size_t start = 0;
    while (start <= day.size()) {
        const std::size_t end = std::min(day.find('-', start), day.size());
        const std::string_view piece = day.substr(start, end - start);
        long long value = 0;
        const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // A piece counts only if it is a number from end to end; other pieces are skipped, and the
        // count of three is checked afterwards.
        if (!piece.empty() && result.ec == std::errc() && result.ptr == piece.data() + piece.size()) {
            numbers.push_back(value);
        }
        start = end + 1;
    }
    // The ranges are checked before the conversion, because the date types are narrower than long
    // long and an oversized number could turn into a valid one. The ok() test that follows catches
    // days the month lacks, such as 30 February.
    if (numbers.size() != 3 || numbers[0] < -32767 || numbers[0] > 32767 || numbers[1] < 1 || numbers[1] > 12 ||
        numbers[2] < 1 || numbers[2] > 31) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year(static_cast<int>(numbers[0])),
                                   date::month(static_cast<unsigned>(numbers[1])),
                                   date::day(static_cast<unsigned>(numbers[2]))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    // The subtraction runs on a plain count of days, so month ends, year ends and leap days need
    // no special care.
    const date::year_month_day cutoff{date::sys_days(ymd) - date::days(retentionDays)};
    std::string out;
    appendPadded(out, static_cast<int>(cutoff.year()), 4);
    out.push_back('-');
    appendPadded(out, static_cast<unsigned>(cutoff.month()), 2);
    out.push_back('-');
    appendPadded(out, static_cast<unsigned>(cutoff.day()), 2);
    return out;
}

std::optional<std::string> DeepRecordingStore::lastLineType(std::string_view tail, bool complete) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < tail.size()) {
        const std::size_t end = std::min(tail.find('\n', start), tail.size());
        if (end > start) {
            pieces.push_back(tail.substr(start, end - start));
        }
        start = end + 1;
    }
    if (!complete && !pieces.empty()) {
        // Without a closing newline the last piece is a line cut off part-way, so the one before
        // it is judged instead.
        pieces.pop_back();
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value and so none. The same
    // happens to a last line longer than the tail, whose beginning is missing.
    const auto parsed = nlohmann::json::parse(pieces.back(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    const auto type = parsed.find("type");
    if (type == parsed.end() || !type->is_string()) {
        return std::nullopt;
    }
    return type->get<std::string>();
}

std::vector<DeepRecordingStore::DayFile> DeepRecordingStore::dayFiles() const {
    std::vector<DayFile> files;
    const UniqueFd folderFd = openFolder(directory_);
    if (!folderFd) {
        return files;
    }
    const auto names = folderNames(folderFd.get());
    if (!names) {
        return files;
    }
    for (const std::string& name : *names) {
        std::int64_t size = 0;
        if (isDayFile(name) && isRegularFile(folderFd.get(), name, &size)) {
            files.push_back(DayFile{.name = name, .size = size});
        }
    }
    // Callers rely on this order: maintain() removes from the front, the oldest day, and open()
    // looks for the nearest earlier day.
    std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) { return a.name < b.name; });
    return files;
}

bool DeepRecordingStore::endsWithStop(const std::string& name) const {
    const UniqueFd fd(::open((directory_ / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        return false;
    }
    const auto tail = readTail(fd.get(), static_cast<std::int64_t>(info.st_size));
    // A last line without its newline was not finished, so it does not count as a stop whatever it
    // contains.
    if (!tail || tail->empty() || tail->back() != '\n') {
        return false;
    }
    return lastLineType(*tail, true) == "stop";
}

void DeepRecordingStore::fail(const std::string& what, int error) {
    ++writeErrors_;
    lastError_ = what + ": " + std::strerror(error);
}

void DeepRecordingStore::failOpen(const std::string& what) {
    // Saved first, because closing the file may overwrite errno before the message is built.
    const int error = errno;
    file_.reset();
    fail(what, error);
}

void DeepRecordingStore::open(const std::string& day) {
    std::error_code error;
    std::filesystem::create_directories(directory_.parent_path(), error);
    // The last folder is made separately from those above it so that it gets mode 0700 from the
    // start. One that already exists is fine and has its mode set below.
    if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) {
        // The folder above failing (a read-only state folder) is the cause to name.
        if (error) {
            file_.reset();
            fail("cannot create " + directory_.parent_path().string(), error.value());
        } else {
            failOpen("cannot create " + directory_.string());
        }
        return;
    }
    const UniqueFd folderFd = openFolder(directory_);
    if (!folderFd) {
        // Missing, not a folder, or a symbolic link: nothing is written through it.
        failOpen("cannot open " + directory_.string());
        return;
    }
    (void)::fchmod(folderFd.get(), 0700);

    const std::string name = fileName(day);
    struct stat info {};
    if (::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing file is created with mode 0600, closed again and then opened below like an
        // existing one, so both cases go through the same checks.
        const UniqueFd created(
            ::openat(folderFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created) {
            fail("cannot create " + (directory_ / name).string(), errno);
            return;
        }
    }
    UniqueFd fd(::openat(folderFd.get(), name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || ::fchmod(fd.get(), 0600) != 0) {
        // Opening something that is not a regular file can succeed and leave errno without a
        // cause, so one is set for the message.
        if (fd && !S_ISREG(info.st_mode)) {
            errno = EINVAL;
        }
        failOpen("cannot open " + (directory_ / name).string());
        return;
    }
    file_ = std::move(fd);

    Opened record{.day = day};
    const off_t end = ::lseek(file_.get(), 0, SEEK_END);
    if (end < 0) {
        failOpen("cannot read " + (directory_ / name).string());
        return;
    }
    record.existingBytes = static_cast<std::int64_t>(end);
    // An empty file says nothing about how the last recording ended, so the nearest earlier day is
    // asked. A file with content answers for itself through its own last line.
    if (record.existingBytes == 0) {
        const auto files = dayFiles();
        const DayFile* before = nullptr;
        for (const DayFile& file : files) {
            // The list is in date order, so the last match is the closest day before this one.
            if (file.name < name) {
                before = &file;
            }
        }
        if (before != nullptr) {
            // Cuts 5 characters in front and 6 behind: deep-2024-05-01.jsonl gives 2024-05-01.
            record.previousDay = before->name.substr(5, before->name.size() - 11);
            record.previous = endsWithStop(before->name) ? "clean" : "unclean";
        }
    } else {
        const auto tail = readTail(file_.get(), record.existingBytes);
        if (!tail) {
            failOpen("cannot read " + (directory_ / name).string());
            return;
        }
        const bool complete = !tail->empty() && tail->back() == '\n';
        // The newline closes the cut-off line. Without it the next line would be glued to the
        // remains and both would be unreadable.
        if (!complete) {
            std::size_t written = 0;
            if (!writeAll(file_.get(), "\n", 1, written)) {
                failOpen("cannot write " + (directory_ / name).string());
                return;
            }
            record.repaired = true;
        }
        record.previous = lastLineType(*tail, complete) == "stop" ? "clean" : "unclean";
    }
    // Measured again because the repair may have added a byte. fileBytes_ must match the real
    // length, since flush() cuts the file back to an offset based on it.
    const off_t length = ::lseek(file_.get(), 0, SEEK_END);
    if (length < 0) {
        failOpen("cannot read " + (directory_ / name).string());
        return;
    }
    fileBytes_ = static_cast<std::int64_t>(length);
    opened_ = record;
    // There is no monotonic time at hand here, so the check is run now and the next append() runs
    // it once more to start the interval.
    lastCapCheck_.reset();
    maintain();

    std::string fileLine = R"({"type":"file","day":")" + record.day + R"(","existingBytes":)" +
                           std::to_string(record.existingBytes) + R"(,"previous":")" + record.previous +
                           R"(","repaired":)" + (record.repaired ? "true" : "false");
    if (record.previousDay) {
        fileLine += R"(,"previousDay":")" + *record.previousDay + "\"";
    }
    fileLine += "}\n";
    // Placed in front because lines may have gathered in the buffer while the file could not be
    // opened; they then follow the file line that introduces them.
    buffer_.insert(0, fileLine);
    ++bufferedLines_;
}

void DeepRecordingStore::maintain() {
    auto files = dayFiles();
    const UniqueFd folderFd = openFolder(directory_);
    if (!folderFd) {
        return;
    }
    const std::string current = day_ ? fileName(*day_) : std::string();
    const auto remove = [&](const DayFile& file) {
        if (::unlinkat(folderFd.get(), file.name.c_str(), 0) != 0) {
            fail("cannot remove " + (directory_ / file.name).string(), errno);
            return false;
        }
        return true;
    };
    if (day_) {
        if (const auto cutoff = retentionCutoff(*day_)) {
            const std::string cutoffName = fileName(*cutoff);
            std::erase_if(files, [&](const DayFile& file) {
                // The removal comes last in the condition, so it is tried only for expired files
                // other than the current one. A file that could not be removed stays in the list
                // and still counts towards the total.
                return file.name < cutoffName && file.name != current && remove(file);
            });
        }
    }
    // The buffer counts as well, as its bytes are about to reach the disk.
    std::int64_t total = static_cast<std::int64_t>(buffer_.size());
    for (const DayFile& file : files) {
        total += file.size;
    }
    // Removes the oldest days until the total fits. With a cap of 100, a buffer of 10 and files of
    // 40, 50 and 30, the total is 130; dropping the first gives 90 and ends the loop.
    for (const DayFile& file : files) {
        if (total <= capBytes_) {
            break;
        }
        if (file.name == current) {
            continue;
        }
        if (remove(file)) {
            total -= file.size;
        }
    }
}

void DeepRecordingStore::append(std::string_view day, std::string_view line, std::uint64_t mono) {
    // close() must run before day_ changes, so that buffered lines still go to the file of the day
    // they belong to.
    if (!day_ || *day_ != day) {
        close();
        day_ = std::string(day);
        open(*day_);
    }
    // A time lower than the last one counts as due; otherwise the unsigned difference would wrap
    // or the check might wait on a clock that started over.
    if (file_ && (!lastCapCheck_ || mono < *lastCapCheck_ || mono - *lastCapCheck_ >= capCheckEveryNanos)) {
        lastCapCheck_ = mono;
        maintain();
    }
    const std::size_t size = line.size() + 1;
    if (!file_) {
        // Without a file, lines wait in the buffer up to its limit, and after that new ones are
        // dropped and counted. The tick() below is what tries to open the file again.
        if (buffer_.size() + size <= maxBufferBytes) {
            buffer_.append(line).push_back('\n');
            ++bufferedLines_;
        } else {
            ++droppedLines_;
        }
        tick(mono);
        return;
    }
    // maintain() frees space from other days only, so the current file needs its own check. The
    // buffer and the newline are included, as both will end up in the file.
    if (fileBytes_ + static_cast<std::int64_t>(buffer_.size() + size) > capBytes_) {
        ++droppedLines_;
        // The full line is written once per opened day and flushed at once, even though it may
        // take the file slightly past the cap.
        if (!full_) {
            full_ = true;
            buffer_ += R"({"type":"full","capBytes":)" + std::to_string(capBytes_) + "}\n";
            ++bufferedLines_;
            flush();
        }
        return;
    }
    buffer_.append(line).push_back('\n');
    ++bufferedLines_;
    if (buffer_.size() >= maxBufferBytes) {
        flush();
    }
    tick(mono);
}

void DeepRecordingStore::tick(std::uint64_t mono) {
    if (!lastFlush_ || mono < *lastFlush_ || mono - *lastFlush_ >= flushEveryNanos) {
        // Noted before the attempt, so a file that cannot be opened is retried at the flush
        // interval and not for each line.
        lastFlush_ = mono;
        if (!file_ && day_) {
            open(*day_);
        }
        flush();
    }
    // Comes after the flush so that the bytes just written are covered by the sync.
    if (!lastSync_ || mono < *lastSync_ || mono - *lastSync_ >= syncEveryNanos) {
        lastSync_ = mono;
        if (file_) {
            (void)::fdatasync(file_.get());
        }
    }
}

void DeepRecordingStore::flush() {
    // With no file the buffer is kept, not cleared, so its lines can still be written once open()
    // succeeds.
    if (buffer_.empty() || !file_) {
        return;
    }
    std::size_t written = 0;
    const bool whole = writeAll(file_.get(), buffer_.data(), buffer_.size(), written);
    // Saved at once, because the truncation below may change errno before the error is reported.
    const int writeError = errno;
    if (whole) {
        fileBytes_ += static_cast<std::int64_t>(buffer_.size());
    } else {
        // Lines that reached the file whole stay; a line cut off part-way is
        // taken back out so the file never holds half a line, and every line
        // that did not reach the file whole is counted.
        const std::size_t lastBreak = written == 0 ? std::string::npos : buffer_.rfind('\n', written - 1);
        // If aaa and bbb, each with its newline, fill 8 bytes and 6 are written, the last break is
        // at 3 and 4 bytes are kept. The file is cut back to those 4, one line counts as kept and
        // one as dropped.
        const std::size_t kept = lastBreak == std::string::npos ? 0 : lastBreak + 1;
        const std::uint64_t keptLines =
            static_cast<std::uint64_t>(std::count(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(kept), '\n'));
        if (kept < written) {
            (void)::ftruncate(file_.get(), static_cast<off_t>(fileBytes_ + static_cast<std::int64_t>(kept)));
        }
        fileBytes_ += static_cast<std::int64_t>(kept);
        fail("cannot write " + (day_ ? (directory_ / fileName(*day_)).string() : directory_.string()), writeError);
        droppedLines_ += bufferedLines_ - keptLines;
        // Letting the file go makes the next due tick() open it afresh, which checks its ending
        // again and writes a new file line.
        file_.reset();
    }
    buffer_.clear();
    bufferedLines_ = 0;
}

void DeepRecordingStore::close() {
    flush();
    // Something is left only when there was no file to flush to. These lines belong to the day
    // being closed, so they are counted as dropped and not carried into the next file.
    if (!buffer_.empty()) {
        droppedLines_ += bufferedLines_;
        buffer_.clear();
        bufferedLines_ = 0;
    }
    if (file_) {
        (void)::fdatasync(file_.get());
        file_.reset();
    }
    day_.reset();
    // The next file gets its own full line if it reaches the cap too.
    full_ = false;
}

// Counts what is in the files; lines still in the buffer are not part of it.
std::int64_t DeepRecordingStore::diskBytes() const {
    std::int64_t total = 0;
    for (const DayFile& file : dayFiles()) {
        total += file.size;
    }
    return total;
}

// Removes day files only and returns how many could not be removed. A folder that cannot be opened
// or listed gives 0, as nothing was tried.
std::uint64_t DeepRecordingStore::deleteAll(const std::filesystem::path& directory) {
    const UniqueFd folderFd = openFolder(directory);
    if (!folderFd) {
        return 0;
    }
    const auto names = folderNames(folderFd.get());
    if (!names) {
        return 0;
    }
    std::uint64_t failures = 0;
    for (const std::string& name : *names) {
        if (isDayFile(name) && isRegularFile(folderFd.get(), name) &&
            ::unlinkat(folderFd.get(), name.c_str(), 0) != 0) {
            ++failures;
        }
    }
    const auto after = folderNames(folderFd.get());
    // The folder goes only if nothing is left in it, so files with other names keep it in place.
    if (after && after->empty()) {
        (void)::rmdir(directory.c_str());
    }
    return failures;
}

std::uint64_t DeepRecordingStore::deleteAll() {
    // Releases the open file and clears day_ before deleting. The next append() then opens from
    // scratch and makes the folder again if it is gone.
    close();
    const std::uint64_t failures = deleteAll(directory_);
    writeErrors_ += failures;
    return failures;
}

}  // namespace morvit_deep_recording
