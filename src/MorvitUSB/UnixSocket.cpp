/*
 * Opens a non-blocking stream socket to a local path or a TCP address, then reads, writes and
 * closes it. An address is resolved from a setting or an environment value; startConnect then
 * yields a socket that is either ready or still connecting. In the second case the caller waits
 * until it is writable and calls finishConnect, or uses connect, which does the waiting itself. A
 * descriptor has one owner, and the connecting and reading flags follow it through moves and are
 * cleared by close.
 */
#include "MorvitUSB/UnixSocket.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace morvit_usb {

namespace {

using platform::files::UniqueFd;

constexpr std::string_view unixPrefix = "UNIX:";

// A path may fill sun_path except for its last byte, which is left for the terminating zero.
static_assert(UnixSocket::maxPathBytes + 1 == sizeof(sockaddr_un{}.sun_path));

// The longest 64-bit value takes 20 characters with its sign, so 24 are enough. to_chars writes no
// terminating zero, hence the explicit end.
std::string decimal(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void setSendBuffer(int fd) {
    // Best effort: the kernel may cap it; writes still stop at EAGAIN.
    const int size = UnixSocket::sendBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// The outcome of a finished non-blocking connect: 0 or the errno.
int connectError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the result must be used from this one call; a second
    // would report 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// Waits, bounded, for a non-blocking TCP connect to finish; 0 or the errno.
int waitForTcpConnect(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    int ready = 0;
    do {
        // poll takes milliseconds, so the nanosecond count is divided by 1'000'000.
        ready = ::poll(&entry, 1, static_cast<int>(UnixSocket::tcpConnectTimeout.count() / 1'000'000));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return errno;
    }
    if (ready == 0) {
        return ETIMEDOUT;
    }
    // A refused connect wakes poll as well, so readiness alone doesn't mean success.
    return connectError(fd);
}

// TCP_NODELAY sends small writes at once instead of holding them back to be merged. Used just
// after a TCP connect has succeeded; local sockets get the send buffer size alone.
void tuneTcp(int fd) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setSendBuffer(fd);
}

// Lets a unique_ptr free the address list, so startConnect can return from inside its loop.
struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

}  // namespace

// A non-empty environment value wins over the configured path. "UNIX:/tmp/x" gives the local path
// /tmp/x and "localhost:4000" gives TCP; text that fits neither form is kept as unusable, so that
// it can still be shown in a message.
UnixSocket::Address UnixSocket::Address::resolve(std::string_view configuredPath,
                                                 const char* environmentValue) {
    if (environmentValue == nullptr || *environmentValue == '\0') {
        return local(std::string(configuredPath));
    }
    const std::string_view text(environmentValue);
    if (text.starts_with(unixPrefix)) {
        return local(std::string(text.substr(unixPrefix.size())));
    }
    // The last colon is the one before the port, because an IPv6 host contains colons itself.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return unusable(std::string(text));
    }
    std::string_view host = text.substr(0, colon);
    // The brackets just separate an IPv6 host from its port, so they are dropped here and put back
    // by describe().
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string_view portText = text.substr(colon + 1);
    std::uint32_t port = 0;
    const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that isn't a digit, so "4000x" is caught by the end
    // pointer. The port is parsed as 32 bits so that 65536 is seen as out of range instead of
    // wrapping to 0.
    if (host.empty() || portText.empty() || parsed.ec != std::errc{} ||
        parsed.ptr != portText.data() + portText.size() || port == 0 || port > 65535) {
        return unusable(std::string(text));
    }
    return tcp(std::string(host), static_cast<std::uint16_t>(port));
}

std::string UnixSocket::Address::describe() const {
    if (const auto* path = std::get_if<Local>(&value_)) {
        return path->path;
    }
    if (const auto* endpoint = std::get_if<Tcp>(&value_)) {
        const bool bracket = endpoint->host.find(':') != std::string::npos;
        return (bracket ? "[" + endpoint->host + "]" : endpoint->host) + ":" + decimal(endpoint->port);
    }
    // std::get throws if another kind is held, so a further kind of address would need its own
    // branch above.
    return std::get<Unusable>(value_).text;
}

std::string UnixSocket::ConnectError::describe() const {
    if (const auto* failure = std::get_if<Socket>(&value_)) {
        return "socket(" + decimal(failure->error) + ")";
    }
    if (const auto* failure = std::get_if<Connect>(&value_)) {
        return "connect(" + decimal(failure->error) + ")";
    }
    if (std::holds_alternative<PathTooLong>(value_)) {
        return "pathTooLong";
    }
    return "badAddress";
}

std::string UnixSocket::ReadOutcome::describe() const {
    if (const auto* read = data()) {
        return "bytes(" + decimal(static_cast<std::int64_t>(read->size())) + ")";
    }
    return isClosed() ? "closed" : "nothingNow";
}

std::expected<UnixSocket, UnixSocket::ConnectError> UnixSocket::connect(std::string_view path) {
    // This check also bounds the memcpy into sun_path below.
    if (path.size() > maxPathBytes) {
        return std::unexpected(ConnectError::pathTooLong());
    }
    // An empty path or one with a zero byte would name an abstract socket.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::unexpected(ConnectError::connect(EINVAL));
    }
    // Non-blocking from the start: a daemon with a full backlog gives EAGAIN
    // instead of stalling the caller's queue.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(ConnectError::socket(errno));
    }
    // Zeroed first, so the byte after the copied path is already the terminator that the "+ 1" in
    // the length counts.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return std::unexpected(ConnectError::connect(errno));
    }
    setSendBuffer(fd.get());
    return UnixSocket(std::move(fd));
}

// Blocks the caller for as long as a TCP connect is pending, up to the timeout. A local socket, or
// a TCP one that connected at once, is returned without waiting and has already been tuned.
std::expected<UnixSocket, UnixSocket::ConnectError> UnixSocket::connect(const Address& address) {
    auto socket = startConnect(address);
    if (!socket || !socket->isConnecting()) {
        return socket;
    }
    const int error = waitForTcpConnect(socket->fd());
    if (error != 0) {
        // Leaving here destroys the pending socket, which closes its descriptor.
        return std::unexpected(ConnectError::connect(error));
    }
    socket->connecting_ = false;
    tuneTcp(socket->fd());
    return socket;
}

// Call it once the descriptor has become writable: before that, SO_ERROR is still 0 and a pending
// connect would pass for a finished one. A failure is reported once and closes the socket; later
// calls return nothing because the flag is already cleared.
std::optional<UnixSocket::ConnectError> UnixSocket::finishConnect() {
    if (!connecting_) {
        return std::nullopt;
    }
    connecting_ = false;
    const int error = connectError(fd());
    if (error != 0) {
        close();
        return ConnectError::connect(error);
    }
    tuneTcp(fd());
    return std::nullopt;
}

// Doesn't wait for TCP. The caller has to look at isConnecting() to learn whether finishConnect is
// still due.
std::expected<UnixSocket, UnixSocket::ConnectError> UnixSocket::startConnect(const Address& address) {
    if (const auto* path = std::get_if<Address::Local>(&address.value())) {
        return connect(path->path);
    }
    const auto* endpoint = std::get_if<Address::Tcp>(&address.value());
    if (endpoint == nullptr) {
        return std::unexpected(ConnectError::badAddress());
    }
    // Numeric hosts only (plus "localhost"): a name lookup could block the queue.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // AI_NUMERICHOST refuses names, so localhost is turned into its numeric form by hand.
    const std::string host = endpoint->host == "localhost" ? "127.0.0.1" : endpoint->host;
    const std::string port = decimal(endpoint->port);
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        return std::unexpected(ConnectError::badAddress());
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> results(found);
    // Each failed candidate overwrites this, so the caller learns the last failure.
    ConnectError last = ConnectError::connect(ECONNREFUSED);
    for (const addrinfo* candidate = results.get(); candidate != nullptr; candidate = candidate->ai_next) {
        UniqueFd fd(::socket(candidate->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            last = ConnectError::socket(errno);
            continue;
        }
        if (::connect(fd.get(), candidate->ai_addr, candidate->ai_addrlen) != 0) {
            // errno is copied at once, before another call can change it.
            const int error = errno;
            // The first candidate that goes into progress is the one returned; if it fails later,
            // the remaining ones are not tried.
            if (error == EINPROGRESS) {
                return UnixSocket(std::move(fd), true);
            }
            last = ConnectError::connect(error);
            continue;
        }
        tuneTcp(fd.get());
        return UnixSocket(std::move(fd));
    }
    return std::unexpected(last);
}

// The flags are exchanged for false so that the moved-from socket doesn't claim a connect or a
// watch it no longer owns.
UnixSocket::UnixSocket(UnixSocket&& other) noexcept
    : fd_(std::move(other.fd_)),
      connecting_(std::exchange(other.connecting_, false)),
      reading_(std::exchange(other.reading_, false)),
      watch_(std::move(other.watch_)) {}

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept {
    if (this != &other) {
        // Closes the socket held so far before taking the other one, so its watch is cancelled
        // while its descriptor is still open.
        close();
        fd_ = std::move(other.fd_);
        connecting_ = std::exchange(other.connecting_, false);
        reading_ = std::exchange(other.reading_, false);
        watch_ = std::move(other.watch_);
    }
    return *this;
}

UnixSocket::~UnixSocket() {
    close();
}

// Allows one watch per socket. A closed socket, a second call or a watch the executor could not
// start gives false, and the handler is then not installed.
bool UnixSocket::startReading(platform::executor::Executor& executor, platform::executor::Task handler) {
    if (isClosed() || reading_) {
        return false;
    }
    watch_ = executor.watchReadable(fd(), std::move(handler));
    reading_ = watch_.isActive();
    return reading_;
}

// Returns at most one chunk per call, so more may be waiting. A peer's end of stream and a read
// error both give closed, but the descriptor stays open until close() is called.
UnixSocket::ReadOutcome UnixSocket::read() {
    if (isClosed()) {
        return ReadOutcome::closed();
    }
    std::vector<std::uint8_t> buffer(readChunk);
    for (;;) {
        const ssize_t count = ::read(fd(), buffer.data(), buffer.size());
        if (count > 0) {
            buffer.resize(static_cast<std::size_t>(count));
            return ReadOutcome::bytes(std::move(buffer));
        }
        if (count == 0) {
            return ReadOutcome::closed();
        }
        if (errno == EINTR) {
            continue;
        }
        // No data yet is the normal state of a non-blocking socket, not the end of the stream.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return ReadOutcome::nothingNow();
        }
        return ReadOutcome::closed();
    }
}

std::expected<std::size_t, int> UnixSocket::writeSome(std::span<const std::uint8_t> bytes) {
    if (isClosed()) {
        return std::unexpected(EBADF);
    }
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default end
    // the process; this way it is an EPIPE error.
    const ssize_t count = ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
        return std::unexpected(errno);
    }
    return static_cast<std::size_t>(count);
}

// Repeats until all bytes are taken. A full send buffer ends it with false, and by then a part may
// have gone out: of 10 bytes, 6 can be sent before the refusal, so the same bytes can't simply be
// written again.
bool UnixSocket::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto written = writeSome(bytes);
        if (!written) {
            if (written.error() == EINTR) {
                continue;
            }
            return false;
        }
        if (*written == 0) {
            return false;
        }
        bytes = bytes.subspan(*written);
    }
    // Reached with nothing left to send; for an empty input the answer is just whether the socket
    // is open.
    return !isClosed();
}

// Can be called repeatedly: the destructor and the move assignment call it without checking
// whether the socket is already closed.
void UnixSocket::close() {
    if (isClosed()) {
        return;
    }
    // The watch goes first so no handler sees a descriptor number that may be reused.
    watch_.cancel();
    reading_ = false;
    connecting_ = false;
    fd_.reset();
}

}  // namespace morvit_usb
