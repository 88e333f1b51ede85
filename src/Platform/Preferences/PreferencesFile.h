#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Preferences/ChangeNotices.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Preferences/PreferencesDocument.h"

namespace platform::preferences {

// The preferences as one JSON file (see PreferencesDocument), by default
// $XDG_CONFIG_HOME/vesk-xt/preferences.json.
//
// The folder is created 0700 and the file is written 0600: to a temporary file
// beside it, flushed, then renamed over the old one, so a crash or a failed
// write leaves the old file whole. Writers in several processes take an
// advisory lock on "<file>.lock" and re-read the file before changing it, so
// one process never undoes what another wrote. Reads look at the file's
// identity (inode, size, times) and re-read it when another process replaced
// it. A file that is not a preferences document reads as empty; the next write
// first moves it aside to "<file>.damaged-<UTC time>" so nothing the user wrote
// by hand is lost, and logs the move (a move made before a log is set is logged
// when one is). Members this program cannot read stay in the file as they were
// written.
//
// A file that exists but cannot be read (no permission, an I/O error) is
// never written over: every change is refused with `unreadable` while it
// cannot be read, and for the rest of the run when the first read already
// failed (the owner then runs on defaults, and writing them would lose every
// setting the user has). Anything but a regular file in the file's place (a
// folder, say) is left alone, and writes fail.
class PreferencesFile final : public Preferences {
public:
    // The write(2) the file backend uses; tests hand in one that fails part-way.
    using WriteFunction = std::function<ssize_t(int fd, const void* bytes, std::size_t count)>;

    explicit PreferencesFile(std::filesystem::path file, WriteFunction write = {});

    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // $XDG_CONFIG_HOME/vesk-xt/preferences.json, with $HOME/.config standing in
    // for an unset or relative $XDG_CONFIG_HOME; nothing when neither is usable.
    static std::optional<std::filesystem::path> defaultFile(const Lookup& environment);

    const std::filesystem::path& file() const { return file_; }
    // Why the file last read was not a preferences document; none when it was (or is missing).
    std::optional<std::string> damage();

    std::optional<Value> value(std::string_view key) override;
    PreferencesResult set(std::string_view key, Value value) override;
    PreferencesResult remove(std::string_view key) override;
    std::vector<std::string> refresh() override;
    std::uint64_t observe(ChangeHandler handler) override;
    void unobserve(std::uint64_t token) override;
    std::optional<std::string> unreadable() override;
    void setLog(Log log) override;

    // Where a damaged file goes: "<file>.damaged-YYYYMMDD-HHMMSS" in UTC.
    static std::filesystem::path damagedName(const std::filesystem::path& file,
                                             std::chrono::system_clock::time_point when);

private:
    // What tells one version of the file from another.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool regular = true;
        bool operator==(const Stamp&) const = default;
    };

    Stamp stampNow() const;
    // Re-reads the file when its stamp changed; keys that differ go to pending_.
    void reloadIfChanged();
    // Records that the file exists but could not be read.
    void cannotRead(int error);
    PreferencesResult change(std::string_view key, std::optional<Value> value);
    PreferencesResult changeLocked(std::string_view key, std::optional<Value> value,
                                   std::vector<std::string>& notes);
    std::optional<std::string> unreadableLocked() const;
    PreferencesResult writeValues(const ValueMap& values, const PreferencesDocument::RawMembers& unread,
                                  std::vector<std::string>& notes);

    std::filesystem::path file_;
    WriteFunction write_;

    std::mutex mutex_;
    ValueMap values_;
    PreferencesDocument::RawMembers unread_;
    Stamp stamp_;
    std::optional<std::string> damage_;
    // The file was read and is not a preferences document: move it aside before replacing it.
    bool damagedContent_ = false;
    bool loaded_ = false;
    // Why the file cannot be read now; and why the run's first read failed,
    // which keeps every write out for the rest of the run.
    std::optional<std::string> unreadableNow_;
    std::optional<std::string> heldBack_;
    Log log_;
    // What was done before a log was set; it goes to the first log set.
    static constexpr std::size_t maxHeldNotes = 16;
    std::vector<std::string> heldNotes_;
    ChangeNotices notices_;
};

}  // namespace platform::preferences
