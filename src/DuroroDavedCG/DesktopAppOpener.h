#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "DuroroDavedCore/SpikeReceiverResults.h"
#include "Platform/Apps/AppLauncher.h"
#include "Platform/Apps/DesktopApps.h"
#include "Platform/Apps/LaunchError.h"
#include "Platform/Executor/Executor.h"

namespace duroro_daved_cg {

// Opens the application a launch result names. On this side of the link a bundle
// identifier is a desktop-file id; the application starts from its desktop entry as an
// argument vector, never through a shell. The receiver core has already checked the id
// against its allow list, so this opens exactly the id it is given and nothing else.
// Create, use and destroy it on the executor that reaps the children.
class DesktopAppOpener {
public:
    DesktopAppOpener(platform::apps::DesktopApps apps, platform::executor::Executor& reaper);

    // The started child's pid; invalidId for anything that is not a desktop-file id,
    // before the file system is looked at.
    std::expected<pid_t, platform::apps::LaunchError> open(std::string_view desktopFileId);

    // Opens the application of a launch result; none for every other result.
    template <duroro_daved_core::SpikeEndpointID ID>
    std::optional<std::expected<pid_t, platform::apps::LaunchError>> carryOut(
        const duroro_daved_core::SpikeDatagramResult<ID>& result) {
        using Launch = typename duroro_daved_core::SpikeDatagramResult<ID>::Launch;
        const Launch* launch = result.template as<Launch>();
        if (launch == nullptr) {
            return std::nullopt;
        }
        return open(launch->bundleID);
    }

    std::size_t unreapedChildren() const { return launcher_.unreapedChildren(); }

private:
    platform::apps::AppLauncher launcher_;
};

}  // namespace duroro_daved_cg
