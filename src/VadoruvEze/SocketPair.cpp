#include "VadoruvEze/SocketPair.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace vadoruv_eze::SocketPair {

namespace {

bool configure(int fd) {
    const int buffer = sendBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::optional<std::pair<platform::files::UniqueFd, platform::files::UniqueFd>> make() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return std::nullopt;
    }
    platform::files::UniqueFd first(fds[0]);
    platform::files::UniqueFd second(fds[1]);
    // A blocking end would let a write stall its queue: no pair rather than that.
    if (!configure(first.get()) || !configure(second.get())) {
        return std::nullopt;
    }
    return std::pair{std::move(first), std::move(second)};
}

}  // namespace vadoruv_eze::SocketPair
