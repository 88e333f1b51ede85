#include "testing/StandInXServer/StandInXServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>

namespace testing_fixtures {

namespace {

// Binds and listens at the display's socket; -1 when taken or not possible.
int listenAt(const std::string& path, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (abstract) {
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    } else {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Whether anything listens at the path's abstract name. Without waiting: a
// listener that never accepts (another stand-in's) has its queue full soon.
bool abstractTaken(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    const bool taken =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EAGAIN;
    ::close(fd);
    return taken;
}

// The refusal a server sends when it will not take a client: Failed (0), the
// reason's length, protocol 11.0, the reason's length in 4-byte units, the reason.
constexpr std::array<std::uint8_t, 16> refusal{0,   8,   11,  0,   0,   0,   2,   0,
                                               's', 't', 'a', 'n', 'd', '-', 'i', 'n'};

// Authenticate (2): the server wants more from the client before it takes it; no
// reason follows (its length in 4-byte units is 0).
constexpr std::array<std::uint8_t, 8> authenticate{2, 0, 0, 0, 0, 0, 0, 0};

// Success (1), protocol 11.0, then 8 units of 4 bytes: release 1, a resource
// id base and mask, no motion buffer, no vendor, a request length of 65535
// units, no screens and no pixmap formats, least significant byte first,
// keycodes 8 to 255.
constexpr std::array<std::uint8_t, 40> accepted{
    1,    0,    11,   0,    0, 0, 8, 0,  // status, unused, protocol major and minor, length
    1,    0,    0,    0,                 // release number
    0,    0,    0x20, 0,                 // resource id base
    0xff, 0xff, 0x1f, 0,                 // resource id mask
    0,    0,    0,    0,                 // motion buffer size
    0,    0,    0xff, 0xff,              // vendor length, maximum request length
    0,    0,    0,    0,                 // screens, pixmap formats, image and bitmap order
    32,   32,   8,    255,               // bitmap scanline unit and pad, keycodes
    0,    0,    0,    0,                 // unused
};

// Success with one screen of 1280x800 at depth 24 (no depths listed), and
// nothing else: the fixed part above (with 1 screen), then the screen.
constexpr std::array<std::uint8_t, 80> acceptedWithScreen{
    1,    0,    11,   0,    0, 0, 18, 0,  // status, unused, protocol major and minor, length
    1,    0,    0,    0,                  // release number
    0,    0,    0x20, 0,                  // resource id base
    0xff, 0xff, 0x1f, 0,                  // resource id mask
    0,    0,    0,    0,                  // motion buffer size
    0,    0,    0xff, 0xff,               // vendor length, maximum request length
    1,    0,    0,    0,                  // screens, pixmap formats, image and bitmap order
    32,   32,   8,    255,                // bitmap scanline unit and pad, keycodes
    0,    0,    0,    0,                  // unused
    0x01, 0x01, 0,    0,                  // root window
    0x20, 0,    0,    0,                  // default colormap
    0xff, 0xff, 0xff, 0,                  // white pixel
    0,    0,    0,    0,                  // black pixel
    0,    0,    0,    0,                  // current input masks
    0x00, 0x05, 0x20, 0x03,               // width and height in pixels
    0x2c, 0x01, 0xbc, 0,                  // width and height in millimetres
    1,    0,    1,    0,                  // installed maps, least and most
    0x21, 0,    0,    0,                  // root visual
    0,    0,    24,   0,                  // backing stores, save unders, root depth, depths
};

}  // namespace

StandInXServer::StandInXServer(Listens where, Answers how) : how_(how) {
    for (int number = 7300; number < 7400 && fd_ < 0; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(path) || abstractTaken(path)) {
            continue;
        }
        fd_ = listenAt(path, where == Listens::abstract);
        if (fd_ >= 0) {
            number_ = number;
            path_ = where == Listens::path ? path : "";
        }
    }
    if (fd_ >= 0 && how != Answers::never) {
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
}

StandInXServer::~StandInXServer() {
    close();
}

void StandInXServer::close() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto told = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0) {
        ::close(stop_);
        stop_ = -1;
    }
    for (const int client : held_) {
        ::close(client);
    }
    held_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

void StandInXServer::serve() {
    while (true) {
        std::array<pollfd, 2> ready{pollfd{fd_, POLLIN, 0}, pollfd{stop_, POLLIN, 0}};
        if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (ready[1].revents != 0) {
            return;
        }
        if (ready[0].revents == 0) {
            continue;
        }
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        if (how_ == Answers::grabbed) {
            held_.push_back(client);
            continue;
        }
        // The setup request's fixed part, then the reply.
        std::array<char, 12> request{};
        pollfd said{client, POLLIN, 0};
        if (::poll(&said, 1, 5000) == 1 && ::recv(client, request.data(), request.size(), MSG_WAITALL) > 0) {
            std::span<const std::uint8_t> reply = refusal;
            if (how_ == Answers::firstOnly && answered_ == 0) {
                reply = accepted;
            } else if (how_ == Answers::authenticate) {
                reply = authenticate;
            } else if (how_ == Answers::screenThenGone) {
                reply = acceptedWithScreen;
            }
            ++answered_;
            [[maybe_unused]] const auto sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

}  // namespace testing_fixtures
