#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Time.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Files/UniqueFd.h"

namespace platform::folder_watch {

// Calls its action once after a burst of changes in any of its folders (an
// entry made, removed, renamed or rewritten), a quiet interval after the last
// change. Folders that cannot be watched are skipped. Confined to one executor.
class FolderWatcher {
public:
    static constexpr base::Duration defaultQuiet = base::Duration::seconds(1);

    virtual ~FolderWatcher() = default;
    // After stop the action is never called again.
    virtual void stop() = 0;
};

class InotifyFolderWatcher final : public FolderWatcher {
public:
    // None when inotify itself is unavailable.
    static std::unique_ptr<InotifyFolderWatcher> start(executor::Executor& executor,
                                                       const std::vector<std::filesystem::path>& folders,
                                                       std::function<void()> onChange,
                                                       base::Duration quiet = defaultQuiet);
    ~InotifyFolderWatcher() override { stop(); }
    void stop() override;
    std::size_t watchedFolders() const { return watched_; }

private:
    InotifyFolderWatcher(executor::Executor& executor, files::UniqueFd fd, std::function<void()> onChange,
                         base::Duration quiet)
        : executor_(executor), fd_(std::move(fd)), onChange_(std::move(onChange)), quiet_(quiet) {}
    void drain();

    executor::Executor& executor_;
    files::UniqueFd fd_;
    std::function<void()> onChange_;
    base::Duration quiet_;
    std::size_t watched_ = 0;
    executor::TaskHandle watch_;
    executor::TaskHandle pending_;
};

// A watcher whose changes the test announces.
class ManualFolderWatcher final : public FolderWatcher {
public:
    explicit ManualFolderWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
    void change() {
        if (onChange_) {
            onChange_();
        }
    }
    void stop() override { onChange_ = nullptr; }

private:
    std::function<void()> onChange_;
};

}  // namespace platform::folder_watch
