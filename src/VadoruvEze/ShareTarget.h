#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::capture {
struct Monitor;
struct Window;
}  // namespace platform::capture

namespace vadoruv_eze {

// What can be shared: one display (a RandR monitor, by its name atom) or one window.
struct ShareTarget {
    enum class Type : std::uint8_t { display, window };
    struct Kind {
        Type type = Type::display;
        std::uint32_t id = 0;
        bool operator==(const Kind&) const = default;
    };

    Kind kind;
    std::string name;

    static Kind display(std::uint32_t id) { return {Type::display, id}; }
    static Kind window(std::uint32_t id) { return {Type::window, id}; }

    // "display-1", "window-4194313": the name takes no part.
    std::string identifier() const;

    bool operator==(const ShareTarget&) const = default;
};

namespace ShareTargets {

inline constexpr std::size_t maxWindows = 16;
inline constexpr int minWindowWidth = 200;
inline constexpr int minWindowHeight = 150;
inline constexpr std::size_t titleCharacters = 40;

// "Main display (1920x1080 pt)" for the main one, else "Display 2 (1280x1024 pt)" by list position.
std::string displayName(std::size_t index, bool isMain, std::int64_t width, std::int64_t height);
// The application's name ("Window" without one), then " — " and the first 40
// characters of a non-empty title.
std::string windowName(const std::string& appName, const std::string& title);

// Displays (main first) then on-screen windows of at least 200 x 150 that are not
// this process's own, at most 16, topmost first.
std::vector<ShareTarget> make(std::span<const platform::capture::Monitor> monitors,
                              std::span<const platform::capture::Window> windows, std::int32_t ownPid);

// The targets of the X server (nullptr takes $DISPLAY); fails with a reason without one.
std::expected<std::vector<ShareTarget>, std::string> list(const char* display = nullptr);

// The main display, named "Main display"; none without an X server.
std::optional<ShareTarget> mainTarget(const char* display = nullptr);

}  // namespace ShareTargets

// X11 lets every client of the server read the screen: the permission is granted
// exactly when an X server answers. (Wayland's portal is not built.)
namespace ScreenRecordingPermission {
bool granted(const char* display = nullptr);
// The same question for a check asked again and again: one connection is kept
// for all of them, and a connection lost after the server once answered is not
// taken for a withdrawn permission. Callable from any thread.
std::function<bool()> check(std::optional<std::string> display = std::nullopt);
}

}  // namespace vadoruv_eze
