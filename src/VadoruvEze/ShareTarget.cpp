/*
 * Turns what an X server reports into the displays and windows that can be shared, and tells
 * whether the screen can be read. list opens a screen, takes its monitors and windows and passes
 * them with this process's pid to make, which only filters and names and so needs no server.
 * mainTarget and granted each open a screen for the one call, while check keeps one access object
 * behind its closure.
 */
#include "VadoruvEze/ShareTarget.h"

#include <unistd.h>

#include <memory>

#include "Platform/Capture/X11Access.h"
#include "Platform/Capture/X11Screen.h"

namespace vadoruv_eze {

std::string ShareTarget::identifier() const {
    return (kind.type == Type::display ? "display-" : "window-") + std::to_string(kind.id);
}

namespace ShareTargets {

namespace {

// The first `count` characters of UTF-8 text; a broken sequence counts as one character a byte.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
        ++at;
        // Bytes of the form 10xxxxxx belong to the character before them, so the cut never falls
        // inside one: "é" (C3 A9) takes both bytes in one pass.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            ++at;
        }
    }
    return text.substr(0, at);
}

}  // namespace

std::string displayName(std::size_t index, bool isMain, std::int64_t width, std::int64_t height) {
    // The index counts from 0 and includes the main display, so the entry after a main display at
    // 0 is "Display 2".
    const std::string head = isMain ? "Main display (" : "Display " + std::to_string(index + 1) + " (";
    return head + std::to_string(width) + "x" + std::to_string(height) + " pt)";
}

std::string windowName(const std::string& appName, const std::string& title) {
    std::string name = appName.empty() ? "Window" : appName;
    if (!title.empty()) {
        name += " \u2014 " + firstCharacters(title, titleCharacters);
    }
    return name;
}

std::vector<ShareTarget> make(std::span<const platform::capture::Monitor> monitors,
                              std::span<const platform::capture::Window> windows, std::int32_t ownPid) {
    std::vector<ShareTarget> targets;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& monitor = monitors[i];
        targets.push_back({ShareTarget::display(monitor.id),
                           displayName(i, monitor.primary, monitor.area.width, monitor.area.height)});
    }
    std::size_t kept = 0;
    for (const auto& window : windows) {
        // Only windows that were kept count towards the limit: two monitors and 30 suitable
        // windows give 18 targets.
        if (kept == maxWindows) {
            break;
        }
        // The minimum itself passes: 200 x 150 stays, 199 x 150 goes. A window that reports no pid
        // cannot be matched to this process and stays.
        if (!window.viewable || window.frame.width < minWindowWidth || window.frame.height < minWindowHeight ||
            (window.pid && *window.pid == ownPid)) {
            continue;
        }
        targets.push_back({ShareTarget::window(window.id), windowName(window.appName, window.title)});
        ++kept;
    }
    return targets;
}

std::expected<std::vector<ShareTarget>, std::string> list(const char* display) {
    auto screen = platform::capture::X11Screen::open(display, false);
    if (!screen) {
        return std::unexpected(screen.error());
    }
    const auto monitors = (*screen)->monitors();
    const auto windows = (*screen)->windows();
    return make(monitors, windows, static_cast<std::int32_t>(::getpid()));
}

std::optional<ShareTarget> mainTarget(const char* display) {
    auto screen = platform::capture::X11Screen::open(display, false);
    if (!screen) {
        return std::nullopt;
    }
    const auto monitors = (*screen)->monitors();
    // This name has no size, so the target differs under == from the one list gives for the same
    // monitor; their identifiers agree.
    return ShareTarget{ShareTarget::display(monitors.front().id), "Main display"};
}

}  // namespace ShareTargets

namespace ScreenRecordingPermission {

bool granted(const char* display) {
    return platform::capture::X11Screen::open(display, false).has_value();
}

std::function<bool()> check(std::optional<std::string> display) {
    // Copies of the returned function share this one object, which lives until the last copy is
    // gone.
    auto access = std::make_shared<platform::capture::X11Access>(std::move(display));
    return [access] { return access->granted(); };
}

}  // namespace ScreenRecordingPermission

}  // namespace vadoruv_eze
