/*
 * Turns inotify events on a set of folders into one delayed call. start opens the inotify
 * descriptor, adds the watches and has the executor call drain when there is something to read;
 * drain empties the descriptor and sets pending_, the timer that runs onChange_. stop ends both.
 */
#include "Platform/FolderWatch/FolderWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace platform::folder_watch {

std::unique_ptr<InotifyFolderWatcher> InotifyFolderWatcher::start(executor::Executor& executor,
                                                                  const std::vector<std::filesystem::path>& folders,
                                                                  std::function<void()> onChange, base::Duration quiet) {
    files::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) {
        return nullptr;
    }
    std::unique_ptr<InotifyFolderWatcher> watcher(
        new InotifyFolderWatcher(executor, std::move(fd), std::move(onChange), quiet));
    constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const auto& folder : folders) {
        // A folder that fails is left uncounted, so the watcher returned may watch none.
        if (::inotify_add_watch(watcher->fd_.get(), folder.c_str(), mask) >= 0) {
            ++watcher->watched_;
        }
    }
    auto* raw = watcher.get();
    watcher->watch_ = executor.watchReadable(watcher->fd_.get(), [raw] { raw->drain(); });
    return watcher;
}

void InotifyFolderWatcher::drain() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool changed = false;
    // Event contents are not examined: reading until the non-blocking descriptor is empty merges
    // what is queued into one restart.
    while (::read(fd_.get(), buffer.data(), buffer.size()) > 0) {
        changed = true;
    }
    if (!changed || !onChange_) {
        return;
    }
    // Each change starts the quiet interval again.
    pending_ = executor_.postAt(executor_.now() + quiet_, [this] {
        if (onChange_) {
            onChange_();
        }
    });
}

// Both handles are cancelled before the descriptor closes, as their callbacks use this object.
void InotifyFolderWatcher::stop() {
    pending_.cancel();
    watch_.cancel();
    onChange_ = nullptr;
    fd_.reset();
}

}  // namespace platform::folder_watch
