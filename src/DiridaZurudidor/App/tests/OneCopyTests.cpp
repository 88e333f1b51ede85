#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "DiridaZurudidor/App/OneCopy.h"
#include "Platform/Executor/ManualExecutor.h"

namespace dirida_zurudidor_app {
namespace {

namespace fs = std::filesystem;

struct OneCopyTest : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/vesk-onecopy-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder / "vesk-xt.socket";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::unique_ptr<ShowRequests> listening() {
        auto made = ShowRequests::listen(executor, path, [this] { ++shows; });
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        return made ? std::move(*made) : nullptr;
    }
    // Drives the executor while `done` is not ready, for at most five seconds.
    template <class Future>
    bool driveUntil(Future& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntilIdle();
            if (done.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) {
                executor.runUntilIdle();
                return true;
            }
        }
        return false;
    }
    // Connects as a client, says `text`, and gives back what came back.
    static std::string talk(const fs::path& to, const std::string& text) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, to.c_str(), sizeof address.sun_path - 1);
        std::string reply;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char buffer[64];
            timeval limit{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                reply.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
        return reply;
    }

    platform::executor::ManualExecutor executor;
    fs::path folder;
    fs::path path;
    int shows = 0;
};

TEST_F(OneCopyTest, ASecondLaunchOfTheSameUserIsAnsweredAndShowsTheRunningCopy) {
    auto requests = listening();
    ASSERT_NE(requests, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U) << "only this user may connect";

    auto asked = std::async(std::launch::async, [this] { return askToShow(path); });
    ASSERT_TRUE(driveUntil(asked));
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(shows, 1);

    // Nothing listening: the second launch hears no answer.
    requests.reset();
    EXPECT_FALSE(fs::exists(path)) << "the socket goes with the copy that made it";
    EXPECT_FALSE(askToShow(path));
}

TEST_F(OneCopyTest, OnlyTheWordShowIsHeardAndNothingElseSteersTheRunningCopy) {
    auto requests = listening();
    ASSERT_NE(requests, nullptr);
    for (const std::string& text : std::vector<std::string>{"open /etc/passwd\n", "show", "show\nshow\n", "SHOW\n",
                                                             std::string(4096, 'x')}) {
        auto said = std::async(std::launch::async, [this, text] { return talk(path, text); });
        ASSERT_TRUE(driveUntil(said));
        EXPECT_EQ(said.get(), "") << "answered " << text.substr(0, 20);
    }
    EXPECT_EQ(shows, 0);
}

// The socket's mode keeps other users out; even where they could reach it
// (a folder and socket opened up by hand here) their request is not heard.
TEST_F(OneCopyTest, AnotherUsersRequestIsNotHeard) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to speak as another user";
    }
    auto requests = listening();
    ASSERT_NE(requests, nullptr);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        // Spoken by hand: askToShow itself would not even talk to another user's copy.
        ::_exit(talk(path, "show\n").empty() ? 0 : 1);
    }
    auto exited = std::async(std::launch::async, [child] {
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    });
    ASSERT_TRUE(driveUntil(exited));
    const int status = exited.get();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
    EXPECT_EQ(shows, 0);
}

// The second launch asks only a copy of its own user: where another user listens at
// the path (a socket planted there), it says nothing to it and does not take that
// user's answer for a running copy of its own.
TEST_F(OneCopyTest, ASecondLaunchDoesNotTalkToAnotherUsersSocket) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user's listener that answers as a running copy would, and says
        // through its exit status whether anything was said to it.
        ::close(ready[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1) != 0 || ::write(ready[1], "r", 1) != 1) {
            ::_exit(4);
        }
        pollfd waiting{fd, POLLIN, 0};
        const int client = ::poll(&waiting, 1, 5000) == 1 ? ::accept(fd, nullptr, nullptr) : -1;
        if (client < 0) {
            ::_exit(5);
        }
        timeval limit{2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char heard[16];
        if (::recv(client, heard, sizeof heard, 0) > 0) {
            (void)::send(client, "shown\n", 6, MSG_NOSIGNAL);
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char signal = 0;
    const bool listening = ::read(ready[0], &signal, 1) == 1;
    ::close(ready[0]);
    if (listening) {
        EXPECT_FALSE(askToShow(path)) << "another user's answer was taken for a running copy";
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(listening) << "the other user's listener did not start (status " << status << ")";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second launch spoke to another user's socket";
}

TEST_F(OneCopyTest, AFileThatIsNotASocketIsLeftAlone) {
    { std::ofstream(path) << "notes"; }
    auto made = ShowRequests::listen(executor, path, [] {});
    EXPECT_FALSE(made.has_value());
    std::ifstream in(path);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "notes");
}

TEST(ShowSocketPath, TheRuntimeFolderFirstElseBesideTheLock) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime != nullptr ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(showSocketPath(fs::path("/home/a/.local/share/vesk-xt/receiver.lock")),
              fs::path("/run/user/1000/vesk-xt.socket"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(showSocketPath(fs::path("/home/a/.local/share/vesk-xt/receiver.lock")),
              fs::path("/home/a/.local/share/vesk-xt/show.socket"));
    EXPECT_EQ(showSocketPath(std::nullopt), std::nullopt);
    EXPECT_EQ(showSocketPath(fs::path("/" + std::string(200, 'd') + "/receiver.lock")), std::nullopt)
        << "too long for a socket address";
    if (!saved.empty()) {
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
