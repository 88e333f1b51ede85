#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "Platform/Capture/X11Access.h"
#include "testing/GrowableScreen/DisplayFd.h"
#include "VadoruvEze/ShareTarget.h"

namespace vadoruv_eze {
namespace screen_recording_permission_x11_tests {
namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// A private Xvfb that takes at most 64 clients, so a test can fill it up.
class SmallServer {
public:
    SmallServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            dup2(fds[1], 3);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 1);
            dup2(devNull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-maxclients", "64", "-screen", "0", "640x480x24", "-noreset",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        server_ = pid;
        const auto number = testing_fixtures::readDisplayNumber(fds[0], 10'000);
        close(fds[0]);
        if (number) {
            display_ = ":" + *number;
        }
        // Ready means a client is let in: on a busy machine the number can come
        // before the first connection is accepted.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool accepts = false;
        while (!display_.empty() && !accepts && std::chrono::steady_clock::now() < until) {
            const Connection probe(xcb_connect(display_.c_str(), nullptr));
            accepts = xcb_connection_has_error(probe.get()) == 0;
            if (!accepts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!accepts) {
            display_.clear();
        }
    }
    ~SmallServer() { kill(); }

    void kill() {
        if (server_) {
            ::kill(*server_, SIGTERM);
            waitpid(*server_, nullptr, 0);
            server_.reset();
        }
    }
    bool ready() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

    // Opens clients until the server turns one away; they stay open with the returned list.
    std::vector<Connection> fill() const {
        std::vector<Connection> clients;
        for (int i = 0; i < 80; ++i) {
            Connection client(xcb_connect(display_.c_str(), nullptr));
            if (xcb_connection_has_error(client.get()) != 0) {
                break;
            }
            clients.push_back(std::move(client));
        }
        return clients;
    }

private:
    std::optional<pid_t> server_;
    std::string display_;
};

TEST(ScreenRecordingPermissionX11, OneKeptConnectionOutlastsAFullAndALostServer) {
    SmallServer server;
    ASSERT_TRUE(server.ready()) << "Xvfb did not start";
    platform::capture::X11Access access(server.display());
    const auto check = ScreenRecordingPermission::check(server.display());
    EXPECT_TRUE(access.granted());
    EXPECT_TRUE(check());

    // Every slot taken: a new connection is refused, the kept one still answers.
    const auto clients = server.fill();
    ASSERT_LT(clients.size(), 80u) << "the server never refused a client";
    EXPECT_FALSE(ScreenRecordingPermission::granted(server.display().c_str()));
    for (int call = 0; call < 20; ++call) {
        EXPECT_TRUE(access.granted()) << call;
        EXPECT_TRUE(check()) << call;
    }
    EXPECT_EQ(access.connectionAttempts(), 1u);

    // The server gone: the lost connection is no withdrawn permission.
    server.kill();
    // The client library sees the closed socket when it next reads; every answer
    // until then and after it is "granted", and the lost connection is replaced once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        EXPECT_TRUE(access.granted());
        EXPECT_TRUE(check());
    } while (access.connectionAttempts() < 2u && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(access.connectionAttempts(), 2u);
}

TEST(ScreenRecordingPermissionX11, NoServerEverAnsweringIsNoPermission) {
    platform::capture::X11Access access(std::string(":97"));
    EXPECT_FALSE(access.granted());
    EXPECT_FALSE(access.granted());
    EXPECT_EQ(access.connectionAttempts(), 2u);
    EXPECT_FALSE(ScreenRecordingPermission::check(std::string(":97"))());
}

}  // namespace
}  // namespace screen_recording_permission_x11_tests
}  // namespace vadoruv_eze
