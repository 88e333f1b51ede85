/*
 * Runs UnixSocket against real kernel sockets: a Listener or a loopback TCP server plays the far
 * end, and raw calls on its descriptor feed, drain or drop the connection. Connected joins the two
 * ends, so the read, write and close tests start from an open link. Leaks show as a changed number
 * of entries in /proc/self/fd, which ties these tests to Linux. The tests with callbacks use a
 * ManualExecutor, so a callback runs when the test pumps the executor and not in between.
 */
#include "MorvitUSB/UnixSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Files/UniqueFd.h"

namespace morvit_usb {
namespace {

namespace fs = std::filesystem;

// The directory iterator holds a descriptor of its own while it counts, so the number is one
// higher than what the test has open. That is the same for each call, and therefore a difference
// between two calls is what means something.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// A temporary folder with a listening Unix socket that accepts on demand.
class Listener {
public:
    // A pathBytes longer than the default path asks for a path of exactly that length, padded with
    // 'p'. With the folder /tmp/unix-socket-test-XXXXXX (28 bytes) and pathBytes 107, the name
    // gets 107 - 28 - 1 = 78 letters, the 1 being the slash. The default 0 keeps the short name
    // "s".
    explicit Listener(std::size_t pathBytes = 0) {
        std::string pattern = (fs::temp_directory_path() / "unix-socket-test-XXXXXX").string();
        // mkdtemp writes the chosen letters over the X's in place, so it needs a writable buffer
        // and not a literal.
        folder_ = ::mkdtemp(pattern.data());
        path_ = folder_ + "/s";
        if (pathBytes > path_.size()) {
            path_ = folder_ + "/" + std::string(pathBytes - folder_.size() - 1, 'p');
        }
    }
    // Closing a bound Unix socket leaves its file behind, so the folder is removed with its
    // contents, after both descriptors are closed.
    ~Listener() {
        closeListening();
        peer_.reset();
        fs::remove_all(folder_);
    }

    // bind creates the socket file and fails if it is already there, so this works once per
    // Listener. The address starts zeroed and a path of up to 107 bytes therefore stays terminated
    // in the 108-byte sun_path; the length is not checked here.
    bool listen() {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        return ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(fd_.get(), 4) == 0;
    }
    // The socket file outlives this call. A later connect finds the file but no listener, which
    // gives ECONNREFUSED instead of ENOENT.
    void closeListening() { fd_.reset(); }
    // Waits until a client is queued. The returned descriptor still belongs to this object: a
    // second accept, closePeer or the destructor closes it, so callers must not close it
    // themselves.
    int accept() {
        peer_.reset(::accept(fd_.get(), nullptr, nullptr));
        return peer_.get();
    }
    void closePeer() { peer_.reset(); }

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    platform::files::UniqueFd fd_;
    // One accepted end at a time, since each accept replaces the one before.
    platform::files::UniqueFd peer_;
};

// A connected pair of sockets in one process. The listener is declared first and so is destroyed
// last, after the client socket. The peer number is borrowed from the listener and is stale after
// closePeer.
struct Connected {
    Listener listener;
    std::optional<UnixSocket> socket;
    int peer = -1;

    // Connecting before accepting works on one thread because the kernel completes the connect as
    // soon as it is in the listen backlog. EXPECT is used since the return inside ASSERT is not
    // allowed in a constructor.
    Connected() {
        EXPECT_TRUE(listener.listen());
        auto connected = UnixSocket::connect(listener.path());
        EXPECT_TRUE(connected.has_value());
        socket.emplace(std::move(*connected));
        peer = listener.accept();
    }
};

TEST(UnixSocketTest, PathMustFitSunPath) {
    Listener longest(UnixSocket::maxPathBytes);
    // sun_path holds 108 bytes on Linux and the last is kept for the terminating zero, which
    // leaves 107. This length must still connect, while 108 is refused below.
    ASSERT_EQ(longest.path().size(), 107U);
    ASSERT_TRUE(longest.listen());
    EXPECT_TRUE(UnixSocket::connect(longest.path()).has_value());

    const std::size_t before = openDescriptors();
    EXPECT_EQ(UnixSocket::connect(std::string(108, 'p')).error(), UnixSocket::ConnectError::pathTooLong());
    EXPECT_EQ(UnixSocket::connect("").error(), UnixSocket::ConnectError::connect(EINVAL));
    // The length 8 is given because a plain literal would end at the zero byte. Cut there, the
    // call would try /tmp/a, another path than the caller named; the embedded zero gives EINVAL
    // instead.
    EXPECT_EQ(UnixSocket::connect(std::string("/tmp/a\0b", 8)).error(),
              UnixSocket::ConnectError::connect(EINVAL));
    // A refused path must leave no socket open behind it, whichever of the checks turned it down.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(UnixSocketTest, ConnectingToNothingGivesTheErrnoAndLeaksNothing) {
    Listener stale;
    ASSERT_TRUE(stale.listen());
    stale.closeListening();  // the socket file stays, as a dead daemon leaves it
    const std::size_t before = openDescriptors();
    EXPECT_EQ(UnixSocket::connect(stale.path() + "-missing").error(),
              UnixSocket::ConnectError::connect(ENOENT));
    EXPECT_EQ(UnixSocket::connect(stale.path()).error(), UnixSocket::ConnectError::connect(ECONNREFUSED));
    EXPECT_EQ(openDescriptors(), before);
}

TEST(UnixSocketTest, ReadsInChunksOfAtMost4096) {
    Connected pair;
    // An empty socket answers at once instead of waiting for the peer, which lets the read run on
    // a shared queue.
    EXPECT_EQ(pair.socket->read(), UnixSocket::ReadOutcome::nothingNow());

    std::vector<std::uint8_t> sent(5000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The values wrap modulo 256, so neighbouring bytes differ and a lost or doubled byte
        // shows when the joined chunks are compared.
        sent[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(::write(pair.peer, sent.data(), sent.size()), 5000);
    // 5000 bytes come out as 4096 and then the remaining 904, in order, with nothing left for a
    // third read.
    const auto first = pair.socket->read();
    const auto second = pair.socket->read();
    ASSERT_NE(first.data(), nullptr);
    ASSERT_NE(second.data(), nullptr);
    EXPECT_EQ(first.data()->size(), 4096U);
    EXPECT_EQ(second.data()->size(), 904U);
    std::vector<std::uint8_t> joined = *first.data();
    joined.insert(joined.end(), second.data()->begin(), second.data()->end());
    EXPECT_EQ(joined, sent);
    EXPECT_EQ(pair.socket->read(), UnixSocket::ReadOutcome::nothingNow());

    // Exactly one full chunk is the boundary: it must be returned as data without waiting for a
    // byte that would follow it.
    ASSERT_EQ(::write(pair.peer, sent.data(), 4096), 4096);
    EXPECT_EQ(pair.socket->read().data()->size(), 4096U);
}

TEST(UnixSocketTest, PeerClosingReadsAsClosed) {
    Connected pair;
    ASSERT_EQ(::write(pair.peer, "ab", 2), 2);
    pair.listener.closePeer();
    // Bytes that arrived before the hang-up are still delivered. The end of the stream is reported
    // by the next read, so no data is lost to an early close.
    EXPECT_EQ(pair.socket->read(), UnixSocket::ReadOutcome::bytes({'a', 'b'}));
    EXPECT_EQ(pair.socket->read(), UnixSocket::ReadOutcome::closed());
}

TEST(UnixSocketTest, WritingToAGonePeerFailsWithoutSignal) {
    Connected pair;
    pair.listener.closePeer();
    const std::vector<std::uint8_t> bytes(64, 1);
    // SIGPIPE would end the test process here.
    EXPECT_FALSE(pair.socket->write(bytes));
    // writeSome carries the errno, where write tells success from failure and no more.
    EXPECT_EQ(pair.socket->writeSome(bytes).error(), EPIPE);
}

TEST(UnixSocketTest, WriteStopsWhenTheBufferIsFull) {
    Connected pair;
    // An empty write has nothing to place and succeeds.
    EXPECT_TRUE(pair.socket->write({}));
    const std::vector<std::uint8_t> chunk(65536, 2);
    std::size_t total = 0;
    // The limit of 1000 rounds, 65,536,000 bytes, merely ends a runaway loop. The expected way out
    // is a full buffer, as nobody reads at the peer. writeSome may take part of a chunk, so the
    // total adds up what was really accepted.
    for (int i = 0; i < 1000; ++i) {
        const auto written = pair.socket->writeSome(chunk);
        if (!written) {
            EXPECT_TRUE(written.error() == EAGAIN || written.error() == EWOULDBLOCK);
            break;
        }
        total += *written;
    }
    // Half the configured size is a loose floor, because the kernel counts its own bookkeeping
    // against a socket buffer and the payload that fits need not equal the requested size.
    EXPECT_GE(total, static_cast<std::size_t>(UnixSocket::sendBufferBytes) / 2);
    EXPECT_FALSE(pair.socket->write(chunk));
}

TEST(UnixSocketTest, CloseRunsOnceAndEndsReadsAndWrites) {
    Connected pair;
    // The number is kept from before the close, so that the kernel can be asked about it
    // afterwards: F_GETFD gives -1 for a descriptor that is not open.
    const int fd = pair.socket->fd();
    pair.socket->close();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_TRUE(pair.socket->isClosed());
    // A second close must do nothing. Closing the same number again could hit an unrelated
    // descriptor that has since been given it.
    pair.socket->close();
    EXPECT_FALSE(pair.socket->write(std::vector<std::uint8_t>{1}));
    // On a closed socket a read looks like the peer's hang-up, while writeSome gives EBADF, so a
    // caller can tell its own close from a lost peer when writing.
    EXPECT_EQ(pair.socket->read(), UnixSocket::ReadOutcome::closed());
    EXPECT_EQ(pair.socket->writeSome(std::vector<std::uint8_t>{1}).error(), EBADF);
}

TEST(UnixSocketTest, DestroyingAnOpenSocketClosesIt) {
    const std::size_t before = openDescriptors();
    { Connected pair; }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(UnixSocketTest, ReadHandlerRunsOnTheExecutorUntilClosed) {
    // Declared before the pair, so it is destroyed after the socket whose read watch it holds.
    platform::executor::ManualExecutor executor;
    Connected pair;
    int calls = 0;
    // Reading takes the byte out of the socket, so one written byte should count as one call.
    pair.socket->startReading(executor, [&] {
        ++calls;
        (void)pair.socket->read();
    });
    // The 100 makes a wrongly accepted second handler visible: calls would no longer be 1 after
    // the first byte.
    pair.socket->startReading(executor, [&] { calls += 100; });  // already reading: ignored
    EXPECT_TRUE(pair.socket->isReading());
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);

    ASSERT_EQ(::write(pair.peer, "x", 1), 1);
    executor.runUntilIdle();
    EXPECT_EQ(calls, 1);

    // The byte is already waiting when the socket closes. The handler must not run for it, so the
    // count stays at 1.
    ASSERT_EQ(::write(pair.peer, "y", 1), 1);
    pair.socket->close();
    executor.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST(UnixSocketTest, AddressFollowsTheEnvironmentConvention) {
    using Address = UnixSocket::Address;
    struct Case {
        const char* environment;
        Address expected;
        std::string text;
    };
    // Unset and empty both fall back to the default path, and "UNIX:" is stripped from a path. A
    // TCP value needs a host and a decimal port from 1 to 65535: 0, 65536 and 12a are unusable, as
    // are values lacking a host or a port. IPv6 brackets are dropped in the address and put back
    // by describe. Unusable values keep their text for messages.
    const std::vector<Case> cases{
        {nullptr, Address::local("/var/run/usbmuxd"), "/var/run/usbmuxd"},
        {"", Address::local("/var/run/usbmuxd"), "/var/run/usbmuxd"},
        {"UNIX:/tmp/forwarded", Address::local("/tmp/forwarded"), "/tmp/forwarded"},
        {"127.0.0.1:27015", Address::tcp("127.0.0.1", 27015), "127.0.0.1:27015"},
        {"[::1]:27015", Address::tcp("::1", 27015), "[::1]:27015"},
        {"localhost:1", Address::tcp("localhost", 1), "localhost:1"},
        {"nohost", Address::unusable("nohost"), "nohost"},
        {":27015", Address::unusable(":27015"), ":27015"},
        {"host:", Address::unusable("host:"), "host:"},
        {"host:0", Address::unusable("host:0"), "host:0"},
        {"host:65536", Address::unusable("host:65536"), "host:65536"},
        {"host:12a", Address::unusable("host:12a"), "host:12a"},
    };
    for (const auto& [environment, expected, text] : cases) {
        const auto resolved = Address::resolve("/var/run/usbmuxd", environment);
        // A null environment stands for an unset variable and must not reach the stream as a
        // string.
        EXPECT_EQ(resolved, expected) << (environment ? environment : "(unset)");
        EXPECT_EQ(resolved.describe(), text);
    }
}

TEST(UnixSocketTest, ConnectsOverTcpToNumericHostsOnly) {
    platform::files::UniqueFd server(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size used. The address
    // was bound with port 0, so the kernel picked a free port and getsockname is how the test
    // learns it.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 4), 0);
    ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    // The name localhost is accepted beside the numeric address; another host name gives
    // badAddress further down.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto socket = UnixSocket::connect(UnixSocket::Address::tcp(host, port));
        ASSERT_TRUE(socket.has_value()) << host;
        platform::files::UniqueFd peer(::accept(server.get(), nullptr, nullptr));
        ASSERT_TRUE(socket->write(std::vector<std::uint8_t>{7, 8}));
        std::uint8_t received[2]{};
        EXPECT_EQ(::read(peer.get(), received, 2), 2);
        EXPECT_EQ(received[1], 8);
    }
    // With the server gone its port refuses connections, which the next check relies on.
    server.reset();

    EXPECT_EQ(UnixSocket::connect(UnixSocket::Address::tcp("127.0.0.1", port)).error(),
              UnixSocket::ConnectError::connect(ECONNREFUSED));
    // The same closed port gives badAddress here and not ECONNREFUSED, so the host name is turned
    // down before a connect is tried.
    EXPECT_EQ(UnixSocket::connect(UnixSocket::Address::tcp("usbmuxd.example", port)).error(),
              UnixSocket::ConnectError::badAddress());
    EXPECT_EQ(UnixSocket::connect(UnixSocket::Address::unusable("x")).error(),
              UnixSocket::ConnectError::badAddress());
}

// startConnect never waits: a TCP connect is finished by its owner once the
// socket is writable, with the same outcomes as the waiting connect.
TEST(UnixSocketTest, StartConnectLeavesATcpConnectToItsOwner) {
    platform::files::UniqueFd server(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.get(), 4), 0);
    ASSERT_EQ(::getsockname(server.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto tcp = UnixSocket::Address::tcp("127.0.0.1", ntohs(address.sin_port));

    // Finishes on the executor's writability watch, as the link service does.
    const auto finish = [](UnixSocket& socket) -> std::optional<UnixSocket::ConnectError> {
        platform::executor::ManualExecutor executor;
        bool writable = false;
        auto watch = executor.watchWritable(socket.fd(), [&] { writable = true; });
        // Bounded so that a watch that does not fire ends in a failed expectation instead of a
        // hang.
        for (int i = 0; i < 1000 && !writable; ++i) {
            executor.pollIo();
        }
        EXPECT_TRUE(writable);
        // Writable means that the connect has ended, not that it succeeded; finishConnect tells
        // which. The watch goes first, because finishConnect closes the descriptor when the
        // connect failed.
        watch.cancel();
        return socket.finishConnect();
    };

    auto socket = UnixSocket::startConnect(tcp);
    ASSERT_TRUE(socket.has_value());
    // A loopback connect may complete at once, so both outcomes are allowed, and the socket must
    // be out of the connecting state after either.
    if (socket->isConnecting()) {
        EXPECT_EQ(finish(*socket), std::nullopt);
    }
    EXPECT_FALSE(socket->isConnecting());
    platform::files::UniqueFd peer(::accept(server.get(), nullptr, nullptr));
    ASSERT_TRUE(socket->write(std::vector<std::uint8_t>{9}));
    std::uint8_t received = 0;
    EXPECT_EQ(::read(peer.get(), &received, 1), 1);
    EXPECT_EQ(received, 9);
    peer.reset();
    server.reset();

    // Nothing listens any more: refused, at once or once finished, and closed.
    auto refused = UnixSocket::startConnect(tcp);
    if (refused.has_value()) {
        ASSERT_TRUE(refused->isConnecting());
        EXPECT_EQ(finish(*refused), UnixSocket::ConnectError::connect(ECONNREFUSED));
        EXPECT_TRUE(refused->isClosed());
    } else {
        EXPECT_EQ(refused.error(), UnixSocket::ConnectError::connect(ECONNREFUSED));
    }

    // A local path is never left connecting.
    Listener listener;
    ASSERT_TRUE(listener.listen());
    auto local = UnixSocket::startConnect(UnixSocket::Address::local(listener.path()));
    ASSERT_TRUE(local.has_value());
    EXPECT_FALSE(local->isConnecting());
    // On a socket that is not connecting, finishConnect reports success and leaves it open, so an
    // owner can call it without asking first.
    EXPECT_EQ(local->finishConnect(), std::nullopt);
    EXPECT_FALSE(local->isClosed());
}

TEST(UnixSocketTest, ErrorAndOutcomeTexts) {
    EXPECT_EQ(UnixSocket::ConnectError::socket(24).describe(), "socket(24)");
    EXPECT_EQ(UnixSocket::ConnectError::connect(2).describe(), "connect(2)");
    EXPECT_EQ(UnixSocket::ConnectError::pathTooLong().describe(), "pathTooLong");
    EXPECT_EQ(UnixSocket::ConnectError::badAddress().describe(), "badAddress");
    // The number is the count of bytes, not their values; for socket and connect it is the errno.
    EXPECT_EQ(UnixSocket::ReadOutcome::bytes({1, 2, 3}).describe(), "bytes(3)");
    EXPECT_EQ(UnixSocket::ReadOutcome::nothingNow().describe(), "nothingNow");
    EXPECT_EQ(UnixSocket::ReadOutcome::closed().describe(), "closed");
}

}  // namespace
}  // namespace morvit_usb
