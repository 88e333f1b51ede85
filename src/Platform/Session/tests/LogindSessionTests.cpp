/*
 * Checks how the login session is read and watched, from plain in-memory state up to a real
 * dbus-daemon with a scripted logind behind it. Tests on LogindTest get a fresh bus and fake each
 * and are skipped where no daemon can be started. LogindWatcherTest adds an executor driven by
 * hand, so a test first queues changes on the fake and then runs the executor until the events
 * have come in. The remaining tests need no daemon: they use an unreachable address or a silent
 * socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogindFixture.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Session/LoginSessionReader.h"
#include "Platform/Session/LoginSessionWatcher.h"
#include "Platform/Session/LogindSession.h"

namespace platform::session {
namespace {

using testing::FakeLogind;
using testing::PrivateBus;

// Each set() replaces both fields: the last case takes the first one back to unknown although it
// was true before.
TEST(InMemoryLoginSession, ReportsWhatWasSetLast) {
    InMemoryLoginSession session;
    EXPECT_EQ(session.current(), (LoginSessionState{}));
    session.set({true, false});
    EXPECT_EQ(session.current(), (LoginSessionState{true, false}));
    session.set({std::nullopt, true});
    EXPECT_EQ(session.current(), (LoginSessionState{std::nullopt, true}));
}

TEST(SessionId, OnlyShortAlphanumericIdsAreAccepted) {
    struct Case {
        const char* id;
        bool valid;
    };
    const Case cases[] = {
        {"2", true},    {"c1", true},  {"", false},     {"../1", false},
        {"a b", false}, {"1'", false}, {"s\n1", false}, {"/org", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidSessionId(c.id), c.valid) << c.id;
    }
    // The length limit lies between these two: 64 characters pass, 65 do not.
    EXPECT_TRUE(isValidSessionId(std::string(64, 'a')));
    EXPECT_FALSE(isValidSessionId(std::string(65, 'a')));
}

TEST(LogindSessionReader, UnknownWhenNoBusCanBeReached) {
    LogindOptions options;
    // The directory does not exist, so connecting fails outright and no timeout is involved.
    options.busAddress = "unix:path=/nonexistent/vesk-test/bus";
    LogindSessionReader reader(options);
    EXPECT_EQ(reader.current(), (LoginSessionState{}));
    // A second poll tries again and still answers unknown.
    EXPECT_EQ(reader.current(), (LoginSessionState{}));
}

// A socket that takes connections and never says a word, like a wedged bus daemon.
class MuteBus {
public:
    // Never calls accept(): the kernel completes connections into the listen backlog, so a client
    // connects and then waits for a handshake that does not come. A failed step leaves address_
    // empty, which the test asserts on.
    MuteBus() {
        char pattern[] = "/tmp/vesk-mute-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        dir_ = pattern;
        const std::string path = dir_ + "/socket";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy below includes the terminating null, so a path as long as sun_path would
        // already be one byte too many.
        if (fd_ < 0 || path.size() >= sizeof addr.sun_path) {
            return;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0) {
            address_ = "unix:path=" + path;
        }
    }
    // Removing the directory also removes the socket file, which closing the descriptor leaves
    // behind.
    ~MuteBus() {
        if (fd_ >= 0) {
            close(fd_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    MuteBus(const MuteBus&) = delete;
    MuteBus& operator=(const MuteBus&) = delete;
    const std::string& address() const { return address_; }

private:
    std::string dir_;
    std::string address_;
    int fd_ = -1;
};

TEST(LogindSessionReader, ABusThatNeverAnswersGivesUnknownWithinTheTimeout) {
    MuteBus mute;
    ASSERT_FALSE(mute.address().empty());
    LogindOptions options;
    options.busAddress = mute.address();
    options.callTimeout = base::Duration::milliseconds(50);
    const auto began = std::chrono::steady_clock::now();
    // The reader turns a timeout into an unknown state without a reason. The watcher, started next
    // on the same silent socket, is what shows the cause to be ETIMEDOUT.
    EXPECT_EQ(LogindSessionReader(options).current(), (LoginSessionState{}));
    executor::ManualExecutor executor;
    const auto watcher = LogindSessionWatcher::start(executor, options, [](SessionEvent) {});
    ASSERT_FALSE(watcher.has_value());
    EXPECT_EQ(watcher.error(), SessionError::busUnavailable(ETIMEDOUT));
    // Not a speed target: sd-bus's own handshake timeout runs to tens of seconds, and the
    // bound leaves a loaded machine room below them.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
}

class LogindTest : public ::testing::Test {
protected:
    // A missing daemon skips the test, but a fake that cannot serve on a working bus fails it.
    void SetUp() override {
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->ready()) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        logind_ = std::make_unique<FakeLogind>(bus_->address());
        ASSERT_TRUE(logind_->ready());
    }

    // Also runs after a skip, when logind_ is still null. The fake leaves while its bus is still
    // running.
    void TearDown() override {
        logind_.reset();
        bus_.reset();
    }

    // Turns off the lookup of the process's own session and fixes the uid, so the result depends
    // on the fake's tables and not on the machine or user running the test.
    LogindOptions optionsFor(std::optional<std::string> sessionId) const {
        LogindOptions options;
        options.busAddress = bus_->address();
        options.sessionId = std::move(sessionId);
        options.lookUpOwnSession = false;
        options.uid = 1000;
        return options;
    }

    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<FakeLogind> logind_;
};

TEST_F(LogindTest, ReadsLockAndActiveOfTheNamedSession) {
    struct Case {
        FakeLogind::Session session;
        LoginSessionState expected;
    };
    const Case cases[] = {
        {{false, true, true}, {false, true}},
        {{true, true, true}, {true, true}},
        {{false, false, true}, {false, false}},
        {{true, false, true}, {true, false}},
        // A session that does not report its lock state reads as unlocked.
        {{true, false, false}, {false, false}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id per case, "1" to "5", keeps the state of one case out of the next.
        const std::string id = std::to_string(++n);
        logind_->addSession(id, c.session);
        LogindSessionReader reader(optionsFor(id));
        EXPECT_EQ(reader.current(), c.expected) << "session " << id;
    }
}

TEST_F(LogindTest, UnknownSessionsAndBadIdsReadAsUnknown) {
    // Locked and active, so an id wrongly cut down to "1" would show up as {true, true}. Of the
    // ids tried, "9" is well formed but not known to the fake; the others are not valid ids.
    logind_->addSession("1", {true, true, true});
    for (const char* id : {"9", "1 ", "../1", ""}) {
        LogindSessionReader reader(optionsFor(std::string(id)));
        EXPECT_EQ(reader.current(), (LoginSessionState{})) << '"' << id << '"';
    }
}

TEST_F(LogindTest, FallsBackToTheUsersDisplaySession) {
    logind_->addSession("5", {true, false, true});
    logind_->addUser(1000, "5");
    logind_->addUser(1001, "");
    LogindSessionReader reader(optionsFor(std::nullopt));
    EXPECT_EQ(reader.current(), (LoginSessionState{true, false}));

    // Two ways to have no session: user 1001 exists with an empty display session, while 4242
    // makes the fake answer with NoSuchUser.
    auto other = optionsFor(std::nullopt);
    other.uid = 1001;
    EXPECT_EQ(LogindSessionReader(other).current(), (LoginSessionState{}));
    other.uid = 4242;
    EXPECT_EQ(LogindSessionReader(other).current(), (LoginSessionState{}));
}

TEST_F(LogindTest, FindsItsOwnSessionThroughTheEnvironment) {
    // The two sessions have opposite states, so the result tells which one was read: {true, true}
    // is c4x and {false, false} is the display session.
    logind_->addSession("c4x", {true, true, true});
    logind_->addSession("5", {false, false, true});
    logind_->addUser(1000, "5");
    auto options = optionsFor(std::nullopt);
    options.lookUpOwnSession = true;
    const char* saved = std::getenv("XDG_SESSION_ID");
    // Copied into a string because the pointer from getenv may no longer hold after setenv.
    const std::optional<std::string> original =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_SESSION_ID", "c4x", 1);
    const auto own = LogindSessionReader(options).current();
    // An id logind does not know falls through to the display session.
    setenv("XDG_SESSION_ID", "c9x", 1);
    const auto fallback = LogindSessionReader(options).current();
    // Puts the variable back, or removes it if it was not set, so later tests in this process see
    // the environment they started with.
    if (original) {
        setenv("XDG_SESSION_ID", original->c_str(), 1);
    } else {
        unsetenv("XDG_SESSION_ID");
    }
    EXPECT_EQ(own, (LoginSessionState{true, true}));
    EXPECT_EQ(fallback, (LoginSessionState{false, false}));
}

TEST_F(LogindTest, FollowsChangesAndReportsUnknownOnceTheBusIsGone) {
    logind_->addSession("3", {false, true, true});
    LogindSessionReader reader(optionsFor("3"));
    EXPECT_EQ(reader.current(), (LoginSessionState{false, true}));
    logind_->setLocked("3", true);
    // No waiting is needed: setLocked() has stored the value before it returns, and the reader
    // asks logind anew instead of relying on the signal.
    EXPECT_EQ(reader.current(), (LoginSessionState{true, true}));
    logind_.reset();
    bus_->stop();
    // With logind and bus both gone the answer must be unknown, not the last state read.
    EXPECT_EQ(reader.current(), (LoginSessionState{}));
}

TEST_F(LogindTest, ALogindThatNeverAnswersGivesUnknownWithinTheTimeout) {
    // Take the name away from the fake and hold it on a connection nobody serves.
    logind_.reset();
    // Has to stay in scope for the whole test, since closing this connection would free the name
    // and calls would fail at once instead of timing out.
    auto silent = openLogindBus(optionsFor(std::nullopt));
    ASSERT_TRUE(silent.has_value());
    // Works only once the fake has given up the name, which destroying it above brings about.
    ASSERT_GE(sd_bus_request_name(silent->get(), "org.freedesktop.login1", 0), 0);
    auto options = optionsFor(std::nullopt);
    // Lets more than one candidate be tried, so the bound below also covers several calls that
    // each time out.
    options.lookUpOwnSession = true;
    options.callTimeout = base::Duration::milliseconds(50);
    LogindSessionReader reader(options);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.current(), (LoginSessionState{}));
    // Not a speed target: sd-bus's own default of 25 s would mean the timeout was ignored; the
    // bound leaves a loaded machine room below it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
}

// Collects watcher events in events_ without a lock, as the handler is expected to run on the
// test's own thread while the executor is being driven.
class LogindWatcherTest : public LogindTest {
protected:
    // Drives the executor until pred holds, for at most thirty seconds of real time.
    bool runUntil(const std::function<bool()>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            executor_.runUntilIdle();
            if (pred()) {
                return true;
            }
            // Signals come from another thread by way of the daemon, so real time has to pass
            // between two runs of the executor.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Returns null on failure, so callers assert on the result before using it. A fatal assertion
    // cannot be used here because the function returns a value.
    std::shared_ptr<LogindSessionWatcher> start(std::optional<std::string> sessionId) {
        auto watcher = LogindSessionWatcher::start(executor_, optionsFor(std::move(sessionId)),
                                                   [this](SessionEvent e) { events_.push_back(e); });
        EXPECT_TRUE(watcher.has_value());
        return watcher ? *watcher : nullptr;
    }

    // Passed to the watcher by the tests, whose local watchers are gone before the fixture's
    // members are destroyed.
    executor::ManualExecutor executor_;
    std::vector<SessionEvent> events_;
};

TEST_F(LogindWatcherTest, ReportsSleepLockAndSessionSwitchesInOrder) {
    logind_->addSession("7", {false, true, true});
    logind_->addSession("8", {false, true, true});
    const auto watcher = start("7");
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->sessionPath(), FakeLogind::sessionPath("7"));

    logind_->announceSleep(true);
    logind_->setLocked("8", true);  // another session: not ours
    // The right path and property under a foreign interface, which must not count as a lock.
    logind_->emitChanged(FakeLogind::sessionPath("7"), "org.example.Other", "LockedHint", true);
    logind_->setLocked("7", true);
    logind_->setActive("7", false);
    logind_->setActive("7", true);
    logind_->setLocked("7", false);
    logind_->announceSleep(false);
    // Eight signals are sent and six events expected: session 8 and the foreign interface add
    // none.
    const std::vector<SessionEvent> expected{
        SessionEvent::willSleep,        SessionEvent::screenLocked,   SessionEvent::sessionResigned,
        SessionEvent::sessionActivated, SessionEvent::screenUnlocked, SessionEvent::didWake,
    };
    // Waits for at least six, so a surplus event shows in the comparison. Both signals to be
    // ignored were sent before the last ones and would have arrived by now.
    EXPECT_TRUE(runUntil([&] { return events_.size() >= expected.size(); }));
    EXPECT_EQ(events_, expected);
}

// Finding no session is not an error: the watch starts with an empty path and still hears the
// sleep signal, which belongs to the manager.
TEST_F(LogindWatcherTest, WithoutASessionOnlySleepIsFollowed) {
    const auto watcher = start(std::nullopt);  // uid 1000 is unknown to the fake
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(watcher->sessionPath().empty());
    logind_->announceSleep(true);
    EXPECT_TRUE(runUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(events_, std::vector<SessionEvent>{SessionEvent::willSleep});
}

TEST_F(LogindWatcherTest, ALostBusIsReportedOnceAndEndsTheWatch) {
    logind_->addSession("7", {false, true, true});
    const auto watcher = start("7");
    ASSERT_NE(watcher, nullptr);
    logind_.reset();
    bus_->stop();
    EXPECT_TRUE(runUntil([&] { return !events_.empty(); }));
    // One more run gives a second report the chance to appear before the list is compared.
    executor_.runUntilIdle();
    EXPECT_EQ(events_, std::vector<SessionEvent>{SessionEvent::watchLost});
    EXPECT_FALSE(watcher->isWatching());
}

TEST_F(LogindWatcherTest, AHandlerMayDropTheWatcherAndHearsNothingAfterwards) {
    logind_->addSession("7", {false, true, true});
    std::shared_ptr<LogindSessionWatcher> watcher;
    // The handler drops the very watcher that is calling it. It cannot run before watcher is
    // assigned below, because the executor is first driven in runUntil().
    auto started = LogindSessionWatcher::start(executor_, optionsFor("7"), [&](SessionEvent e) {
        events_.push_back(e);
        watcher.reset();
    });
    ASSERT_TRUE(started.has_value());
    watcher = std::move(*started);
    logind_->setLocked("7", true);
    // Already sent when the handler drops the watcher, so this change must not reach events_ even
    // though the bus may deliver it.
    logind_->setLocked("7", false);
    EXPECT_TRUE(runUntil([&] { return watcher == nullptr; }));
    executor_.runUntilIdle();
    EXPECT_EQ(events_, std::vector<SessionEvent>{SessionEvent::screenLocked});
}

TEST(LogindSessionWatcher, FailsWithATypedErrorWithoutABus) {
    executor::ManualExecutor executor;
    LogindOptions options;
    options.busAddress = "unix:path=/nonexistent/vesk-test/bus";
    const auto watcher = LogindSessionWatcher::start(executor, options, [](SessionEvent) {});
    ASSERT_FALSE(watcher.has_value());
    // The missing directory gives ENOENT here, in contrast to the ETIMEDOUT of the silent socket;
    // describe() ends with the system's text for that value.
    EXPECT_EQ(watcher.error(), SessionError::busUnavailable(ENOENT));
    EXPECT_EQ(watcher.error().describe(), "login manager bus unavailable: No such file or directory");
}

}  // namespace
}  // namespace platform::session
