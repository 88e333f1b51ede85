#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The application's login item: an XDG autostart entry that desktop sessions
// start at login.
namespace platform::autostart {

enum class LoginItemStatus : std::uint8_t { enabled, notRegistered, notFound };

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() = 0;
    // Registers (true) or removes (false) the item; the failure's text, or none.
    virtual std::optional<std::string> set(bool on) = 0;
};

// $XDG_CONFIG_HOME/autostart/<id>.desktop, written atomically (temporary file,
// fsync, rename) with the executable's absolute path quoted in Exec=. Without
// an executable (no stable installed path: not an installed copy) the item is
// not found.
class XdgAutostartItem final : public LoginItem {
public:
    XdgAutostartItem(std::filesystem::path configHome, std::string id, std::string name,
                     std::optional<std::filesystem::path> executable);

    // $XDG_CONFIG_HOME when absolute, else ~/.config; none without either.
    static std::optional<std::filesystem::path> configHome();
    // This process's executable when it can stand in a login item: an
    // absolute path that still exists and holds no control characters.
    static std::optional<std::filesystem::path> stableExecutable();
    // Whether path can stand in a login item, by the same rule.
    static bool isStable(const std::filesystem::path& path);
    // The executable when it is an installed copy of the program: stable, in a
    // folder named like the install's bin folder, with the installed desktop
    // entry at entryFromBin (relative to that folder, "../share/applications/
    // vesk-xt.desktop" in the usual layout) a regular file. A copy run from its
    // build folder has no entry there and is none.
    static std::optional<std::filesystem::path> installedCopy(const std::filesystem::path& executable,
                                                              const std::filesystem::path& bindir,
                                                              const std::filesystem::path& entryFromBin);
    // This process's executable, resolved through /proc/self/exe, by that rule.
    static std::optional<std::filesystem::path> installedSelf(const std::filesystem::path& bindir,
                                                              const std::filesystem::path& entryFromBin);
    // The Exec value that starts exactly path: the path in double quotes with
    // the desktop entry's escapes, "%" doubled.
    static std::string execValue(const std::filesystem::path& path);

    LoginItemStatus status() override;
    std::optional<std::string> set(bool on) override;

    std::filesystem::path entryPath() const { return configHome_ / "autostart" / (id_ + ".desktop"); }

private:
    std::string entryText() const;

    std::filesystem::path configHome_;
    std::string id_;
    std::string name_;
    std::optional<std::filesystem::path> executable_;
};

// A login item in memory, for tests.
class MemoryLoginItem final : public LoginItem {
public:
    LoginItemStatus status() override { return status_; }
    std::optional<std::string> set(bool on) override {
        if (failure) {
            return failure;
        }
        if (status_ != LoginItemStatus::notFound) {
            status_ = on ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        }
        return std::nullopt;
    }
    void setStatus(LoginItemStatus status) { status_ = status; }
    std::optional<std::string> failure;

private:
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
};

}  // namespace platform::autostart
