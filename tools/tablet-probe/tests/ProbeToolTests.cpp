/*
 * Exercises signal cancellation, command-line handling and the USB listing. The signal tests send
 * real signals to the test process, so each installation is confined to a scope whose end puts the
 * former actions back before the next one is made. The tool tests call runProbeTool in-process
 * with an environment that captures its lines, and the listing talks to a fake daemon found
 * through an environment variable.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "DuroroDavedCore/ProbeRunner.h"
#include "MorvitUSB/UsbLinkService.h"
#include "Platform/Executor/MonotonicClock.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "testing/RecordingSink/RecordingSink.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/SignalCancellation.h"

namespace tablet_probe {
namespace {

using namespace duroro_daved_core;
using Args = std::vector<std::string>;

// Lines the tool wrote, from whichever thread wrote them.
struct Output {
    // Guards both vectors, since the watch may write a line while the test thread is polling.
    std::mutex mutex;
    std::vector<std::string> out;
    std::vector<std::string> err;

    // The callbacks hold this object's address, so it must stay in place for as long as the
    // returned environment is in use.
    ProbeToolEnvironment environment() {
        ProbeToolEnvironment env;
        env.out = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            out.emplace_back(line);
        };
        env.err = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            err.emplace_back(line);
        };
        return env;
    }
    // Returns a copy taken under the lock, so the caller can count or compare lines while more
    // arrive.
    std::vector<std::string> outLines() {
        std::lock_guard lock(mutex);
        return out;
    }
};

// Virtual time whose sleeps can raise a signal, as a key press would.
class SignallingClock final : public ProbeClock {
public:
    base::Instant now() const override { return now_; }
    void sleepUntil(base::Instant instant) override {
        // Time jumps straight to the requested instant and never runs backwards, so a whole stroke
        // plays without real waiting.
        now_ = std::max(now_, instant);
        // The count is raised before the comparison, so the first sleep is number 1 and the
        // default raiseAtSleep of 0 raises nothing. raise() returns only after the handler has
        // run, so the cancellation is visible as soon as this sleep ends.
        if (++sleeps_ == raiseAtSleep) {
            raise(signal);
        }
    }
    std::size_t raiseAtSleep = 0;
    int signal = SIGINT;

private:
    base::Instant now_;
    std::size_t sleeps_ = 0;
};

// Does nothing; its address is what the test looks for to tell that the earlier action was
// restored.
void marker(int) {}

TEST(SignalCancellationTest, EachStopSignalCancelsAndTheOldActionsComeBack) {
    for (int signal : SignalCancellation::signals) {
        struct sigaction mine {};
        mine.sa_handler = &marker;
        sigemptyset(&mine.sa_mask);
        struct sigaction before {};
        // Keeps the action the test process had, which is put back at the end of each round.
        ASSERT_EQ(sigaction(signal, &mine, &before), 0);
        {
            // The inner block destroys the installation at its end, which must happen before the
            // current action is queried below.
            auto installed = SignalCancellation::install();
            ASSERT_TRUE(installed.has_value()) << installed.error();
            EXPECT_EQ(SignalCancellation::install().error(), "signal handling is already installed");
            EXPECT_FALSE((*installed)->isCancelled());
            ASSERT_EQ(raise(signal), 0);
            EXPECT_TRUE((*installed)->isCancelled()) << signal;
            EXPECT_EQ((*installed)->lastSignal(), signal);
            // Once cancelled a wait returns at once.
            EXPECT_TRUE((*installed)->waitFor(base::Duration::max()));
        }
        struct sigaction after {};
        ASSERT_EQ(sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, &marker) << signal;
        ASSERT_EQ(sigaction(signal, &before, nullptr), 0);
    }
}

TEST(SignalCancellationTest, ASignalFromAnotherThreadEndsAWait) {
    auto installed = SignalCancellation::install();
    ASSERT_TRUE(installed.has_value());
    EXPECT_FALSE((*installed)->waitFor(base::Duration::milliseconds(1)));
    std::thread sender([] {
        // The delay gives the main thread time to enter its wait, so the signal has to wake it
        // rather than be found already set.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(getpid(), SIGTERM);
    });
    const base::Instant start = platform::executor::MonotonicClock::read();
    // The 60 s wait against the 30 s limit below shows that the signal ended it, not the timeout,
    // with ample slack for a slow machine.
    EXPECT_TRUE((*installed)->waitFor(base::Duration::seconds(60)));
    sender.join();
    EXPECT_LT(platform::executor::MonotonicClock::read() - start, base::Duration::seconds(30));
}

TEST(SignalCancellationTest, CtrlCDuringTheDragReleasesThePen) {
    const DisplayRect display{0, 0, 1920, 1080};
    const ProbePlan plan =
        ProbePlanner::plan(ProbeConfiguration{}, TabletSpace::standard(), *display.inset(0.2), display)
            .value();
    for (int signal : {SIGINT, SIGTSTP, SIGQUIT}) {
        // Made anew in each round: the previous one is gone by then, and a second live
        // installation would be refused.
        auto installed = SignalCancellation::install();
        ASSERT_TRUE(installed.has_value());
        SignalCancellation& signals = **installed;
        recording_sink::RecordingSink sink;
        SignallingClock clock;
        // The 400th sleep falls while the pen is pressed, which is why the run has to release both
        // the button and the proximity, in that order.
        clock.raiseAtSleep = 400;
        clock.signal = signal;
        const ProbeOutcome outcome = ProbeRunner::run(
            plan, sink, clock, [&signals] { return signals.isCancelled(); }, [] { return true; });
        EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::cancelled()) << signal;
        EXPECT_EQ(outcome.released, (std::vector{ProbeAction::up, ProbeAction::proximityExit})) << signal;
        EXPECT_FALSE(outcome.buttonMayBeDown || outcome.mayBeInProximity);
        EXPECT_EQ(sink.events().back().action, ProbeAction::proximityExit);
    }
}

TEST(ProbeToolTest, ParseErrorsHelpAndCommandsThisBuildLacks) {
    std::vector<std::string> usage;
    std::string_view text = ProbeCommandLine::usage;
    while (!text.empty()) {
        usage.emplace_back(text.substr(0, text.find('\n')));
        // Drops the line and its newline. The last line may have no newline, so the count is
        // capped: for "ab\ncd" the steps are 3, then min(2, 3) = 2, where 3 would overrun the
        // view.
        text.remove_prefix(std::min(text.size(), usage.back().size() + 1));
    }
    struct Case {
        Args args;
        ExitStatus status;
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    // No arguments at all counts as a request for help, and -h wins even after an unknown option.
    // Errors leave standard output empty and put the reason, then a pointer to the help, on the
    // error stream.
    const Case cases[] = {
        {{}, ExitStatus::success, usage, {}},
        {{"stroke", "--bad", "-h"}, ExitStatus::success, usage, {}},
        {{"stroke", "--rate"},
         ExitStatus::usage,
         {},
         {"tablet-probe: --rate needs a value", "run 'tablet-probe help' for usage"}},
        {{"stroke", "--hover", "nan"},
         ExitStatus::usage,
         {},
         {"tablet-probe: hover must be a finite number", "run 'tablet-probe help' for usage"}},
        {{"stroke", "--margin", "0.5"},
         ExitStatus::usage,
         {},
         {"tablet-probe: margin must be within 0.0...0.45", "run 'tablet-probe help' for usage"}},
    };
    for (const Case& c : cases) {
        Output output;
        EXPECT_EQ(runProbeTool(c.args, output.environment()), c.status);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, c.err);
    }
    EXPECT_EQ(usage.front(),
              "tablet-probe: post tablet events through uinput or XTest to test application support.");
}

TEST(ProbeToolTest, UsbDevicesListsAttachAndDetachFromTheDaemon) {
    std::unique_ptr<fake_usbmuxd::FakeUsbmuxd> daemon = fake_usbmuxd::FakeUsbmuxd::start();
    ASSERT_NE(daemon, nullptr);
    // Only the id is given here, so the product id 4779 and USB expected below come from the
    // fake's defaults.
    daemon->attach({.deviceID = 1});
    daemon->attach({.deviceID = 2, .connectionType = "Network", .productID = 4776});
    daemon->attach({.deviceID = 3, .connectionType = std::nullopt, .productID = std::nullopt});
    ASSERT_EQ(setenv(morvit_usb::UsbLinkService::addressVariable, daemon->environmentValue().c_str(), 1), 0);

    Output output;
    ProbeToolEnvironment env = output.environment();
    // Waits for what the daemon announces instead of for the whole listing time.
    const auto waitUntilLines = [&output](std::size_t count) {
        // Gives up after about 10 s (1000 polls of 10 ms), so a missing line shows up as a failed
        // comparison instead of a hang.
        for (int i = 0; i < 1000 && output.outLines().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    env.waitFor = [&](base::Duration span) {
        EXPECT_EQ(span, base::Duration::seconds(3));
        // Five lines are the heading, the listening notice and three attachments. Detaching
        // earlier could remove device 1 before its attachment was printed; the sixth line is the
        // detachment, awaited so the listing does not end without it.
        waitUntilLines(5);
        daemon->detach(1);
        waitUntilLines(6);
    };
    EXPECT_EQ(runProbeTool(Args{"usb-devices", "--seconds", "3"}, env), ExitStatus::success);
    // The variable belongs to the whole process, so it is removed before later tests can pick up
    // this daemon's address.
    unsetenv(morvit_usb::UsbLinkService::addressVariable);

    EXPECT_EQ(output.outLines(),
              (std::vector<std::string>{"watching usbmuxd for 3 s", "listening to usbmuxd",
                                        "attached: device 1, product id 4779 (0x12AB), USB",
                                        "attached: device 2, product id 4776 (0x12A8), network",
                                        "attached: device 3, product id unknown, connection unknown",
                                        "detached: device 1"}));
    // A listing only listens: no device was connected to.
    EXPECT_TRUE(daemon->snapshot().connectRequests.empty());
    // The tool must have closed its Listen connection by the time it returned.
    EXPECT_EQ(daemon->snapshot().listeners, 0u);
}

}  // namespace
}  // namespace tablet_probe
