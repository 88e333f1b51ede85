#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "DiridaZurudidor/App/OneCopy.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Signals/StopSignals.h"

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
    bool driveUntil(Future& done, std::chrono::seconds bound = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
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
    for (const std::string& text : std::vector<std::string>{"open /etc/passwd\n", "show", "show\nshow\n",
                                                            "SHOW\n", std::string(4096, 'x')}) {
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

// Connections that never speak are closed once their time is up, so that
// they cannot keep every place taken: a launch after them is heard.
TEST_F(OneCopyTest, SilentConnectionsAreClosedAndLaterLaunchesAreHeard) {
    auto requests = listening();
    ASSERT_NE(requests, nullptr);
    std::vector<platform::files::UniqueFd> silent;
    for (std::size_t index = 0; index < ShowRequests::maxClients; ++index) {
        platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        silent.push_back(std::move(fd));
    }
    executor.runUntilIdle();
    executor.advanceBy(ShowRequests::clientTimeout - base::Duration::milliseconds(1));
    for (const auto& fd : silent) {
        pollfd waiting{fd.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "closed before its time was up";
    }
    executor.advanceBy(base::Duration::milliseconds(1));
    for (const auto& fd : silent) {
        char byte = 0;
        EXPECT_EQ(::recv(fd.get(), &byte, 1, MSG_DONTWAIT), 0) << "a silent connection is still open";
    }
    auto asked = std::async(std::launch::async, [this] { return askToShow(path); });
    ASSERT_TRUE(driveUntil(asked));
    EXPECT_TRUE(asked.get()) << "a launch after silent connections was not heard";
    EXPECT_EQ(shows, 1);
}

// A flood of connections of the same user that never speak, each made again as soon as it
// is closed, keeps no launch out (the flood's time is never up here: the clock stands
// still). One ask can go unheard: a launch held up between connecting and saying its
// request is accepted silent, and four newer connections push it out. A launch asks again
// until its patience is up, so each launch here is a whole one, at a held lock.
TEST_F(OneCopyTest, AFloodOfSilentReconnectingClientsDoesNotKeepALaunchOut) {
    auto requests = listening();
    ASSERT_NE(requests, nullptr);
    const fs::path lockPath = folder / "vesk-xt" / "receiver.lock";
    auto held = platform::receiver_lock::ReceiverLock::acquire(
        lockPath, platform::receiver_lock::ReceiverLock::applicationHolder);
    ASSERT_TRUE(held.has_value());
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::vector<std::thread> flood;
    for (int index = 0; index < 8; ++index) {
        flood.emplace_back([this, &stop, &connections] {
            while (!stop) {
                platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                    continue;
                }
                ++connections;
                // Silent until closed (or the test ends), then at it again.
                pollfd waiting{fd.get(), POLLIN, 0};
                while (!stop && ::poll(&waiting, 1, 10) == 0) {
                }
            }
        });
    }
    // The flood has taken every place before the launches come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (connections < static_cast<int>(ShowRequests::maxClients) * 2 &&
           std::chrono::steady_clock::now() < deadline) {
        executor.runUntilIdle();
    }
    // Patience to spare: whether a launch is heard is the verdict, not how soon.
    const ClaimPatience patience{.answer = std::chrono::seconds(60)};
    for (int launch = 0; launch < 3; ++launch) {
        auto claimed = std::async(std::launch::async,
                                  [&] { return claimLaunch(lockPath, path, patience).outcome; });
        EXPECT_TRUE(driveUntil(claimed, std::chrono::seconds(90)));
        EXPECT_EQ(claimed.get(), LaunchClaim::Outcome::shown)
            << "launch " << launch << " was not heard in the flood";
    }
    stop = true;
    for (auto& thread : flood) {
        thread.join();
    }
    EXPECT_EQ(shows, 3);
    EXPECT_GT(connections, static_cast<int>(ShowRequests::maxClients));
}

// More silent connections than places: the oldest make room for the newer ones, so no more
// than maxClients are ever kept waiting.
TEST_F(OneCopyTest, TheOldestWaitingConnectionsMakeRoomForNewerOnes) {
    auto requests = listening();
    ASSERT_NE(requests, nullptr);
    std::vector<platform::files::UniqueFd> silent;
    for (std::size_t index = 0; index < ShowRequests::maxClients + 2; ++index) {
        platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // One at a time, so that their order is the order they are heard in.
        executor.runUntilIdle();
        silent.push_back(std::move(fd));
    }
    std::vector<bool> closed;
    for (const auto& fd : silent) {
        char byte = 0;
        closed.push_back(::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0);
    }
    std::vector<bool> expected(ShowRequests::maxClients + 2, false);
    expected[0] = expected[1] = true;
    EXPECT_EQ(closed, expected) << "the two oldest go, the newest stay";
}

// A copy that holds the lock but does not answer (here: its socket is left with no one
// listening) is not taken for another receiver: the launch says it could not ask it to show
// its window.
TEST_F(OneCopyTest, ALaunchTheRunningCopyDoesNotAnswerSaysSo) {
    const fs::path lockPath = folder / "vesk-xt" / "receiver.lock";
    auto held = platform::receiver_lock::ReceiverLock::acquire(
        lockPath, platform::receiver_lock::ReceiverLock::applicationHolder);
    ASSERT_TRUE(held.has_value());
    platform::files::UniqueFd mute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(mute.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(mute.get(), 8), 0);
    mute.reset();

    const auto claim = claimLaunch(lockPath, path, {.answer = std::chrono::milliseconds(200)});
    EXPECT_EQ(claim.outcome, LaunchClaim::Outcome::unanswered);
    const auto end = launchEnd(claim);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 1);
    EXPECT_NE(end->message.find("Vesk XT is already running on this account, but it could not be asked to "
                                "show its window"),
              std::string::npos)
        << end->message;
    EXPECT_EQ(end->message.find("Quit it first"), std::string::npos) << "not another receiver";
}

// A copy whose socket takes the request (its queue has room) but that never
// answers: the ask gives up when its patience ends instead of waiting for a
// reply that never comes.
TEST_F(OneCopyTest, AskingACopyThatTakesTheRequestButNeverAnswersGivesUp) {
    platform::files::UniqueFd mute(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(mute.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(mute.get(), 8), 0);

    auto asked =
        std::async(std::launch::async, [this] { return askToShow(path, std::chrono::milliseconds(200)); });
    const bool ended = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Closing the socket lets go of an ask still waiting, so that the test ends.
    mute.reset();
    ASSERT_TRUE(ended) << "the ask waited past its patience on a copy that never answers";
    EXPECT_FALSE(asked.get());
}

// Virtual time for a launch: its rests pass at once, and a copy that is asked
// takes all the time it is given and does not answer (hung), or refuses at once
// (its socket not open yet).
struct VirtualLaunchWaits final : LaunchWaits {
    explicit VirtualLaunchWaits(bool hung) : hung(hung) {}
    Clock::time_point now() override { return clock; }
    std::optional<int> restUntil(Clock::time_point until) override {
        clock = std::max(clock, until);
        return std::nullopt;
    }
    bool askToShow(const fs::path&, Clock::time_point giveUpAt) override {
        ++asks;
        if (hung) {
            clock = std::max(clock, giveUpAt);
        }
        return false;
    }
    bool hung;
    Clock::time_point clock{std::chrono::hours(1)};
    int asks = 0;
};

// However the running copy fails to answer, the launch says so once the answer
// patience (3 s) is up, not later: asking a copy that hangs gives up when that
// patience ends.
TEST_F(OneCopyTest, ALaunchAtACopyThatDoesNotAnswerEndsWhenItsPatienceIsUp) {
    const fs::path lockPath = folder / "vesk-xt" / "receiver.lock";
    auto held = platform::receiver_lock::ReceiverLock::acquire(
        lockPath, platform::receiver_lock::ReceiverLock::applicationHolder);
    ASSERT_TRUE(held.has_value());
    for (const bool hung : {true, false}) {
        VirtualLaunchWaits waits(hung);
        const auto start = waits.clock;
        const auto claim = claimLaunch(lockPath, path, {}, nullptr, waits);
        EXPECT_EQ(claim.outcome, LaunchClaim::Outcome::unanswered) << (hung ? "hung" : "refusing");
        EXPECT_EQ(waits.clock - start, ClaimPatience{}.answer) << (hung ? "hung" : "refusing");
        EXPECT_GE(waits.asks, hung ? 1 : 30) << "asked again meanwhile";
    }
}

// A copy that does not accept (hung) has its queue of connections full after a
// few launches; the next launch's connect() is waited on only up to its
// patience too. Asked in a child, so that a wait without end can be ended.
TEST_F(OneCopyTest, AskingACopyWhoseQueueIsFullGivesUpWithinItsPatience) {
    platform::files::UniqueFd hung(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(hung.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hung.get(), 0), 0);
    std::vector<platform::files::UniqueFd> queued;
    while (queued.size() < 16) {
        platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            break;
        }
        queued.push_back(std::move(fd));
    }
    ASSERT_LT(queued.size(), 16U) << "the queue never filled";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(askToShow(path, std::chrono::milliseconds(300)) ? 1 : 0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "asking waited on the full queue without end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a copy that never accepted was taken as answering";
}

// A launch that waits for an ending copy ends at once on SIGTERM, SIGINT or
// SIGHUP, without the lock: it does not first wait for the copy to end and then
// start in full. Each launch is a child that blocks the stop signals as the
// program does, and says through its status how its claim ended.
TEST_F(OneCopyTest, AStopSignalEndsALaunchThatWaitsForAnEndingCopyAtOnce) {
    const fs::path lockPath = folder / "vesk-xt" / "receiver.lock";
    auto ending = platform::receiver_lock::ReceiverLock::acquire(
        lockPath, platform::receiver_lock::ReceiverLock::applicationHolder);
    ASSERT_TRUE(ending.has_value());
    ASSERT_EQ(ending->noteEnding(), std::nullopt);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int waiting[2] = {-1, -1};
        ASSERT_EQ(::pipe2(waiting, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(waiting[0]);
            if (!platform::signals::blockStopSignals()) {
                ::_exit(10);
            }
            const auto claim = claimLaunch(lockPath, path, {.ending = std::chrono::seconds(120)}, [&waiting] {
                [[maybe_unused]] const auto said = ::write(waiting[1], "w", 1);
            });
            if (claim.lock) {
                ::_exit(11);
            }
            ::_exit(claim.outcome == LaunchClaim::Outcome::stopped && claim.stopSignal == signal ? 0 : 12);
        }
        ::close(waiting[1]);
        char said = 0;
        pollfd heard{waiting[0], POLLIN, 0};
        const bool waits = ::poll(&heard, 1, 20000) == 1 && ::read(waiting[0], &said, 1) == 1;
        ::close(waiting[0]);
        EXPECT_TRUE(waits) << strsignal(signal) << ": the launch did not begin to wait";
        ::kill(child, signal);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << strsignal(signal) << ": the launch went on waiting";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal) << ": ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << strsignal(signal) << ": 10 could not block the signals, 11 took the lock, 12 ended otherwise";
    }
}

// A copy that has begun to end says so in the lock's note: a launch then
// does not ask it to show itself (it would go a moment later, leaving nothing
// running), even while it still listens, but waits for the lock and runs;
// when the ending copy does not end within the patience given, it says so.
TEST_F(OneCopyTest, ALaunchWaitsForAnEndingCopyAndThenRuns) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        // When the ending copy lets the lock go; never when none.
        std::optional<std::chrono::milliseconds> endsAfter;
        LaunchClaim::Outcome outcome;
    };
    const std::vector<Case> cases{
        {"ends in time", 300ms, LaunchClaim::Outcome::run},
        {"does not end in time", std::nullopt, LaunchClaim::Outcome::stillEnding},
    };
    const fs::path lockPath = folder / "vesk-xt" / "receiver.lock";
    for (const auto& c : cases) {
        auto ending = platform::receiver_lock::ReceiverLock::acquire(
            lockPath, platform::receiver_lock::ReceiverLock::applicationHolder);
        ASSERT_TRUE(ending.has_value()) << c.name;
        ASSERT_EQ(ending->noteEnding(), std::nullopt) << c.name;
        auto requests = listening();
        ASSERT_NE(requests, nullptr);
        shows = 0;
        std::atomic<int> waits = 0;
        const auto asked = std::chrono::steady_clock::now();
        auto claimed = std::async(std::launch::async, [&] {
            return claimLaunch(lockPath, path, {.answer = 3s, .ending = 1500ms}, [&waits] { ++waits; });
        });
        while (claimed.wait_for(2ms) != std::future_status::ready) {
            executor.runUntilIdle();
            if (c.endsAfter && ending && std::chrono::steady_clock::now() - asked >= *c.endsAfter) {
                ending = std::unexpected(platform::receiver_lock::LockRefusal{});
                requests.reset();
            }
        }
        const auto claim = claimed.get();
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(claim.outcome, c.outcome) << c.name;
        EXPECT_EQ(shows, 0) << c.name << ": the ending copy was asked to show itself";
        EXPECT_EQ(waits.load(), 1) << c.name;
        if (c.endsAfter) {
            EXPECT_TRUE(claim.lock.has_value()) << c.name;
            EXPECT_GE(took, *c.endsAfter) << c.name;
            EXPECT_FALSE(launchEnd(claim).has_value()) << c.name;
        } else {
            EXPECT_GE(took, 1500ms) << c.name;
            const auto end = launchEnd(claim);
            ASSERT_TRUE(end.has_value()) << c.name;
            EXPECT_EQ(end->status, 1);
            EXPECT_TRUE(
                end->message.starts_with("vesk-xt: Vesk XT is ending on this account, and it has not "
                                         "ended yet."))
                << end->message;
        }
    }
}

TEST(OneCopyLaunchEnd, EachOutcomeSaysWhatHappened) {
    LaunchClaim claim;
    EXPECT_FALSE(launchEnd(claim).has_value()) << "a launch that runs goes on";
    claim.outcome = LaunchClaim::Outcome::shown;
    ASSERT_TRUE(launchEnd(claim));
    EXPECT_EQ(launchEnd(claim)->status, 0);
    EXPECT_TRUE(launchEnd(claim)->message.starts_with(
        "vesk-xt: Vesk XT is already running on this account; it shows its window now."));
    claim.outcome = LaunchClaim::Outcome::refused;
    claim.holder = "tablet-probe receive";
    ASSERT_TRUE(launchEnd(claim));
    EXPECT_EQ(launchEnd(claim)->status, 1);
    EXPECT_TRUE(launchEnd(claim)->message.starts_with(
        "vesk-xt: tablet-probe receive is running on this account and already receives as this computer."));
    claim.outcome = LaunchClaim::Outcome::stopped;
    claim.stopSignal = SIGINT;
    ASSERT_TRUE(launchEnd(claim));
    EXPECT_EQ(launchEnd(claim)->status, 0) << "a stop signal ends a launch as it ends a running copy";
    EXPECT_TRUE(launchEnd(claim)->message.starts_with("vesk-xt: stopped (SIGINT) while it waited to start."))
        << launchEnd(claim)->message;
}

// With no descriptor left for a new connection, accepting fails while the
// connection stays queued: the socket rests instead of waking the loop over
// and over, and the waiting launch is heard once descriptors are free again.
// Run in a child, whose descriptor limit is lowered.
TEST_F(OneCopyTest, FailingToAcceptRestsInsteadOfSpinning) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::executor::ManualExecutor own;
        int heard = 0;
        auto requests = ShowRequests::listen(own, path, [&heard] { ++heard; });
        if (!requests) {
            ::_exit(10);
        }
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (client < 0 ||
            ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(client, "show\n", 5, MSG_NOSIGNAL) != 5) {
            ::_exit(11);
        }
        // No new descriptor from here on: the lowest free number is the limit.
        const int probe = ::dup(0);
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        ::close(probe);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(probe);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            ::_exit(12);
        }
        if (!own.runUntilIdle()) {
            ::_exit(20);  // the loop kept waking for the listener
        }
        own.advanceBy(ShowRequests::acceptPause);
        if (!own.runUntilIdle() || heard != 0) {
            ::_exit(21);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved);
        own.advanceBy(ShowRequests::acceptPause);
        own.runUntilIdle();
        ::_exit(heard == 1 ? 0 : 22);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "20: spun on the listener; 21: heard while out of descriptors; 22: not "
           "heard after";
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

// Launches started at the same moment: exactly one runs, and each of the
// others hands over to it (it is asked to show itself) and ends. A few rounds,
// the first with no lock file yet, the later ones with the last round's; in
// the last two a copy that is ending holds the lock when they start, and
// lets it go a moment later.
TEST(OneCopyLaunch, OfLaunchesStartedTogetherExactlyOneRunsAndTheOthersHandOver) {
    constexpr int launches = 8;
    char pattern[] = "/tmp/vesk-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path lockPath = folder / "vesk-xt" / "receiver.lock";
    const fs::path socket = folder / "vesk-xt.socket";
    for (int round = 0; round < 4; ++round) {
        int go[2] = {-1, -1};
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int index = 0; index < launches; ++index) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char byte = 0;
                [[maybe_unused]] const auto started = ::read(go[0], &byte, 1);
                auto claim = claimLaunch(lockPath, socket);
                if (claim.outcome == LaunchClaim::Outcome::shown) {
                    ::_exit(0);
                }
                if (claim.outcome != LaunchClaim::Outcome::run || !claim.lock) {
                    ::_exit(1);
                }
                // The running copy: listens as the application does, until every other launch was heard.
                platform::executor::ManualExecutor executor;
                int shows = 0;
                auto requests = ShowRequests::listen(executor, socket, [&shows] { ++shows; });
                if (!requests) {
                    ::_exit(2);
                }
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (shows < launches - 1 && std::chrono::steady_clock::now() < deadline) {
                    executor.runUntilIdle();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ::_exit(100 + shows);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        // Taken after the launches were made, so that none of them shares it.
        std::optional<platform::receiver_lock::ReceiverLock> ending;
        if (round >= 2) {
            auto held = platform::receiver_lock::ReceiverLock::acquire(
                lockPath, platform::receiver_lock::ReceiverLock::applicationHolder);
            ASSERT_TRUE(held.has_value()) << held.error().reason;
            ASSERT_EQ(held->noteEnding(), std::nullopt);
            ending.emplace(std::move(*held));
        }
        ::close(go[1]);  // every launch starts now
        if (ending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ending.reset();
        }
        std::vector<int> outcomes;
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            outcomes.push_back(WEXITSTATUS(status));
        }
        std::sort(outcomes.begin(), outcomes.end());
        std::vector<int> expected(launches - 1, 0);
        expected.push_back(100 + launches - 1);
        EXPECT_EQ(outcomes, expected)
            << "round " << round << ": 0 handed over, 1 refused, 100 + n ran and showed n times";
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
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
