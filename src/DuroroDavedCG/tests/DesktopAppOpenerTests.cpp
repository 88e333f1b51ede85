/*
 * Checks the path from an encoded open-app command, through the receiver core's allow list, to a
 * real child process started by the opener. The fixture installs two entries that each run touch
 * on a file of their own, so the presence of a file shows which program ran. Child processes are
 * collected through a manually driven executor, so a test has to keep running it until the opener
 * reports no unreaped children.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DesktopAppCatalogTree.h"
#include "DuroroDavedCG/DesktopAppOpener.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Executor/MonotonicClock.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_cg {
namespace desktop_app_opener_tests {
namespace {

using duroro_daved_core::SpikeCommand;
using duroro_daved_core::SpikeIgnoreReason;
using duroro_daved_core::SpikeLinkRoute;
using duroro_daved_core::SpikePacket;
using platform::apps::LaunchError;
using Core = duroro_daved_core::SpikeReceiverCore<std::string>;
using Result = Core::DatagramResult;

constexpr base::Duration ms = base::Duration::milliseconds(1);
constexpr base::Instant start = base::Instant() + 100'000 * ms;

const std::string touchId = "org.example.Touch.desktop";
const std::string otherId = "org.example.Other.desktop";

class DesktopAppOpenerTest : public desktop_tree::DesktopTree {
protected:
    // The base SetUp has to come first because it creates root, from which both marker paths are
    // built. "other touched" contains a space, which is why the Exec lines quote their argument.
    void SetUp() override {
        DesktopTree::SetUp();
        touched = root / "touched";
        otherTouched = root / "other touched";
        writeApp("system", touchId, "Touch", "", "/usr/bin/touch \"" + touched.string() + "\"");
        writeApp("home", otherId, "Other", "", "/usr/bin/touch \"" + otherTouched.string() + "\"");
    }

    // Drives the reaper until pred holds, for at most five seconds of real time.
    bool runUntil(const std::function<bool()>& pred) {
        const base::Instant deadline =
            platform::executor::MonotonicClock::read() + base::Duration::seconds(5);
        while (platform::executor::MonotonicClock::read() < deadline) {
            reaper.runUntilIdle();
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static std::vector<std::uint8_t> hover() {
        SpikePacket packet;
        packet.sequence = 1;
        packet.kind = SpikePacket::Kind::hover;
        packet.x = 0.5f;
        packet.y = 0.5f;
        const auto bytes = packet.encode();
        return {bytes.begin(), bytes.end()};
    }

    std::filesystem::path touched;
    std::filesystem::path otherTouched;
    platform::executor::ManualExecutor reaper;
};

TEST_F(DesktopAppOpenerTest, TheCoreOpensOnlyAllowListedApplications) {
    recording_sink::RecordingSink sink;
    // "org.example.Touch" passes the core's own check but is no desktop-file id.
    Core core(sink, {}, 0, 0, 1920, 1080, {touchId, "org.example.Touch"});
    ASSERT_EQ(core.admit("A", start, SpikeLinkRoute::usb), Core::Admission::admitted(std::nullopt));
    ASSERT_NE(core.handle(hover(), "A", start).as<Result::Pen>(), nullptr);
    DesktopAppOpener opener(apps(), reaper);

    // The Other entry is installed, so this refusal comes from the core's list and not from a
    // failed lookup.
    const Result refused = core.handle(SpikeCommand::openApp(otherId).encode(), "A", start + 10 * ms);
    EXPECT_EQ(refused, Result::ignored(SpikeIgnoreReason::launchNotAllowed));
    // An empty outer optional means the result asked for no launch at all. For a launch result the
    // optional is filled and holds either the pid or a LaunchError.
    EXPECT_FALSE(opener.carryOut(refused).has_value());

    const Result bare =
        core.handle(SpikeCommand::openApp("org.example.Touch").encode(), "A", start + 20 * ms);
    ASSERT_EQ(bare, Result::launch("org.example.Touch"));
    const auto bareOpened = opener.carryOut(bare);
    ASSERT_TRUE(bareOpened.has_value());
    ASSERT_FALSE(bareOpened->has_value());
    EXPECT_EQ(bareOpened->error(), LaunchError::invalidId());
    EXPECT_EQ(opener.unreapedChildren(), 0u);

    const Result allowed = core.handle(SpikeCommand::openApp(touchId).encode(), "A", start + 600 * ms);
    ASSERT_EQ(allowed, Result::launch(touchId));
    const auto pid = opener.carryOut(allowed);
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(pid->has_value()) << pid->error().describe();
    // Both conditions are needed: touch creates its file before it exits, so the file alone does
    // not show that the child was reaped.
    EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(touched) && opener.unreapedChildren() == 0; }));
    // The allowed program has run to its end; the refused one was never started.
    EXPECT_FALSE(std::filesystem::exists(otherTouched));
    // The core counts a launch when it lets the command through, so the bare id that the opener
    // then rejected is one of the two.
    EXPECT_EQ(core.stats().launches, 2);
    EXPECT_EQ(core.stats().launchesRefused, 1);
}

TEST_F(DesktopAppOpenerTest, RefusesWhatIsNoInstalledDesktopEntryAndStartsNothing) {
    // Reachable through a path trick if one were followed.
    writeApp("system", "trick.desktop", "Trick", "", "/usr/bin/touch \"" + otherTouched.string() + "\"");
    DesktopAppOpener opener(apps(), reaper);
    // An id that is not a plain desktop-file name gives invalidId. Only the well-formed
    // "org.example.Missing.desktop" gets as far as notFound. The absolute path names a file that
    // really exists, so it has to be rejected for its form.
    struct Case {
        std::string id;
        LaunchError error;
    };
    const std::vector<Case> cases{
        {"", LaunchError::invalidId()},
        {"org.example.Touch", LaunchError::invalidId()},
        {"../system/applications/trick.desktop", LaunchError::invalidId()},
        {"applications/trick.desktop", LaunchError::invalidId()},
        {root.string() + "/system/applications/trick.desktop", LaunchError::invalidId()},
        {"trick.desktop; touch x", LaunchError::invalidId()},
        {".desktop", LaunchError::invalidId()},
        {"org.example.Missing.desktop", LaunchError::notFound()},
    };
    for (const Case& c : cases) {
        const auto opened = opener.open(c.id);
        ASSERT_FALSE(opened.has_value()) << c.id;
        EXPECT_EQ(opened.error(), c.error) << c.id;
    }
    // Checked after the whole loop, so a child started by any one of the cases would show up here.
    EXPECT_EQ(opener.unreapedChildren(), 0u);
    EXPECT_FALSE(std::filesystem::exists(otherTouched));
}

}  // namespace
}  // namespace desktop_app_opener_tests
}  // namespace duroro_daved_cg
