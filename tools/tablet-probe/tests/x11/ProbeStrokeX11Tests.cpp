/*
 * Runs the stroke command in-process against a live X server, checking the lines it prints and,
 * where events could be posted, the real pointer. The fixture reads the display bounds, collects
 * the tool's output and error lines in vectors and parks the pointer. Pointer checks go through a
 * separate X connection, so they see the server's state and not the tool's account of it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCG/SystemReadings.h"
#include "DuroroDavedCore/ProbePlanner.h"
#include "tools/tablet-probe/ProbeTool.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>

namespace tablet_probe {
namespace {

using namespace duroro_daved_core;
using Args = std::vector<std::string>;

struct Pointer {
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
};

// A connection of the test's own, to read and place the real pointer.
class XServer {
public:
    // A null name takes the display from DISPLAY. If opening fails, no close is attempted;
    // pointer() and warp() use the connection unchecked, so isOpen() must be true first.
    XServer() : display_(XOpenDisplay(nullptr), &XCloseDisplay) {}
    bool isOpen() const { return display_ != nullptr; }

    Pointer pointer() const {
        Window root = 0;
        Window child = 0;
        int windowX = 0;
        int windowY = 0;
        Pointer p;
        XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &p.x, &p.y, &windowX,
                      &windowY, &p.mask);
        return p;
    }
    void warp(int x, int y) const {
        XWarpPointer(display_.get(), None, DefaultRootWindow(display_.get()), 0, 0, 0, 0, x, y);
        // Xlib buffers requests: without this round trip the warp could still be unsent when the
        // tool runs.
        XSync(display_.get(), False);
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
};

class ProbeStrokeX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.isOpen()) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        auto read = duroro_daved_cg::RandrMainDisplay::bounds();
        ASSERT_TRUE(read.has_value());
        bounds = *read;
        env.out = [this](std::string_view line) { out.emplace_back(line); };
        env.err = [this](std::string_view line) { err.emplace_back(line); };
        // XTest, whatever /dev/uinput allows on this machine.
        env.uinputPath = "/nonexistent/uinput";
        // A known spot outside the default drawing rect, so a dry run that moved the pointer would
        // show.
        server.warp(7, 9);
    }

    ProbePlan planFor(const ProbeConfiguration& c) const {
        return ProbePlanner::plan(c, TabletSpace::standard(), *bounds.inset(c.margin), bounds).value();
    }

    XServer server;
    DisplayRect bounds;
    ProbeToolEnvironment env;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

TEST_F(ProbeStrokeX11Test, ADryRunPrintsThePlanAndPostsNothing) {
    ASSERT_EQ(bounds, (DisplayRect{0, 0, 1920, 1080})) << "the test server is started at 1920x1080";
    EXPECT_EQ(runProbeTool(Args{"stroke", "--dry-run"}, env), ExitStatus::success);
    // Five header lines, then one per event: 1 + 480 + 1 + 480 + 1 + 1 = 964. The hover count is
    // 240 Hz for 1 s both before and after the stroke. The last event comes 963 steps of 1/240 s
    // after the first, at 4.0125 s.
    ASSERT_EQ(out.size(), 5u + 964u);
    EXPECT_EQ(
        std::vector<std::string>(out.begin(), out.begin() + 5),
        (std::vector<std::string>{
            "mode: tablet  proximity: tabletProximityEvent",
            "rate: 240 Hz  hover: 1.00 s  stroke: 2.00 s  countdown: 5 s",
            "display: x=0.0 y=0.0 w=1920.0 h=1080.0",
            "drawing rect: x=384.0 y=216.0 w=1152.0 h=648.0",
            "events: 964 (proximityEnter=1 hover=480 down=1 drag=480 up=1 proximityExit=1); last at +4.013 s",
        }));
    EXPECT_TRUE(out.back().starts_with(
        "+4.0125s proximityExit  (1420.8, 766.8) p=0.000 tilt=(-0.60, -0.00) rot=90.0  -> "
        "tabletProximity ["))
        << out.back();
    EXPECT_TRUE(err.empty());
    const Pointer p = server.pointer();
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 9);
}

TEST_F(ProbeStrokeX11Test, ARealStrokeEndsWherePlanEndsWithTheButtonUp) {
    const Args args{"stroke", "--countdown", "0", "--hover", "0.2", "--duration", "0.5", "--rate", "60"};
    ASSERT_EQ(runProbeTool(args, env), ExitStatus::success) << (err.empty() ? "" : err.back());
    // Must mirror the arguments above, plus the 0.2 margin the tool uses when none is given;
    // otherwise the expected end point is wrong.
    const ProbePlan plan = planFor(ProbeConfiguration{0, 0.2, 0.5, 60, 0.2});
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.front(), "posting through XTest; Ctrl-C releases the pen and stops");
    EXPECT_TRUE(out[out.size() - 2].starts_with("done: ")) << out[out.size() - 2];
    EXPECT_EQ(out.back(), "pen lifted and out of proximity");

    const ScreenPoint end = plan.steps.back().event.sample.location;
    const Pointer p = server.pointer();
    // The server reports whole pixels while the plan holds fractions: 1420.8 compares as 1421.
    EXPECT_EQ(p.x, std::lround(end.x));
    EXPECT_EQ(p.y, std::lround(end.y));
    EXPECT_EQ(p.mask & Button1Mask, 0u);
}

TEST_F(ProbeStrokeX11Test, CancellingWhileTheButtonIsDownReleasesIt) {
    // Cancel as soon as the server reports the left button held, as Ctrl-C mid-stroke would.
    bool sawButton = false;
    env.isCancelled = [this, &sawButton] {
        // Latched, so later polls still report the cancel once the button has been released.
        sawButton = sawButton || (server.pointer().mask & Button1Mask) != 0;
        return sawButton;
    };
    const Args args{"stroke", "--countdown", "0", "--hover", "0", "--duration", "0.5", "--rate", "60"};
    EXPECT_EQ(runProbeTool(args, env), ExitStatus::cancelled);
    ASSERT_TRUE(sawButton);
    ASSERT_GE(out.size(), 3u);
    EXPECT_TRUE(out[1].starts_with("cancelled: ")) << out[1];
    EXPECT_EQ(out[2], "release posted: up");
    EXPECT_EQ(server.pointer().mask & Button1Mask, 0u);
}

TEST_F(ProbeStrokeX11Test, ARectOutsideTheMainDisplayIsRefused) {
    // One pixel too wide: on a 1920 display this asks for 1921, while the height fits.
    const std::string rect = "0,0," + std::to_string(bounds.width + 1) + ",10";
    EXPECT_EQ(runProbeTool(Args{"stroke", "--dry-run", "--rect", rect}, env), ExitStatus::usage);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(err.front().starts_with("tablet-probe: --rect x=0.0 y=0.0 ")) << err.front();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(runProbeTool(Args{"stroke", "--dry-run", "--rect", "10,20,30,40"}, env), ExitStatus::success);
    // The refused run printed nothing to out, so index 3 is still the fourth header line of this
    // second run.
    EXPECT_EQ(out[3], "drawing rect: x=10.0 y=20.0 w=30.0 h=40.0");
}

}  // namespace
}  // namespace tablet_probe
