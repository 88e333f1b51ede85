/*
 * Keeps a desktop entry in the user's autostart folder that starts this program at login, and
 * reports whether it is there. The static functions work out the config folder and an executable
 * fit to be named in the entry; their results are meant for the constructor. set() writes or
 * removes the file, and status() reads it back through the desktop entry parser and the Exec
 * expander. No state is cached, so each status() call reflects the disk. execValue() and the
 * expander must agree, or an entry just written would not count as enabled.
 */
#include "Platform/Autostart/LoginItem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Apps/DesktopEntry.h"
#include "Platform/Apps/ExecLine.h"
#include "Platform/Files/UniqueFd.h"

namespace platform::autostart {

namespace {

// The bytes are taken as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative
// and count as below 0x20.
bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// Reads errno when called, so it has to come before any cleanup call that may change it.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

XdgAutostartItem::XdgAutostartItem(std::filesystem::path configHome, std::string id, std::string name,
                                   std::optional<std::filesystem::path> executable)
    : configHome_(std::move(configHome)), id_(std::move(id)), name_(std::move(name)), executable_(std::move(executable)) {}

std::optional<std::filesystem::path> XdgAutostartItem::configHome() {
    // secure_getenv gives null when the process runs with raised privileges. A relative value is
    // passed over and HOME is tried next.
    if (const char* config = ::secure_getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::filesystem::path(config);
    }
    if (const char* home = ::secure_getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgAutostartItem::stableExecutable() {
    std::error_code error;
    // On Linux the link's text gains " (deleted)" once the running file is removed, so isStable
    // then finds no such file.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !isStable(path)) {
        return std::nullopt;
    }
    return path;
}

bool XdgAutostartItem::isStable(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form makes a missing or unreachable file give false instead of throwing.
    return path.is_absolute() && !hasControl(path.string()) && std::filesystem::is_regular_file(path, error);
}

std::optional<std::filesystem::path> XdgAutostartItem::installedCopy(const std::filesystem::path& executable,
                                                                     const std::filesystem::path& bindir,
                                                                     const std::filesystem::path& entryFromBin) {
    // A bindir with a trailing slash, such as "/usr/bin/", has an empty filename and is refused
    // here.
    if (!isStable(executable) || bindir.filename().empty() || entryFromBin.empty() || entryFromBin.is_absolute()) {
        return std::nullopt;
    }
    const auto folder = executable.parent_path();
    // Only the last component is compared, so "/usr/bin" also accepts a program in /opt/x/bin;
    // that allows a moved prefix.
    if (folder.filename() != bindir.filename()) {
        return std::nullopt;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / entryFromBin, error)) {
        return std::nullopt;
    }
    return executable;
}

std::optional<std::filesystem::path> XdgAutostartItem::installedSelf(const std::filesystem::path& bindir,
                                                                     const std::filesystem::path& entryFromBin) {
    const auto self = stableExecutable();
    return self ? installedCopy(*self, bindir, entryFromBin) : std::nullopt;
}

std::string XdgAutostartItem::execValue(const std::filesystem::path& path) {
    std::string quoted = "\"";
    for (char c : path.string()) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += '\\';
                quoted += c;
                break;
            // Four backslashes go into the file for each one in the path. The string escapes turn
            // them into two and the Exec quoting into one: a\b is written a\\\\b, then read as
            // a\\b and a\b.
            case '\\':
                // A quoted backslash, whose own backslashes the file's string escapes double again.
                quoted += "\\\\\\\\";
                break;
            case '%':
                // A single % would start a field code when the line is expanded.
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    return quoted + "\"";
}

std::string XdgAutostartItem::entryText() const {
    // Dereferences executable_, so the caller must have checked it, as set() does.
    return "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + execValue(*executable_) +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgAutostartItem::status() {
    if (!executable_) {
        return LoginItemStatus::notFound;
    }
    std::ifstream in(entryPath(), std::ios::binary);
    if (!in) {
        return LoginItemStatus::notRegistered;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto entry = apps::DesktopEntry::parse(text.str(), "");
    // An entry marked hidden counts as absent although its file exists.
    if (!entry || entry->hidden) {
        return LoginItemStatus::notRegistered;
    }
    const auto argv = apps::expandExecLine(entry->exec, {});
    // The whole argument vector must be the one path; another program, or the same one with an
    // extra argument, is not registered.
    if (!argv || *argv != std::vector<std::string>{executable_->string()}) {
        return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

std::optional<std::string> XdgAutostartItem::set(bool on) {
    const auto path = entryPath();
    // Removal comes before the check of executable_, so an old entry can be removed even without
    // an installed copy.
    if (!on) {
        // A file that is already gone is the result wanted, hence no failure for ENOENT.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return errnoText("cannot remove " + path.string());
        }
        return std::nullopt;
    }
    if (!executable_) {
        return std::string("no installed copy of the program to start at login");
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return "cannot make " + path.parent_path().string() + ": " + error.message();
    }
    // The temporary file lies in the target's own folder because rename() replaces a file
    // atomically only within one file system. mkostemp overwrites the X's in this string, which
    // afterwards holds the real name.
    std::string temporary = (path.parent_path() / ("." + id_ + ".desktop.XXXXXX")).string();
    files::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return errnoText("cannot write in " + path.parent_path().string());
    }
    const std::string text = entryText();
    std::size_t written = 0;
    // write() may take only part of the text, so the loop goes on from what was written and
    // retries after a signal.
    while (written < text.size()) {
        const auto n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The text is made before unlink, which could change errno.
            const auto failure = errnoText("cannot write " + temporary);
            ::unlink(temporary.c_str());
            return failure;
        }
        written += static_cast<std::size_t>(n);
    }
    // The order counts: mkostemp creates the file as 0600, so the mode is widened first, then the
    // data reaches the disk, and only then does the file take the final name. The first step that
    // fails skips the rest and leaves the old entry in place.
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto failure = errnoText("cannot save " + path.string());
        ::unlink(temporary.c_str());
        return failure;
    }
    return std::nullopt;
}

}  // namespace platform::autostart
