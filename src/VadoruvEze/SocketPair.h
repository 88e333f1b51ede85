#pragma once

#include <optional>
#include <utility>

#include "Platform/Files/UniqueFd.h"

namespace vadoruv_eze::SocketPair {

inline constexpr int sendBufferBytes = 262'144;

// Two connected local stream sockets, non-blocking, with 256 KiB send
// buffers; nothing when the pair cannot be made. Writes on them must pass
// MSG_NOSIGNAL, as Linux has no per-socket switch against SIGPIPE.
std::optional<std::pair<platform::files::UniqueFd, platform::files::UniqueFd>> make();

}  // namespace vadoruv_eze::SocketPair
