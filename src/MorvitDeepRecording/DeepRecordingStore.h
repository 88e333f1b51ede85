#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Files/UniqueFd.h"

namespace morvit_deep_recording {

// Writes the recording's lines into one JSON-lines file per local day in the
// recordings folder, within a byte cap and a retention period. Used by one
// thread at a time; every file operation happens inside a call. Only names of
// the day-file pattern are ever listed, measured or deleted, and nothing is
// followed through a symbolic link: the folder and each day file are opened
// with O_NOFOLLOW, so nothing outside the folder is touched.
class DeepRecordingStore {
public:
    static constexpr std::int64_t defaultCapBytes = 524'288'000;
    static constexpr std::uint64_t flushEveryNanos = 2'000'000'000;
    static constexpr std::uint64_t syncEveryNanos = 30'000'000'000;
    static constexpr std::uint64_t capCheckEveryNanos = 60'000'000'000;
    static constexpr std::size_t maxBufferBytes = 4'194'304;
    static constexpr int retentionDays = 30;
    static constexpr std::size_t tailBytes = 65'536;

    struct Opened {
        std::string day;
        std::int64_t existingBytes = 0;
        std::string previous = "none";
        bool repaired = false;
        std::optional<std::string> previousDay = std::nullopt;
        bool operator==(const Opened&) const = default;
    };

    struct DayFile {
        std::string name;
        std::int64_t size = 0;
    };

    explicit DeepRecordingStore(std::filesystem::path directory, std::int64_t capBytes = defaultCapBytes);
    ~DeepRecordingStore();
    DeepRecordingStore(const DeepRecordingStore&) = delete;
    DeepRecordingStore& operator=(const DeepRecordingStore&) = delete;
    DeepRecordingStore(DeepRecordingStore&&) = default;
    DeepRecordingStore& operator=(DeepRecordingStore&&) = default;

    void append(std::string_view day, std::string_view line, std::uint64_t mono);
    void tick(std::uint64_t mono);
    void flush();
    void close();
    // The sizes of the day files in the folder: what is on disk. Lines still
    // waiting in memory (up to maxBufferBytes) are not counted, since a failed
    // write may yet lose them.
    std::int64_t diskBytes() const;
    std::uint64_t deleteAll();

    // The number of day files whose deletion failed.
    static std::uint64_t deleteAll(const std::filesystem::path& directory);
    static std::optional<std::string> retentionCutoff(std::string_view day);
    static std::string fileName(std::string_view day);
    static bool isDayFile(std::string_view name);
    // The recordings folder under a base folder ($XDG_STATE_HOME): vesk-xt/recordings.
    static std::filesystem::path folder(const std::filesystem::path& base);
    // The type of the last complete line of a file's tail, when it has one.
    static std::optional<std::string> lastLineType(std::string_view tail, bool complete);

    const std::filesystem::path& directory() const { return directory_; }
    std::int64_t capBytes() const { return capBytes_; }
    std::uint64_t droppedLines() const { return droppedLines_; }
    std::uint64_t writeErrors() const { return writeErrors_; }
    // What the last failed file operation was and why ("cannot create
    // /home/u/.local/state/vesk-xt: Read-only file system"); none before one failed.
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<Opened>& opened() const { return opened_; }
    const std::optional<std::string>& day() const { return day_; }
    bool isOpen() const { return file_.valid(); }
    bool isFull() const { return full_; }
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    void open(const std::string& day);
    void maintain();
    // Counts a failed file operation and keeps why.
    void fail(const std::string& what, int error);
    // The same for opening, which also closes the day file; errno gives why.
    void failOpen(const std::string& what);
    std::vector<DayFile> dayFiles() const;
    bool endsWithStop(const std::string& name) const;

    std::filesystem::path directory_;
    std::int64_t capBytes_;
    std::optional<std::string> day_;
    platform::files::UniqueFd file_;
    std::int64_t fileBytes_ = 0;
    std::string buffer_;
    std::optional<std::uint64_t> lastFlush_;
    std::optional<std::uint64_t> lastSync_;
    std::optional<std::uint64_t> lastCapCheck_;
    std::uint64_t bufferedLines_ = 0;
    bool full_ = false;
    std::uint64_t droppedLines_ = 0;
    std::uint64_t writeErrors_ = 0;
    std::optional<std::string> lastError_;
    std::optional<Opened> opened_;
};

}  // namespace morvit_deep_recording
