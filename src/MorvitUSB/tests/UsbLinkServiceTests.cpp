/*
 * Runs UsbLinkService against FakeUsbmuxd over real sockets, with time that moves when a test
 * moves it. Rig joins the two and records the service's events with their instants. A typical test
 * starts listening, attaches a device and steps: the attach is reported at once, and the
 * connection is tried on the step after it. The tests then compare whole event lists, so a
 * surplus, missing or misplaced event fails as much as a wrong one. Since the fake daemon works
 * beside the test, settle must follow what is sent before its effects are checked.
 */
#include "MorvitUSB/UsbLinkService.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LinkFraming/LinkHello.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Files/UniqueFd.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"

namespace morvit_usb {

// Makes a failed comparison show the event's text; GoogleTest finds it by argument-dependent
// lookup in the event's namespace.
[[maybe_unused]] static void PrintTo(const UsbLinkEvent& event, std::ostream* out) {
    *out << event.describe();
}

namespace usb_link_service_tests {
namespace {

using base::Duration;
using base::Instant;
using Reason = UsbLinkCloseReason;
using Listen = UsbListenFailure;
using TunnelReason = UsbTunnel::CloseReason;
using StreamReason = link_framing::LinkSession::CloseReason;
using fake_usbmuxd::FakeUsbmuxd;
using platform::executor::ManualExecutor;
using namespace base::literals;

// One step of the service. The step counts in these tests follow from its 50 ms: 5 steps are 250
// ms and 20 are one second.
constexpr Duration tick = UsbLinkService::tickIntervalNanos;

// Hands everything on to a manual executor, but can make its clock read late
// (as a real queue wakes a little after a timer's deadline) and can refuse
// read watches, as an executor out of descriptors would.
class ThroughExecutor final : public platform::executor::Executor {
public:
    explicit ThroughExecutor(ManualExecutor& inner) : inner_(inner) {}

    // The lateness applies to the clock reading alone. Deadlines go to the inner executor
    // unchanged, so a timer fires on time but sees a later clock, just as a queue that woke late
    // would.
    Instant now() const override {
        const Instant time = inner_.now();
        return lateness ? time + lateness(time) : time;
    }
    void post(platform::executor::Task task) override { inner_.post(std::move(task)); }
    // Timers are wrapped for counting; posted tasks and descriptor watches are not, so timersFired
    // grows by the wake-ups that time causes.
    platform::executor::TaskHandle postAt(Instant deadline, platform::executor::Task task) override {
        return inner_.postAt(deadline, counted(std::move(task)));
    }
    platform::executor::TaskHandle every(Duration interval, platform::executor::Task task) override {
        return inner_.every(interval, counted(std::move(task)));
    }
    // An empty handle is the refusal the service has to cope with. With a limit of 1 the first
    // watch is granted and the second refused; a negative limit is not counted down, so it does
    // not run out.
    platform::executor::TaskHandle watchReadable(int fd, platform::executor::Task task) override {
        if (readWatchesLeft == 0) {
            return {};
        }
        readWatchesLeft -= readWatchesLeft > 0 ? 1 : 0;
        return inner_.watchReadable(fd, std::move(task));
    }
    platform::executor::TaskHandle watchWritable(int fd, platform::executor::Task task) override {
        return inner_.watchWritable(fd, std::move(task));
    }
    bool isCurrent() const override { return inner_.isCurrent(); }
    void invokeSync(platform::executor::Task task) override { inner_.invokeSync(std::move(task)); }

    // How late the clock reads at each instant of the manual clock.
    std::function<Duration(Instant)> lateness;
    // Read watches still granted; negative for no limit.
    int readWatchesLeft = -1;
    // Timers that have fired: each one a wake-up of an idle queue.
    std::size_t timersFired = 0;

private:
    // The wrapper holds this executor by pointer, so timers must not fire after it is gone. It
    // counts before running the task, so the task already sees itself counted.
    platform::executor::Task counted(platform::executor::Task task) {
        return [this, task = std::move(task)] {
            timersFired += 1;
            task();
        };
    }

    ManualExecutor& inner_;
};

// A service on a manual executor, talking to a fake usbmuxd over a real socket.
struct Rig {
    // Members are destroyed in reverse order: the service goes first, while the executor it runs
    // on and the lists its handler fills still exist, and the daemon goes last. through refers to
    // executor and must come after it.
    std::unique_ptr<FakeUsbmuxd> daemon;
    ManualExecutor executor{Instant() + 1000_ms};
    ThroughExecutor through{executor};
    std::vector<UsbLinkEvent> events;
    std::vector<Instant> times;
    // Lets a test act from inside the handler; empty for no reaction.
    std::function<void(const UsbLinkEvent&)> react;
    std::shared_ptr<UsbLinkService> service;

    explicit Rig(UsbLinkConfiguration configuration = {}, FakeUsbmuxd::Options options = {})
        : daemon(FakeUsbmuxd::start(options)) {
        // The service is made but not started, so a test can still change the daemon or the
        // executor's limits first.
        service = UsbLinkService::make(std::move(configuration), daemon->address(), through,
                                       [this](const UsbLinkEvent& event) { record(event); });
    }

    // A service at another address, on the same executor and recording.
    void useAddress(UnixSocket::Address address, UsbLinkConfiguration configuration = {}) {
        // Replaces the service from the constructor. The daemon keeps running, so a test can still
        // use its address or paths.
        service = UsbLinkService::make(std::move(configuration), std::move(address), through,
                                       [this](const UsbLinkEvent& event) { record(event); });
    }

    // The event is stored before the reaction runs. If the reaction stops or closes something, the
    // events this causes arrive in a nested call and so land behind their cause. The time is the
    // manual clock's, without any lateness.
    void record(const UsbLinkEvent& event) {
        events.push_back(event);
        times.push_back(executor.now());
        if (react) {
            react(event);
        }
    }

    // Over a Unix socket every byte the daemon was sent is handled before a
    // snapshot returns, and every byte it sent is readable once it has; a few
    // rounds carry any request, answer and reply through both sides.
    void settle() {
        // The snapshot is taken for its waiting and not for its result; running the executor
        // afterwards handles what the daemon has sent by then.
        for (int round = 0; round < 4; ++round) {
            (void)daemon->snapshot();
            executor.runUntilIdle();
        }
    }

    // Time moves one tick at a time with a settle after each. Several ticks in one advance would
    // let timers run out before the daemon's answers had been read.
    void step(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            executor.advanceBy(tick);
            settle();
        }
    }

    // Steps until the predicate holds; false after the given virtual time.
    bool stepUntil(const std::function<bool()>& done, Duration limit) {
        // The condition is checked before the time, so one that comes true exactly at the limit
        // still counts.
        const Instant end = executor.now() + limit;
        while (!done()) {
            if (executor.now() >= end) {
                return false;
            }
            step();
        }
        return true;
    }

    // Times are cleared along with events because tests pair them by index; clearing just one
    // would shift the pairs.
    std::vector<UsbLinkEvent> take() {
        times.clear();
        return std::exchange(events, {});
    }

    void startListening() {
        service->start();
        settle();
        // Takes the listening event away, so later lists begin with what the test itself causes. A
        // failing ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(take(), std::vector{UsbLinkEvent::listening()});
    }

    // Attaches an iPad and waits for its link to open.
    UsbLinkID openIPad(std::int64_t deviceID, FakeUsbmuxd::Device device = {}) {
        device.deviceID = deviceID;
        daemon->attach(device);
        settle();
        // The settle before this reports the device; the connection itself is made on the
        // service's next step.
        step();
        for (const auto& id : service->openLinks()) {
            if (id.deviceID == deviceID) {
                return id;
            }
        }
        // The empty ID lets the test go on to its own checks after the failure is recorded.
        ADD_FAILURE() << "no link opened to device " << deviceID;
        return {};
    }

    fake_usbmuxd::LinkRecord newestLink(std::int64_t deviceID) {
        const auto links = daemon->snapshot().links;
        // Searched from the back, so after a reconnect the last recorded link to the device is
        // found and not the one it replaced.
        for (auto link = links.rbegin(); link != links.rend(); ++link) {
            if (link->deviceID == deviceID) {
                return *link;
            }
        }
        ADD_FAILURE() << "no link to device " << deviceID;
        return {};
    }
};

// The form in which the service should report a device that was attached to the fake daemon.
UsbDevice fakeDevice(const FakeUsbmuxd::Device& device) {
    return UsbDevice{device.deviceID, device.connectionType, device.productID, device.serialNumber};
}

TEST(UsbLinkServiceTest, StartingTwiceListensOnce) {
    Rig rig;
    rig.service->start();
    rig.service->start();
    rig.settle();
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::listening()});
    // Half a second in which a second Listen, had the repeated start made one, would reach the
    // daemon.
    rig.step(10);
    EXPECT_EQ(rig.daemon->snapshot().listenRequests, 1U);
    EXPECT_TRUE(rig.events.empty());
}

TEST(UsbLinkServiceTest, AbsentDaemonIsReportedWithTheErrno) {
    Rig rig;
    // No socket file was made under this name, so the errno is ENOENT. A daemon that stopped gives
    // ECONNREFUSED instead.
    const std::string path = rig.daemon->socketPath() + "-absent";
    rig.useAddress(UnixSocket::Address::local(path));
    rig.service->start();
    rig.settle();
    EXPECT_EQ(
        rig.take(),
        std::vector{UsbLinkEvent::listenFailed(
            Listen::cannotReach(UnixSocket::Address::local(path), UnixSocket::ConnectError::connect(ENOENT)),
            true)});
}

TEST(UsbLinkServiceTest, ListenRetriesBackOffGiveUpAndResumeWhenTheDaemonReturns) {
    Rig rig;
    rig.daemon->stopDaemon();
    rig.service->start();
    // Ten minutes in one advance are fine here: with the daemon stopped, a connect fails at once
    // and there are no answers to read in between.
    rig.executor.advanceBy(600'000_ms);

    const auto reason =
        Listen::cannotReach(rig.daemon->address(), UnixSocket::ConnectError::connect(ECONNREFUSED));
    // 64 attempts have 63 gaps: 0.5, 1 and 2 s and then sixty of 5 s, 303.5 s together and well
    // inside the ten minutes. The last failure, at index 63, is the one that says no retry
    // follows.
    ASSERT_EQ(rig.events.size(), 64U);
    for (std::size_t i = 0; i < rig.events.size(); ++i) {
        EXPECT_EQ(rig.events[i], UsbLinkEvent::listenFailed(reason, i < 63)) << i;
    }
    std::vector<Duration> gaps;
    for (std::size_t i = 1; i < rig.times.size(); ++i) {
        gaps.push_back(rig.times[i] - rig.times[i - 1]);
    }
    EXPECT_EQ(std::vector(gaps.begin(), gaps.begin() + 4),
              (std::vector<Duration>{500_ms, 1000_ms, 2000_ms, 5000_ms}));
    EXPECT_EQ(std::count(gaps.begin(), gaps.end(), 5000_ms), 60);
    // No retry is planned any more. What brings the service back is its look for a new socket file
    // every 5 s, hence the limit of 5 s and one tick below.
    EXPECT_EQ(rig.service->listenDue(), std::nullopt);
    rig.take();

    // usbmuxd started on demand makes a new socket file: a fresh round begins.
    rig.daemon->restartDaemon();
    ASSERT_TRUE(rig.stepUntil([&] { return !rig.events.empty(); }, 5000_ms + tick));
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::listening()});
    // The count starts afresh once the accepted Listen has stayed up 5 s.
    EXPECT_EQ(rig.service->listenAttempts(), 1);
    // 100 steps of 50 ms are the 5 s after which the accepted Listen counts as stable.
    rig.step(100);
    EXPECT_EQ(rig.service->listenAttempts(), 0);
}

// With usbmuxd listening and no iPad there is nothing to do: the queue is not
// woken at all. An iPad brings the step back, and its unplugging ends it.
TEST(UsbLinkServiceTest, NoStepRunsWhileNoDeviceIsThere) {
    Rig rig;
    rig.startListening();
    // One wake when the Listen has stood long enough to reset the attempts.
    rig.executor.advanceBy(UsbLinkService::listenStableAfter);
    rig.settle();
    EXPECT_EQ(rig.service->listenAttempts(), 0);
    // Taken after that one wake, so any timer firing during the following minute would show as a
    // difference.
    const std::size_t fired = rig.through.timersFired;
    rig.executor.advanceBy(60'000_ms);
    rig.settle();
    EXPECT_EQ(rig.through.timersFired, fired);
    EXPECT_EQ(rig.executor.nextDeadline(), std::nullopt);

    rig.openIPad(4);
    ASSERT_EQ(rig.service->openLinks().size(), 1U);
    const std::size_t keepalives = rig.newestLink(4).keepalivesReceived;
    rig.step(20);
    // One second of steps with a keepalive every 250 ms.
    EXPECT_EQ(rig.newestLink(4).keepalivesReceived - keepalives, 4U);

    rig.daemon->detach(4);
    rig.settle();
    EXPECT_TRUE(rig.service->openLinks().empty());
    // The step already set runs once more and finds nothing to do.
    rig.step();
    EXPECT_EQ(rig.executor.nextDeadline(), std::nullopt);
    const std::size_t afterDetach = rig.through.timersFired;
    rig.executor.advanceBy(60'000_ms);
    rig.settle();
    EXPECT_EQ(rig.through.timersFired, afterDetach);
}

// Without usbmuxd the queue wakes for each Listen retry and, once retries run
// out, every 5 s to look for a restarted daemon, never in between.
TEST(UsbLinkServiceTest, AnAbsentDaemonWakesTheQueueOnlyToRetry) {
    Rig rig;
    rig.daemon->stopDaemon();
    rig.service->start();
    rig.executor.advanceBy(3500_ms);
    // At 0, 0.5, 1.5 and 3.5 s.
    EXPECT_EQ(rig.through.timersFired, 4U);
    rig.executor.advanceBy(600'000_ms);
    ASSERT_EQ(rig.service->listenDue(), std::nullopt);
    const std::size_t fired = rig.through.timersFired;
    rig.executor.advanceBy(60'000_ms);
    // One look every 5 s makes 12 in a minute.
    EXPECT_EQ(rig.through.timersFired - fired, 12U);
}

TEST(UsbLinkServiceTest, TheFilterDecidesWhichDevicesAreConnected) {
    const FakeUsbmuxd::Device iPad{.deviceID = 1};
    const FakeUsbmuxd::Device otherProduct{.deviceID = 2, .productID = 4776};
    const FakeUsbmuxd::Device network{.deviceID = 3, .connectionType = "Network"};
    Rig rig;
    rig.startListening();
    for (const auto& device : {iPad, otherProduct, network}) {
        rig.daemon->attach(device);
    }
    rig.settle();
    // Turned-down devices are reported too, with the verdict that explains why no connection
    // follows.
    EXPECT_EQ(rig.take(),
              (std::vector{
                  UsbLinkEvent::deviceAttached(fakeDevice(iPad), UsbDeviceFilter::Verdict::accept),
                  UsbLinkEvent::deviceAttached(fakeDevice(otherProduct), UsbDeviceFilter::Verdict::notAniPad),
                  UsbLinkEvent::deviceAttached(fakeDevice(network), UsbDeviceFilter::Verdict::notUSB),
              }));
    rig.step();
    // One request, for the accepted device alone.
    EXPECT_EQ(rig.daemon->snapshot().connectRequests,
              (std::vector{FakeUsbmuxd::ConnectRequest{1, 47281, UsbmuxRequest::connectTag}}));
    // A link ID is the device's ID and a serial that the service counts up for each connection it
    // starts, whichever device it is for. A reconnected device therefore gets an ID that was not
    // used before.
    EXPECT_EQ(rig.service->openLinks(), (std::vector{UsbLinkID{1, 1}}));

    UsbLinkConfiguration watchOnly;
    // The filter still gives its verdict, so accept in the event does not by itself mean that a
    // connection follows.
    watchOnly.connectToDevices = false;
    Rig quiet(watchOnly);
    quiet.startListening();
    quiet.daemon->attach(iPad);
    quiet.step(5);
    EXPECT_EQ(quiet.take(),
              std::vector{UsbLinkEvent::deviceAttached(fakeDevice(iPad), UsbDeviceFilter::Verdict::accept)});
    EXPECT_TRUE(quiet.daemon->snapshot().connectRequests.empty());
}

TEST(UsbLinkServiceTest, ANinthIPadIsReportedButNotConnected) {
    Rig rig;
    rig.startListening();
    // One device more than the scheduler's limit of eight. The ninth is announced like the others
    // but gets no tunnel.
    for (std::int64_t id = 1; id <= 9; ++id) {
        rig.daemon->attach({.deviceID = id});
    }
    rig.step();
    EXPECT_EQ(std::count_if(rig.events.begin(), rig.events.end(),
                            [](const UsbLinkEvent& event) {
                                return std::holds_alternative<UsbLinkEvent::DeviceAttached>(event.value());
                            }),
              9);
    EXPECT_EQ(rig.service->openLinks().size(), 8U);
    EXPECT_FALSE(rig.service->tunnels().contains(9));
}

TEST(UsbLinkServiceTest, EndToEndOverTheCable) {
    Rig rig;
    rig.startListening();
    rig.daemon->attach({.deviceID = 5});
    rig.settle();
    rig.step();
    const UsbLinkID id{5, 1};
    const FakeUsbmuxd::Device announced{.deviceID = 5};
    EXPECT_EQ(
        rig.take(),
        (std::vector{UsbLinkEvent::deviceAttached(fakeDevice(announced), UsbDeviceFilter::Verdict::accept),
                     UsbLinkEvent::opened(id)}));
    EXPECT_EQ(rig.daemon->snapshot().connectRequests,
              (std::vector{FakeUsbmuxd::ConnectRequest{5, 47281, UsbmuxRequest::connectTag}}));
    // The service has sent its own hello by the time it reports the link as opened.
    EXPECT_EQ(rig.newestLink(5).macHello, (link_framing::LinkHello{link_framing::LinkHello::Role::mac,
                                                                   link_framing::LinkHello::currentVersion}));
    EXPECT_EQ(rig.service->openLinks(), std::vector{id});

    // Keepalives from the iPad are dropped; link messages come up in order.
    const std::vector<std::uint8_t> pen(36, 0x50);
    // 288 bytes is the longest payload a frame may carry; 289 is refused further down.
    const std::vector<std::uint8_t> longest(288, 0x71);
    ASSERT_TRUE(rig.daemon->ipadSendKeepalive(5));
    ASSERT_TRUE(rig.daemon->ipadSend(5, pen));
    ASSERT_TRUE(rig.daemon->ipadSendKeepalive(5));
    ASSERT_TRUE(rig.daemon->ipadSend(5, longest));
    rig.settle();
    EXPECT_EQ(rig.take(), (std::vector{UsbLinkEvent::payload(pen, id), UsbLinkEvent::payload(longest, id)}));

    // Two payloads in one send arrive as two payloads, each in its own frame and in the given
    // order.
    const std::vector<std::vector<std::uint8_t>> replies{{0x41, 1}, {0x42, 2, 3}};
    EXPECT_TRUE(rig.service->send(replies, id));
    rig.settle();
    EXPECT_EQ(rig.newestLink(5).payloads, replies);

    const std::size_t keepalivesBefore = rig.newestLink(5).keepalivesReceived;
    rig.step(20);
    EXPECT_EQ(rig.newestLink(5).keepalivesReceived - keepalivesBefore, 4U);
    EXPECT_FALSE(rig.newestLink(5).framingError);

    rig.daemon->detach(5);
    rig.settle();
    // The link closes before its device is reported detached, so the owner never holds an open
    // link to a device it was told is gone.
    EXPECT_EQ(rig.take(), (std::vector{UsbLinkEvent::closed(id, Reason::cableDetached()),
                                       UsbLinkEvent::deviceDetached(5)}));
    EXPECT_TRUE(rig.service->openLinks().empty());
    EXPECT_FALSE(rig.newestLink(5).connected);
}

TEST(UsbLinkServiceTest, TunnelsThatNeverOpenFailAndAreRetried) {
    struct Case {
        const char* name;
        FakeUsbmuxd::Device device;
        Reason reason;
        // Time from the step that starts the connection to the failure; zero means that the
        // daemon's answer ends it within that step.
        Duration after;
    };
    const std::vector<Case> cases{
        {"no Connect result",
         {.deviceID = 4, .answersConnect = false},
         Reason::tunnel(TunnelReason::noConnectResult()),
         3000_ms},
        {"no hello",
         {.deviceID = 4, .ipad = {.sendsHello = false}},
         Reason::tunnel(TunnelReason::streamClosed(StreamReason::helloTimeout())),
         2000_ms},
        {"Connect refused",
         {.deviceID = 4, .connectResult = 3},
         Reason::tunnel(TunnelReason::connectRefused(UsbmuxResult::connectionRefused())),
         0_ms},
        {"unknown result",
         {.deviceID = 4, .connectResult = 5},
         Reason::tunnel(TunnelReason::connectRefused(UsbmuxResult::other(5))),
         0_ms},
        {"iPad hello of the wrong version",
         {.deviceID = 4, .ipad = {.helloVersion = 1}},
         Reason::tunnel(TunnelReason::streamClosed(StreamReason::versionMismatch(1))),
         0_ms},
    };
    for (const auto& [name, device, reason, after] : cases) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.startListening();
        rig.daemon->attach(device);
        rig.settle();
        rig.take();
        // This step starts the connection. Where the answer itself is the failure, its event is
        // already there afterwards and the wait below returns without another step.
        rig.step();
        const Instant connectedAt = rig.executor.now();
        ASSERT_TRUE(rig.stepUntil([&] { return !rig.events.empty(); }, after + tick));
        // Nothing was opened, so the event is connectFailed and not closed. The false says that
        // the service will try again.
        EXPECT_EQ(rig.events, std::vector{UsbLinkEvent::connectFailed(4, reason, false)});
        EXPECT_EQ(rig.times.front() - connectedAt, after);

        const Instant failedAt = rig.times.front();
        ASSERT_TRUE(
            rig.stepUntil([&] { return rig.daemon->snapshot().connectRequests.size() == 2; }, 1000_ms));
        // The first back-off, five steps, is the same whatever the reason for the failure.
        EXPECT_EQ(rig.executor.now() - failedAt, 250_ms);
    }
}

TEST(UsbLinkServiceTest, AnIPadThatHangsUpIsReconnectedWithANewSerial) {
    Rig rig;
    rig.startListening();
    const UsbLinkID first = rig.openIPad(5);
    rig.take();
    ASSERT_TRUE(rig.daemon->ipadClose(5));
    rig.settle();
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::closed(first, Reason::peerClosed())});
    // The ID went stale with the close, even though the device is still attached and will be
    // connected again.
    EXPECT_FALSE(rig.service->send(std::vector<std::vector<std::uint8_t>>{{1}}, first));
    // Four steps are 200 ms, one short of the 250 ms back-off; the fifth reconnects.
    rig.step(4);
    EXPECT_TRUE(rig.events.empty());
    rig.step();
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::opened(UsbLinkID{5, 2})});
}

TEST(UsbLinkServiceTest, OwnerCloseRetriesAfterTheFailureBackoff) {
    Rig rig;
    rig.startListening();
    const UsbLinkID id = rig.openIPad(5);
    rig.take();
    // The serial does not match the open link, so this must leave it alone. Without the serial, a
    // late close for an earlier link would end the present one.
    rig.service->close(UsbLinkID{5, 99}, "stale");
    rig.service->close(id, "x");
    // The first close has already ended the link. Its reason stands and no second event follows.
    rig.service->close(id, "again");
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::closed(id, Reason::byOwner("x"))});
    rig.step(5);
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::opened(UsbLinkID{5, 2})});
}

TEST(UsbLinkServiceTest, FiveRefusalsGiveTheDeviceUpUntilItIsPluggedAgain) {
    Rig rig;
    rig.startListening();
    // As the receiver does when it has no identity to authenticate with.
    rig.react = [&rig](const UsbLinkEvent& event) {
        // The first refuse closes the link, so the second finds it gone and is not counted. If it
        // were, the device would be given up after three links and not five.
        if (const auto* opened = std::get_if<UsbLinkEvent::Opened>(&event.value())) {
            rig.service->refuse(opened->id, "no link identity");
            rig.service->refuse(opened->id, "counted once");
        }
    };
    rig.daemon->attach({.deviceID = 5});
    rig.settle();
    rig.take();
    // 20 s. The five links need about 8 s, and the rest shows that nothing more is tried after
    // giving up.
    rig.step(400);

    std::vector<UsbLinkEvent> expected;
    for (std::uint64_t serial = 1; serial <= 5; ++serial) {
        expected.push_back(UsbLinkEvent::opened({5, serial}));
        expected.push_back(UsbLinkEvent::closed({5, serial}, Reason::byOwner("no link identity")));
    }
    expected.push_back(UsbLinkEvent::connectFailed(5, Reason::refusedTooOften(), true));
    ASSERT_EQ(rig.events, expected);
    // Events 0 to 9 are pairs of opened and closed, so the even indexes are the openings. Each
    // comes 2 s after the one before, the wait that follows a refusal.
    for (std::size_t i = 2; i < 10; i += 2) {
        EXPECT_EQ(rig.times[i] - rig.times[i - 2], 2000_ms);
    }
    EXPECT_EQ(rig.daemon->snapshot().connectRequests.size(), 5U);

    rig.react = nullptr;
    rig.take();
    // Detaching forgets the device and its refusals. The serial belongs to the service and goes on
    // to 6.
    rig.daemon->detach(5);
    rig.daemon->attach({.deviceID = 5});
    rig.settle();
    rig.step();
    EXPECT_EQ(rig.service->openLinks(), (std::vector{UsbLinkID{5, 6}}));
}

TEST(UsbLinkServiceTest, SendQueuesOnlyWholeFramesOnOpenedLinks) {
    Rig rig;
    rig.startListening();
    const UsbLinkID id = rig.openIPad(5);
    // The daemon takes this Connect without answering, which leaves a tunnel that exists but has
    // not opened.
    rig.daemon->attach({.deviceID = 6, .answersConnect = false});
    rig.step();
    const UsbLinkID pending = rig.service->tunnels().at(6).id;
    using Payloads = std::vector<std::vector<std::uint8_t>>;

    EXPECT_FALSE(rig.service->send(Payloads{{1}}, UsbLinkID{5, 7}));
    EXPECT_FALSE(rig.service->send(Payloads{{1}}, pending));
    // Nothing to send is a success, provided the link is open.
    EXPECT_TRUE(rig.service->send(Payloads{}, id));
    // One bad payload refuses the whole call. The valid first payload must not be queued either,
    // as a caller told false would send it again; the empty list at the end of the test confirms
    // that.
    EXPECT_FALSE(rig.service->send(Payloads{{1}, std::vector<std::uint8_t>(289, 2)}, id));
    // A payload of no bytes is refused as well.
    EXPECT_FALSE(rig.service->send(Payloads{{1}, {}}, id));
    rig.settle();
    EXPECT_TRUE(rig.newestLink(5).payloads.empty());
}

TEST(UsbLinkServiceTest, AStalledIPadFillsTheOutboxWithoutBreakingFrames) {
    Rig rig;
    rig.startListening();
    const UsbLinkID id = rig.openIPad(5);
    // The fake iPad stops reading, so bytes fill the socket buffers first and then the outbox.
    ASSERT_TRUE(rig.daemon->ipadSetStalled(5, true));
    const std::size_t keepalivesBefore = rig.newestLink(5).keepalivesReceived;

    std::vector<std::vector<std::uint8_t>> sent;
    // A cap for the case that the outbox never fills; the loop is meant to end through a refused
    // send.
    for (int i = 0; i < 10'000; ++i) {
        std::vector<std::uint8_t> payload(288, static_cast<std::uint8_t>(i));
        // The first byte holds the high part of the counter and the others the low part, so
        // payload 300 is a 1 followed by 44s. Payloads 256 apart thus differ, and a lost or
        // repeated one shows in the comparison.
        payload[0] = static_cast<std::uint8_t>(i >> 8);
        if (!rig.service->send(std::vector<std::vector<std::uint8_t>>{payload}, id)) {
            break;
        }
        sent.push_back(std::move(payload));
    }
    ASSERT_LT(sent.size(), 10'000U);
    const UsbOutbox& outbox = rig.service->tunnels().at(5).outbox;
    // A frame is a two-byte length and up to 288 bytes, 290 in all. The outbox may refuse just
    // when such a frame no longer fits, so it must be within 290 bytes of its limit.
    EXPECT_GT(outbox.pendingCount() + 290, UsbOutbox::maxPending);
    // An empty send needs no room, so it succeeds on a full outbox.
    EXPECT_TRUE(rig.service->send(std::vector<std::vector<std::uint8_t>>{}, id));

    rig.step(10);  // keepalive rounds pass while bytes are queued
    ASSERT_TRUE(rig.daemon->ipadSetStalled(5, false));
    // Once the iPad reads again, the queued bytes go out over several steps. Each payload that
    // send accepted must arrive whole and in order.
    ASSERT_TRUE(rig.stepUntil([&] { return rig.newestLink(5).payloads.size() == sent.size(); }, 5000_ms));
    const auto& link = rig.newestLink(5);
    EXPECT_EQ(link.payloads, sent);
    EXPECT_FALSE(link.framingError);
    // Keepalives are left out while data is queued, so the stall and the catching up add none to
    // the count.
    EXPECT_EQ(link.keepalivesReceived, keepalivesBefore);
    EXPECT_TRUE(rig.service->tunnels().at(5).outbox.isEmpty());
}

TEST(UsbLinkServiceTest, StopClosesOpenedLinksAndCanStartAgain) {
    Rig rig;
    rig.startListening();
    // Opened with the higher ID first, to show that the closing order below follows the IDs and
    // not the order of opening.
    const UsbLinkID eight = rig.openIPad(8);
    const UsbLinkID three = rig.openIPad(3);
    rig.daemon->attach({.deviceID = 5, .answersConnect = false});
    rig.step();
    rig.take();

    rig.service->stop();
    // Device 5 has a tunnel that never opened. The owner was not told of a link there, so its end
    // is silent.
    EXPECT_EQ(rig.take(), (std::vector{UsbLinkEvent::closed(three, Reason::stopped()),
                                       UsbLinkEvent::closed(eight, Reason::stopped())}));
    // Two seconds, in which a timer left running would start a connection or a Listen.
    rig.step(40);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.daemon->snapshot().listenRequests, 1U);
    EXPECT_EQ(rig.daemon->snapshot().listeners, 0U);

    rig.service->start();
    rig.settle();
    rig.step();
    // Serials 1 to 3 went to devices 8, 3 and 5 before the stop. After it the three are connected
    // in ID order as 4, 5 and 6, and 5 again gets no answer, which leaves 4 and 6 open.
    EXPECT_EQ(rig.service->openLinks(), (std::vector{UsbLinkID{3, 4}, UsbLinkID{8, 6}}));
}

TEST(UsbLinkServiceTest, StoppingFromAnEventHandlerEndsEverything) {
    Rig rig;
    rig.react = [&rig](const UsbLinkEvent& event) {
        // Stops the service from inside its own event, while it is still working through the
        // devices that are due.
        if (std::holds_alternative<UsbLinkEvent::Opened>(event.value())) {
            rig.service->stop();
        }
    };
    rig.startListening();
    rig.daemon->attach({.deviceID = 5});
    rig.daemon->attach({.deviceID = 6});
    rig.settle();
    rig.take();
    rig.step(20);
    // Device 6 was due in the same step and shows neither an opening nor a failure, so the work
    // after the handler returned was dropped.
    EXPECT_EQ(rig.take(),
              (std::vector{UsbLinkEvent::opened({5, 1}), UsbLinkEvent::closed({5, 1}, Reason::stopped())}));
    EXPECT_FALSE(rig.service->isStarted());
    EXPECT_TRUE(rig.service->tunnels().empty());
}

TEST(UsbLinkServiceTest, ADaemonThatGoesAwayClosesItsLinksAndIsRejoined) {
    Rig rig;
    rig.startListening();
    const UsbLinkID three = rig.openIPad(3);
    const UsbLinkID eight = rig.openIPad(8);
    // Up long enough for the attempt count to start afresh: the retry comes at once.
    rig.step(100);
    rig.take();

    rig.daemon->stopDaemon();
    rig.settle();
    // Device by device in ID order, each link closes before its device is detached. The listen
    // failure comes last, when nothing refers to the lost connection any more.
    EXPECT_EQ(rig.take(), (std::vector{
                              UsbLinkEvent::closed(three, Reason::listenLost()),
                              UsbLinkEvent::deviceDetached(3),
                              UsbLinkEvent::closed(eight, Reason::listenLost()),
                              UsbLinkEvent::deviceDetached(8),
                              UsbLinkEvent::listenFailed(Listen::daemonClosed(), true),
                          }));
    rig.step();
    const auto refused =
        Listen::cannotReach(rig.daemon->address(), UnixSocket::ConnectError::connect(ECONNREFUSED));
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::listenFailed(refused, true)});

    rig.daemon->restartDaemon();
    // The refused retry counted as a first attempt, so the next one comes after 500 ms, ten steps.
    // One more step connects the devices, which the daemon announces again.
    rig.step(10);
    rig.step();
    const auto events = rig.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), UsbLinkEvent::listening());
    // New serials 3 and 4, given in ID order, although both devices stayed plugged in throughout.
    EXPECT_EQ(rig.service->openLinks(), (std::vector{UsbLinkID{3, 3}, UsbLinkID{8, 4}}));
}

TEST(UsbLinkServiceTest, TheEnvironmentCanPointAtAForwardedDaemonOverTcp) {
    Rig rig({}, FakeUsbmuxd::Options{.overTcp = true});
    // make reads the variable while it runs, so it is unset right after the call and does not
    // reach the other tests.
    ASSERT_EQ(::setenv(UsbLinkService::addressVariable, rig.daemon->environmentValue().c_str(), 1), 0);
    UsbLinkConfiguration configuration;
    // A path that does not exist, so that listening below can succeed just through the address
    // from the environment.
    configuration.socketPath = "/nonexistent/usbmuxd";
    rig.service = UsbLinkService::make(configuration, rig.executor,
                                       [&rig](const UsbLinkEvent& event) { rig.record(event); });
    ::unsetenv(UsbLinkService::addressVariable);
    EXPECT_EQ(rig.service->address(), rig.daemon->address());

    // Loopback TCP gives no delivery guarantee at a barrier, so wait in real time too.
    const auto until = [&rig](const std::function<bool()>& done) {
        // Each round moves virtual time one tick and waits a real millisecond; the bound makes a
        // lost connection fail the test instead of hanging it.
        for (int i = 0; i < 2000 && !done(); ++i) {
            rig.step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    rig.service->start();
    ASSERT_TRUE(until([&] { return !rig.events.empty(); }));
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::listening()});
    rig.daemon->attach({.deviceID = 2});
    ASSERT_TRUE(until([&] { return !rig.service->openLinks().empty(); }));
    EXPECT_EQ(rig.service->openLinks(), (std::vector{UsbLinkID{2, 1}}));
}

// A loopback TCP port that never completes a connection: its one-place accept
// queue is taken by a filler that is never accepted, so later SYNs are dropped.
struct TcpBlackHole {
    TcpBlackHole() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Stops at the first call that fails and leaves port at 0, which the test checks for.
        // Linux keeps one finished connection for a backlog of 0, and the filler must connect last
        // to take that place.
        if (!listener ||
            ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 0) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || !filler ||
            ::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
    }

    platform::files::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    // Held open as long as the struct lives, because its queued connection is what keeps the port
    // blocked.
    platform::files::UniqueFd filler{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
};

TEST(UsbLinkServiceTest, ReasonTexts) {
    // An owner's reason is passed on unchanged, while the service's own reasons have fixed texts,
    // with errnos left as numbers.
    const std::pair<Reason, std::string> cases[] = {
        {Reason::tunnel(TunnelReason::noConnectResult()), "no Connect result from usbmuxd"},
        {Reason::tunnel(TunnelReason::streamClosed(StreamReason::helloTimeout())),
         "stream closed: helloTimeout"},
        {Reason::cannotReachDaemon(UnixSocket::ConnectError::connect(2)), "cannot reach usbmuxd: connect(2)"},
        {Reason::cannotReachDaemon(UnixSocket::ConnectError::pathTooLong()),
         "cannot reach usbmuxd: pathTooLong"},
        {Reason::connectNotSent(), "cannot send Connect to usbmuxd"},
        {Reason::cannotWatch(), "cannot watch the usbmuxd connection"},
        {Reason::peerClosed(), "the iPad or usbmuxd closed the connection"},
        {Reason::helloNotSent(), "cannot send hello"},
        {Reason::stoppedTakingData(), "the iPad stopped taking data"},
        {Reason::keepaliveNotSent(), "keepalive could not be sent"},
        {Reason::cableDetached(), "cable detached"},
        {Reason::listenLost(), "usbmuxd connection lost"},
        {Reason::stopped(), "USB link stopped"},
        {Reason::refusedTooOften(), "refused 5 times"},
        {Reason::byOwner("no link identity"), "no link identity"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(reason.describe(), text);
    }
    const std::pair<Listen, std::string> listenCases[] = {
        {Listen::cannotReach(UnixSocket::Address::local("/var/run/usbmuxd"),
                             UnixSocket::ConnectError::connect(2)),
         "cannot reach usbmuxd at /var/run/usbmuxd: connect(2)"},
        {Listen::cannotReach(UnixSocket::Address::tcp("::1", 27015), UnixSocket::ConnectError::connect(110)),
         "cannot reach usbmuxd at [::1]:27015: connect(110)"},
        {Listen::listenNotSent(), "cannot send Listen to usbmuxd"},
        {Listen::daemonClosed(), "usbmuxd closed the listen connection"},
        {Listen::noListenResult(), "no Listen result from usbmuxd"},
        {Listen::cannotWatch(), "cannot watch the listen connection"},
        {Listen::session(UsbmuxListenSession::FailReason::refused(UsbmuxResult::badVersion())),
         "usbmuxd refused Listen: badVersion"},
    };
    for (const auto& [reason, text] : listenCases) {
        EXPECT_EQ(reason.describe(), text);
    }
    EXPECT_EQ(UsbLinkEvent::listenFailed(Listen::daemonClosed(), false).describe(),
              "listenFailed(\"usbmuxd closed the listen connection\", retrying: false)");
    EXPECT_EQ(UsbLinkEvent::closed({3, 12}, Reason::cableDetached()).describe(),
              "closed(USB device 3 #12, reason: \"cable detached\")");
    // Text inside an event is quoted and escaped, so a reason with quotes or a line break still
    // gives one readable line.
    EXPECT_EQ(UsbLinkEvent::connectFailed(3, Reason::byOwner("a \"b\"\n"), true).describe(),
              "connectFailed(deviceID: 3, reason: \"a \\\"b\\\"\\n\", gaveUp: true)");
}

// A daemon that accepts the Listen and then drops it, or follows it with
// something unreadable, is retried on the back-off ladder, not on every step.
TEST(UsbLinkServiceTest, AListenDroppedSoonAfterItWasAcceptedClimbsTheBackoffLadder) {
    struct Case {
        FakeUsbmuxd::ListenBehavior behavior;
        UsbListenFailure reason;
    };
    const Case cases[] = {
        {FakeUsbmuxd::ListenBehavior::answerThenHangUp, Listen::daemonClosed()},
        {FakeUsbmuxd::ListenBehavior::answerThenGarbage,
         Listen::session(UsbmuxListenSession::FailReason::malformedMessage(UsbmuxError::badVersion(2)))},
    };
    for (const auto& [behavior, reason] : cases) {
        SCOPED_TRACE(reason.describe());
        Rig rig;
        rig.daemon->setListenBehavior(behavior);
        // With a device attached, each short-lived Listen could also start a connection, which the
        // last check of the loop bounds.
        rig.daemon->attach({.deviceID = 5});
        rig.service->start();
        rig.settle();
        rig.step(400);  // 20 s

        std::vector<Instant> failures;
        for (std::size_t i = 0; i < rig.events.size(); ++i) {
            if (std::holds_alternative<UsbLinkEvent::ListenFailed>(rig.events[i].value())) {
                EXPECT_EQ(rig.events[i], UsbLinkEvent::listenFailed(reason, true));
                failures.push_back(rig.times[i]);
            }
        }
        std::vector<Duration> gaps;
        for (std::size_t i = 1; i < failures.size(); ++i) {
            gaps.push_back(failures[i] - failures[i - 1]);
        }
        // The failures come at 0, 0.5, 1.5, 3.5, 8.5, 13.5 and 18.5 s, and the next would be at
        // 23.5 s, past the 20 s run. That makes seven Listens. If being accepted reset the count
        // at once, the waits would not grow.
        EXPECT_EQ(gaps, (std::vector<Duration>{500_ms, 1000_ms, 2000_ms, 5000_ms, 5000_ms, 5000_ms}));
        EXPECT_EQ(rig.daemon->snapshot().listenRequests, 7U);
        EXPECT_LE(rig.daemon->snapshot().connectRequests.size(), 7U);
    }
}

TEST(UsbLinkServiceTest, ADaemonThatNeverAnswersTheListenTimesOut) {
    Rig rig;
    rig.daemon->setListenBehavior(FakeUsbmuxd::ListenBehavior::silent);
    rig.service->start();
    rig.settle();
    // Settling does not move the clock, so this is still the instant of the start.
    const Instant startedAt = rig.executor.now();
    ASSERT_TRUE(rig.stepUntil([&] { return !rig.events.empty(); }, 10'000_ms));
    EXPECT_EQ(rig.events, std::vector{UsbLinkEvent::listenFailed(Listen::noListenResult(), true)});
    EXPECT_EQ(rig.times.front() - startedAt, UsbLinkService::listenResultTimeout);
    // Giving up also closes the connection, so the daemon is not left with a listener nobody
    // reads.
    EXPECT_EQ(rig.daemon->snapshot().listeners, 0U);

    // Retried after the back-off, and served once the daemon answers.
    rig.take();
    rig.daemon->setListenBehavior(FakeUsbmuxd::ListenBehavior::answer);
    // Ten steps cover the first back-off of 500 ms.
    rig.step(10);
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::listening()});
    EXPECT_EQ(rig.daemon->snapshot().listenRequests, 2U);
}

TEST(UsbLinkServiceTest, ATcpConnectThatHangsNeverHoldsTheQueueAndTimesOut) {
    TcpBlackHole hole;
    // Port 0 means that the blocked port could not be set up.
    ASSERT_NE(hole.port, 0);
    Rig rig;
    const auto address = UnixSocket::Address::tcp("127.0.0.1", hole.port);
    rig.useAddress(address);
    rig.service->start();
    rig.settle();
    // The connect is still under way, and the queue has gone on.
    EXPECT_TRUE(rig.events.empty());
    // One step short of the time limit nothing has been reported; the next step brings ETIMEDOUT.
    // The kernel's own connect timeout plays no part in this.
    rig.step(static_cast<int>(UnixSocket::tcpConnectTimeout.count() / tick.count()) - 1);
    EXPECT_TRUE(rig.events.empty());
    rig.step();
    EXPECT_EQ(rig.take(),
              std::vector{UsbLinkEvent::listenFailed(
                  Listen::cannotReach(address, UnixSocket::ConnectError::connect(ETIMEDOUT)), true)});
}

TEST(UsbLinkServiceTest, ATunnelConnectOverTcpThatHangsFailsAtItsTimeLimit) {
    // The backlog of 0 leaves a single place in the daemon's accept queue, which one filler can
    // take.
    Rig rig({}, FakeUsbmuxd::Options{.overTcp = true, .backlog = 0});
    ASSERT_NE(rig.daemon, nullptr);
    // Loopback TCP gives no delivery guarantee at a barrier, so wait in real time too.
    const auto until = [&rig](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            rig.step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    rig.service->start();
    ASSERT_TRUE(until([&] { return !rig.events.empty(); }));
    ASSERT_EQ(rig.take(), std::vector{UsbLinkEvent::listening()});

    // The daemon stops accepting and a filler takes the one place in its
    // accept queue, so the tunnel's connect is never answered.
    rig.daemon->setAccepting(false);
    platform::files::UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(rig.daemon->tcpPort());
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    rig.daemon->attach({.deviceID = 5});
    // The first event is the attach and the second the failure, so the times of both can be
    // compared below.
    ASSERT_TRUE(until([&] { return rig.events.size() == 2; }));
    EXPECT_EQ(rig.events[1],
              UsbLinkEvent::connectFailed(
                  5, Reason::cannotReachDaemon(UnixSocket::ConnectError::connect(ETIMEDOUT)), false));
    // Tried on the step after the attach; given up at the time limit.
    const Duration waited = rig.times[1] - rig.times[0];
    EXPECT_GE(waited, UnixSocket::tcpConnectTimeout);
    // The attach may be recorded up to one tick before the step that starts the connect, so the
    // measured wait may be that much longer than the limit.
    EXPECT_LE(waited, UnixSocket::tcpConnectTimeout + tick);
    // The connection never got through, so no Connect message could reach the daemon.
    EXPECT_TRUE(rig.daemon->snapshot().connectRequests.empty());
}

TEST(UsbLinkServiceTest, ASocketThatCannotBeWatchedIsAFailedConnection) {
    Rig rig;
    rig.through.readWatchesLeft = 0;
    rig.service->start();
    rig.settle();
    EXPECT_EQ(rig.take(), std::vector{UsbLinkEvent::listenFailed(Listen::cannotWatch(), true)});
    // The connection is closed when its watch is refused. Kept open, it would deliver messages
    // that nothing reads.
    EXPECT_EQ(rig.daemon->snapshot().listeners, 0U);

    // The Listen is watched, the tunnel is not.
    rig.through.readWatchesLeft = 1;
    // Covers the 500 ms back-off after the failed first Listen.
    rig.step(10);
    rig.daemon->attach({.deviceID = 5});
    rig.settle();
    rig.step();
    EXPECT_EQ(rig.take(), (std::vector{UsbLinkEvent::listening(),
                                       UsbLinkEvent::deviceAttached(fakeDevice({.deviceID = 5}),
                                                                    UsbDeviceFilter::Verdict::accept),
                                       UsbLinkEvent::connectFailed(5, Reason::cannotWatch(), false)}));
    EXPECT_TRUE(rig.service->tunnels().empty());
}

// Every device reported attached is reported detached when the Listen
// connection goes, tracked or not, with device links or without.
TEST(UsbLinkServiceTest, LosingTheListenDetachesEveryReportedDevice) {
    const FakeUsbmuxd::Device iPad{.deviceID = 1};
    const FakeUsbmuxd::Device otherProduct{.deviceID = 2, .productID = 4776};
    const FakeUsbmuxd::Device network{.deviceID = 3, .connectionType = "Network"};
    for (const bool connectToDevices : {true, false}) {
        SCOPED_TRACE(connectToDevices);
        UsbLinkConfiguration configuration;
        configuration.connectToDevices = connectToDevices;
        Rig rig(configuration);
        rig.startListening();
        // Attached out of ID order, while the detach events are expected in it.
        for (const auto& device : {network, iPad, otherProduct}) {
            rig.daemon->attach(device);
        }
        rig.settle();
        rig.step();
        const auto links = rig.service->openLinks();
        rig.take();

        rig.daemon->stopDaemon();
        rig.settle();
        std::vector<UsbLinkEvent> expected;
        if (connectToDevices) {
            // The one accepted device has a link, which closes ahead of the detach events. Without
            // device links there is nothing to close, and the three detach events come all the
            // same.
            ASSERT_EQ(links, (std::vector{UsbLinkID{1, 1}}));
            expected.push_back(UsbLinkEvent::closed({1, 1}, Reason::listenLost()));
        }
        for (const std::int64_t id : {1, 2, 3}) {
            expected.push_back(UsbLinkEvent::deviceDetached(id));
        }
        expected.push_back(UsbLinkEvent::listenFailed(Listen::daemonClosed(), true));
        EXPECT_EQ(rig.take(), expected);
    }
}

// A real queue wakes a little after a timer's deadline; keepalives still go
// out on every fifth step, not alternately after 250 and 300 ms.
TEST(UsbLinkServiceTest, KeepalivesGoOutEvery250MsWhenStepsWakeLate) {
    Rig rig;
    // Every other step wakes a millisecond late.
    rig.through.lateness = [](Instant at) {
        // Odd ticks read late: 1050 ms is tick 21 and reads as 1051 ms, while 1100 ms is tick 22
        // and reads true.
        return at.nanoseconds() / tick.count() % 2 == 1 ? 1_ms : Duration::zero();
    };
    rig.startListening();
    rig.openIPad(5);
    const std::size_t before = rig.newestLink(5).keepalivesReceived;
    rig.step(100);
    // 100 steps are 5 s, or 20 keepalives of 250 ms each. Measuring from the late reading would
    // find some rounds a millisecond short and wait another step, giving about 18.
    EXPECT_EQ(rig.newestLink(5).keepalivesReceived - before, 20U);
}

// The receiver's queue may still send keepalives while the process ends, after
// exit() has destroyed the static objects made after it started: the frame
// they send stays readable.
TEST(UsbLinkServiceDeathTest, KeepalivesStillGoOutWhileTheProcessEnds) {
    // This style runs the test again in a fresh process, so the ending is not mixed up with
    // threads and static objects of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Never destroyed, like the receiver's queue at exit; its handler is
            // registered before the first keepalive is sent.
            static Rig* const rig = new Rig;
            std::atexit([] {
                const std::size_t before = rig->newestLink(4).keepalivesReceived;
                rig->step(20);
                std::fprintf(stderr, "%zu keepalives while ending\n",
                             rig->newestLink(4).keepalivesReceived - before);
                // Ends the process from inside the handler with code 0. The exit below asks for 1,
                // so 0 proves that the handler ran to its end.
                std::_Exit(0);
            });
            rig->startListening();
            rig->openIPad(4);
            rig->step(20);
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "4 keepalives while ending");
}

TEST(UsbLinkServiceTest, AnIPadThatStopsTakingDataLosesItsLinkAndIsReconnected) {
    Rig rig;
    rig.startListening();
    const UsbLinkID id = rig.openIPad(5);
    rig.take();
    ASSERT_TRUE(rig.daemon->ipadSetStalled(5, true));
    const std::vector<std::uint8_t> payload(288, 0x44);
    // The socket takes data directly until its buffers are full. The loop stops at the first bytes
    // left in the outbox, since the write that gets stuck is what this test is about.
    while (rig.service->tunnels().at(5).outbox.isEmpty()) {
        ASSERT_TRUE(rig.service->send(std::vector<std::vector<std::uint8_t>>{payload}, id));
    }
    ASSERT_TRUE(rig.daemon->ipadStopTakingData(5));

    rig.step();
    // The next step tries to pass the queued bytes on, and that failure closes the link with its
    // own reason and not as a hang-up.
    EXPECT_EQ(rig.events, std::vector{UsbLinkEvent::closed(id, Reason::stoppedTakingData())});
    const Instant closedAt = rig.times.front();
    ASSERT_TRUE(rig.stepUntil([&] { return rig.daemon->snapshot().connectRequests.size() == 2; }, 1000_ms));
    // Treated like any other failure: the reconnect comes after the first back-off.
    EXPECT_EQ(rig.executor.now() - closedAt, 250_ms);
}

// A handler that closes its link while the read that opened it still has
// payloads to hand out gets none of them, and the service stays sound.
TEST(UsbLinkServiceTest, EventsOfALinkClosedByAHandlerAreDropped) {
    Rig rig;
    rig.startListening();
    rig.react = [&rig](const UsbLinkEvent& event) {
        if (const auto* payload = std::get_if<UsbLinkEvent::Payload>(&event.value())) {
            rig.service->close(payload->from, "enough");
        }
    };
    const UsbLinkID id = rig.openIPad(5);
    rig.take();
    std::vector<std::uint8_t> burst;
    // Three frames go out in one write, so a single read can decode them together and the second
    // and third are already in hand when the handler closes the link.
    for (std::uint8_t i = 1; i <= 3; ++i) {
        const auto frame = fake_usbmuxd::SimulatedIPad::frame(std::vector<std::uint8_t>{i});
        burst.insert(burst.end(), frame->begin(), frame->end());
    }
    ASSERT_TRUE(rig.daemon->ipadSendRaw(5, burst));
    rig.settle();
    // Payloads 2 and 3 are dropped, as no event of a link may follow its close.
    EXPECT_EQ(rig.take(), (std::vector{UsbLinkEvent::payload({1}, id),
                                       UsbLinkEvent::closed(id, Reason::byOwner("enough"))}));
}

// Payloads that arrived before a framing error in the same read still come up,
// before the link's close.
TEST(UsbLinkServiceTest, PayloadsBeforeABrokenFrameAreDeliveredBeforeTheClose) {
    Rig rig;
    rig.startListening();
    const UsbLinkID id = rig.openIPad(5);
    rig.take();
    auto bytes = *fake_usbmuxd::SimulatedIPad::frame(std::vector<std::uint8_t>{0x30, 1});
    // 0x0121 is 289, one more than the longest payload. The two length bytes alone are enough to
    // end the stream.
    bytes.insert(bytes.end(), {0x01, 0x21});  // a length past the largest frame
    ASSERT_TRUE(rig.daemon->ipadSendRaw(5, bytes));
    rig.settle();
    EXPECT_EQ(rig.take(),
              (std::vector{
                  UsbLinkEvent::payload({0x30, 1}, id),
                  UsbLinkEvent::closed(id, Reason::tunnel(TunnelReason::streamClosed(StreamReason::framing(
                                               link_framing::LinkFrameDecoder::Failure::oversize(289)))))}));
}

TEST(UsbLinkServiceTest, NoHandlerRunsAfterStopReturns) {
    Rig rig;
    rig.startListening();
    bool stopped = false;
    rig.react = [&](const UsbLinkEvent& event) {
        // Set after stop has returned, so the closed event that stop itself raises still passes
        // this check.
        EXPECT_FALSE(stopped) << event.describe();
        if (std::holds_alternative<UsbLinkEvent::Payload>(event.value())) {
            rig.service->stop();
            stopped = true;
        }
    };
    const UsbLinkID id = rig.openIPad(5);
    rig.take();
    ASSERT_TRUE(rig.daemon->ipadSend(5, {1}));
    // This payload may already have been read when the first one stops the service, and it must
    // not come up all the same.
    ASSERT_TRUE(rig.daemon->ipadSend(5, {2}));
    rig.settle();
    EXPECT_EQ(rig.take(),
              (std::vector{UsbLinkEvent::payload({1}, id), UsbLinkEvent::closed(id, Reason::stopped())}));
}

}  // namespace
}  // namespace usb_link_service_tests
}  // namespace morvit_usb
