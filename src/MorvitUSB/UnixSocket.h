#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Files/UniqueFd.h"

namespace morvit_usb {

// One connected, non-blocking stream socket to usbmuxd: a Unix socket, or TCP
// when the daemon is forwarded. Used on one executor only; closes its
// descriptor exactly once (explicitly, or when destroyed while still open).
class UnixSocket {
public:
    // Largest path that fits sockaddr_un::sun_path with its terminating zero.
    static constexpr std::size_t maxPathBytes = 107;
    static constexpr std::size_t readChunk = 4096;
    static constexpr int sendBufferBytes = 262'144;
    // Bound on waiting for a TCP connection to a forwarded daemon, in the
    // blocking connect and in the owner's watch over startConnect.
    static constexpr base::Duration tcpConnectTimeout = base::Duration::milliseconds(500);

    // Where usbmuxd listens.
    class Address {
    public:
        struct Local {
            std::string path;
            bool operator==(const Local&) const = default;
        };
        struct Tcp {
            std::string host;
            std::uint16_t port = 0;
            bool operator==(const Tcp&) const = default;
        };
        // An address setting that cannot be used; keeps the text as given.
        struct Unusable {
            std::string text;
            bool operator==(const Unusable&) const = default;
        };
        using Value = std::variant<Local, Tcp, Unusable>;

        static Address local(std::string path) { return Address{Local{std::move(path)}}; }
        static Address tcp(std::string host, std::uint16_t port) {
            return Address{Tcp{std::move(host), port}};
        }
        static Address unusable(std::string text) { return Address{Unusable{std::move(text)}}; }

        // The daemon's address: the USBMUXD_SOCKET_ADDRESS value when one is
        // given ("UNIX:/path" or "host:port"), else the configured path.
        static Address resolve(std::string_view configuredPath, const char* environmentValue);

        const Value& value() const { return value_; }
        // The path, "host:port", or the unusable text.
        std::string describe() const;
        bool operator==(const Address&) const = default;

    private:
        explicit Address(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    class ConnectError {
    public:
        struct Socket {
            std::int32_t error = 0;
            bool operator==(const Socket&) const = default;
        };
        struct Connect {
            std::int32_t error = 0;
            bool operator==(const Connect&) const = default;
        };
        struct PathTooLong {
            bool operator==(const PathTooLong&) const = default;
        };
        struct BadAddress {
            bool operator==(const BadAddress&) const = default;
        };
        using Value = std::variant<Socket, Connect, PathTooLong, BadAddress>;

        static ConnectError socket(std::int32_t error) { return ConnectError{Socket{error}}; }
        static ConnectError connect(std::int32_t error) { return ConnectError{Connect{error}}; }
        static ConnectError pathTooLong() { return ConnectError{PathTooLong{}}; }
        static ConnectError badAddress() { return ConnectError{BadAddress{}}; }

        const Value& value() const { return value_; }
        // "socket(13)", "connect(2)", "pathTooLong", "badAddress".
        std::string describe() const;
        bool operator==(const ConnectError&) const = default;

    private:
        explicit ConnectError(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    class ReadOutcome {
    public:
        struct Bytes {
            std::vector<std::uint8_t> bytes;
            bool operator==(const Bytes&) const = default;
        };
        struct NothingNow {
            bool operator==(const NothingNow&) const = default;
        };
        struct Closed {
            bool operator==(const Closed&) const = default;
        };
        using Value = std::variant<Bytes, NothingNow, Closed>;

        static ReadOutcome bytes(std::vector<std::uint8_t> bytes) {
            return ReadOutcome{Bytes{std::move(bytes)}};
        }
        static ReadOutcome nothingNow() { return ReadOutcome{NothingNow{}}; }
        static ReadOutcome closed() { return ReadOutcome{Closed{}}; }

        const Value& value() const { return value_; }
        // The bytes read, or nullptr for the other outcomes.
        const std::vector<std::uint8_t>* data() const {
            const auto* read = std::get_if<Bytes>(&value_);
            return read == nullptr ? nullptr : &read->bytes;
        }
        bool isClosed() const { return std::holds_alternative<Closed>(value_); }
        // "bytes(n)", "nothingNow", "closed".
        std::string describe() const;
        bool operator==(const ReadOutcome&) const = default;

    private:
        explicit ReadOutcome(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    static std::expected<UnixSocket, ConnectError> connect(std::string_view path);
    // Waits up to tcpConnectTimeout for a TCP address.
    static std::expected<UnixSocket, ConnectError> connect(const Address& address);
    // Never waits: a local path connects (or fails) at once; a TCP connect may
    // still be under way (isConnecting()). Its owner watches the descriptor
    // for writability and then calls finishConnect().
    static std::expected<UnixSocket, ConnectError> startConnect(const Address& address);

    UnixSocket(UnixSocket&& other) noexcept;
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;
    ~UnixSocket();

    int fd() const { return fd_.get(); }
    bool isClosed() const { return !fd_.valid(); }
    bool isReading() const { return reading_; }
    // A TCP connect started by startConnect that has not been finished yet.
    bool isConnecting() const { return connecting_; }

    // Once a connecting socket is writable (or failed): nothing when the
    // connection is made, else its error, and the socket is closed. Nothing
    // for a socket that is not connecting.
    std::optional<ConnectError> finishConnect();

    // Calls handler on executor whenever the socket is readable or at its end.
    // False when the executor cannot watch the descriptor (the socket would
    // never be read), when closed, or when already reading.
    bool startReading(platform::executor::Executor& executor, platform::executor::Task handler);

    // One read of at most 4096 bytes.
    ReadOutcome read();

    // Writes every byte; false when closed, on a failed or zero write, or when
    // the socket would block (bytes already written stay written).
    bool write(std::span<const std::uint8_t> bytes);

    // One send: the count written, or the errno (EBADF once closed).
    std::expected<std::size_t, int> writeSome(std::span<const std::uint8_t> bytes);

    // Stops reading and closes the descriptor; later calls do nothing.
    void close();

private:
    explicit UnixSocket(platform::files::UniqueFd fd, bool connecting = false)
        : fd_(std::move(fd)), connecting_(connecting) {}

    platform::files::UniqueFd fd_;
    bool connecting_ = false;
    bool reading_ = false;
    platform::executor::TaskHandle watch_;
};

}  // namespace morvit_usb
