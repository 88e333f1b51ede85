#include "DiridaZurudidor/X11DisplayController.h"

#include <algorithm>

#include "MVVirtualDisplay/RandrVirtualDisplay.h"
#include "Platform/Capture/X11Screen.h"
#include "Platform/VirtualDisplay/MemoryVirtualMonitors.h"
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"

namespace dirida_zurudidor {

using namespace mv_virtual_display;

std::shared_ptr<DisplayController> makeX11DisplayController(X11DisplaySetup setup) {
    const char* displayName = setup.display ? setup.display->c_str() : nullptr;
    std::shared_ptr<VirtualMonitors> monitors;
    if (auto opened = platform::virtual_display::RandrVirtualMonitors::open(displayName)) {
        monitors = std::move(*opened);
        // The capture paints this program's windows out of the picture; it finds those
        // a library makes on an X connection of its own only by asking the server.
        if (!platform::capture::serverNamesClientProcesses(displayName) && setup.log) {
            setup.log(std::string(unnamedClientsLine));
        }
    } else {
        // No X server: a screen that cannot carry a virtual display.
        monitors = std::make_shared<platform::virtual_display::MemoryVirtualMonitors>(
            1, 1, platform::virtual_display::Capabilities{});
    }
    platform::executor::Executor& executor = *setup.executor;
    const auto identity = VirtualDisplayIdentity::standard();
    auto manager = std::make_shared<VirtualDisplayManager>(
        std::make_shared<RandrVirtualDisplayMaker>(monitors),
        std::make_shared<PreferencesVirtualDisplayLedger>(setup.defaults, setup.log), identity,
        [monitors](std::uint32_t id) { return VirtualDisplayArrangement::placeRightOfMain(*monitors, id); },
        [monitors, identity] { return VirtualDisplayArrangement::onlineCount(*monitors, identity); },
        [&executor] { return executor.now().nanoseconds(); });
    auto extend = std::make_shared<ExtendController>(
        manager,
        [monitors](std::uint32_t id) {
            const auto listed = monitors->monitors();
            return std::any_of(listed.begin(), listed.end(), [id](const auto& m) { return m.id == id; });
        },
        std::make_shared<RandrVirtualDisplayModes>(monitors), executor);

    const std::string ownMonitor = VirtualDisplayIdentity::standard().monitorName();
    DisplayController::Options options;
    options.executor = setup.executor;
    options.defaults = setup.defaults;
    options.sources = std::make_shared<X11DisplaySources>(setup.display, ownMonitor);
    options.windowCheckSources = [display = setup.display, ownMonitor] {
        return std::make_shared<X11DisplaySources>(display, ownMonitor);
    };
    options.extend = extend;
    // Asked every 250 ms while streaming: on one kept connection.
    options.preflight = vadoruv_eze::ScreenRecordingPermission::check(setup.display);
    options.usbmuxdPath = setup.usbmuxdPath;
    options.log = setup.log;
    options.makeStreamer = setup.makeStreamer;
    options.changed = setup.changed;
    auto controller = DisplayController::make(std::move(options));
    // A RandR monitor outlives the program that set it: what the last run left is taken down.
    VirtualDisplayArrangement::removeLeftovers(*monitors, identity);
    return controller;
}

}  // namespace dirida_zurudidor
