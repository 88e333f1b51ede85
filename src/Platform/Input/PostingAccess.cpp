/*
 * Probes whether input can be posted through uinput or XTEST, and which group owns the uinput
 * node, without creating a device or sending an event.
 */
#include "Platform/Input/PostingAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform/Input/X11Connection.h"

namespace platform::input {

bool uinputWritable(const char* path) {
    return path != nullptr && access(path, W_OK) == 0;
}

bool xtestPresent(const char* displayName) {
    std::expected<X11Connection, InputError> connection = X11Connection::connect(displayName);
    return connection && connection->hasExtension("XTEST");
}

std::optional<std::string> uinputGroup(const char* path) {
    struct stat node {};
    if (path == nullptr || ::stat(path, &node) != 0 || node.st_gid == 0) {
        return std::nullopt;
    }
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    // ERANGE means the entry did not fit, so the buffer doubles from 4 KiB up to 1 MiB before
    // giving up.
    while (::getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < 1 << 20) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->gr_name == nullptr) {
        return std::nullopt;
    }
    // gr_name points into the local buffer, so the name is copied out.
    return std::string(found->gr_name);
}

}  // namespace platform::input
