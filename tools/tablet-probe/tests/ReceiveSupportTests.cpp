#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvitReceiver/KeysKeeper.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/ReceiveSupport.h"

namespace tablet_probe {
namespace {

struct Lines {
    std::vector<std::string> out;
    std::vector<std::string> err;
    ProbeToolEnvironment environment() {
        ProbeToolEnvironment env;
        env.out = [this](std::string_view line) { out.emplace_back(line); };
        env.err = [this](std::string_view line) { err.emplace_back(line); };
        return env;
    }
};

TEST(ReceiveSupport, TextsForTheApplicationsControlsGetTheToolsOwnWay) {
    struct Case {
        std::string text;
        std::optional<std::string> hint;
    };
    const std::vector<Case> cases{
        {"Wi-Fi: " + std::string(morvit_receiver::KeysFinding::damagedList),
         "With this tool: stop it (Ctrl-C), run tablet-probe trust forget, then start it again."},
        {"Pair this iPad to use it: the tray panel and Settings \u203A iPad ask \"Allow Drawing iPad?\". "
         "Check "
         "that the iPad shows the same code, then click Allow.",
         "This tool does not pair a cable iPad: pair it over Wi-Fi with the code first (tablet-probe receive "
         "--pair); the cable then works at once."},
        {"Refused \"Pad\" 1A2B: not paired. Choose Pair an iPad on this computer, then pair with its code.",
         "With this tool: start it with tablet-probe receive --pair to show a pairing code."},
        {"Ready to pair for 2 minutes. On the iPad, scan the QR code or type the code this computer shows.",
         "This computer's code and QR code are printed below."},
        {"Wi-Fi: the pairing key needs the owner's OK (made by another copy of the app).",
         "With this tool: unlock the login keyring (Secret Service), then start tablet-probe receive again."},
        {"iPad connected over Wi-Fi: \"Pad\" 1A2B", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolHint(c.text), c.hint) << c.text;
    }
}

// Where the tool receives is said as the status shows it: a start that waits
// for the keyring lets none of the routes it holds listen, so it says they
// wait, then where it receives as each starts; each line once, the first with
// how to stop.
TEST(ReceiveSupport, TheRoutesAreSaidAsTheyStand) {
    using Status = morvit_receiver::ReceiverStatus;
    using Transport = Status::Transport;
    const auto status = [](Transport usb, Transport wifi, bool keyringWait) {
        Status made;
        made.usb = std::move(usb);
        made.wifi = std::move(wifi);
        if (keyringWait) {
            made.startWait = Status::StartWait::keyring;
        }
        return made;
    };
    RoutesLine both(true, true, "XTest");
    const struct {
        Status status;
        std::optional<std::string> said;
    } steps[] = {
        {status(Transport::starting(), Transport::starting(), true),
         "Waiting for your keyring to start USB and Wi-Fi; Ctrl-C stops."},
        {status(Transport::starting(), Transport::starting(), true), std::nullopt},
        // A keyring that answered late: the cable starts, Wi-Fi waits to be asked again.
        {status(Transport::ready(), Transport::starting(), true),
         "Receiving on USB with XTest; Wi-Fi starts once your keyring answers."},
        {status(Transport::ready(), Transport::ready(), false), "Receiving on USB and Wi-Fi with XTest."},
        {status(Transport::ready(), Transport::ready(), false), std::nullopt},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(both.next(step.status), step.said) << step.said.value_or("nothing");
    }
    // Keys at hand at once: where it receives, first.
    RoutesLine at(true, true, "uinput");
    EXPECT_EQ(at.next(status(Transport::ready(), Transport::starting(), false)),
              "Receiving on USB and Wi-Fi with uinput; Ctrl-C stops.");
    RoutesLine cable(true, false, "XTest");
    EXPECT_EQ(cable.next(status(Transport::starting(), Transport::off(), true)),
              "Waiting for your keyring to start USB; Ctrl-C stops.");
    EXPECT_EQ(cable.next(status(Transport::ready(), Transport::off(), false)),
              "Receiving on USB with XTest.");
    // Without a session bus no keyring is waited for: the key files are read as the routes start.
    RoutesLine noBus(true, true, "XTest", false);
    EXPECT_EQ(noBus.next(status(Transport::starting(), Transport::starting(), true)),
              "Starting USB and Wi-Fi; Ctrl-C stops.");
    EXPECT_EQ(noBus.next(status(Transport::ready(), Transport::starting(), true)),
              "Receiving on USB with XTest; Wi-Fi starts next.");
    EXPECT_EQ(noBus.next(status(Transport::ready(), Transport::ready(), false)),
              "Receiving on USB and Wi-Fi with XTest.");
}

// Without an X server the receiver says there is no X display, not that a
// server lacks XTEST.
TEST(ReceiveSupport, ReceiveWithoutAnXDisplaySaysSo) {
    Lines lines;
    ProbeToolEnvironment env = lines.environment();
    env.displayName = ":4242";
    env.uinputPath = "/nonexistent/uinput";
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"receive"}, env), ExitStatus::failure);
    ASSERT_FALSE(lines.err.empty());
    EXPECT_EQ(
        lines.err.back(),
        "tablet-probe: no way to post input here: /nonexistent/uinput is not writable and there is no X "
        "display (cannot connect to :4242). Run it in a desktop session or under xvfb-run, or give this "
        "user write access to /nonexistent/uinput");
}

}  // namespace
}  // namespace tablet_probe
