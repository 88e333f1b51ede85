/*
 * Starts an application by its desktop-file id. An id that fails the format check ends in
 * invalidId without reaching the launcher, whose result is otherwise passed on unchanged.
 */
#include "DuroroDavedCG/DesktopAppOpener.h"

#include <utility>

#include "Platform/Apps/DesktopFileId.h"

namespace duroro_daved_cg {

DesktopAppOpener::DesktopAppOpener(platform::apps::DesktopApps apps, platform::executor::Executor& reaper)
    : launcher_(std::move(apps), reaper) {}

std::expected<pid_t, platform::apps::LaunchError> DesktopAppOpener::open(std::string_view desktopFileId) {
    if (!platform::apps::isValidDesktopFileId(desktopFileId)) {
        return std::unexpected(platform::apps::LaunchError::invalidId());
    }
    return launcher_.launch(desktopFileId);
}

}  // namespace duroro_daved_cg
