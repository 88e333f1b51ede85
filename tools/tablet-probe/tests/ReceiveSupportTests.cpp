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
