#include "DiridaZurudidor/App/DisplayConnection.h"

#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

#include "testing/StandInXServer/StandInXServer.h"

namespace dirida_zurudidor_app {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_fixtures::StandInXServer;

const std::string qtReason =
    "This application failed to start because no Qt platform plugin could be "
    "initialized. Reinstalling the application may fix this problem.";

// A fault as Qt meets one when it reads a reply that never came: a real one,
// at an address the process may not touch.
void fault() {
    auto* page =
        static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    *page = 1;
}

// While the display still runs, a fatal message from Qt is Qt's own reason (a
// platform plugin that cannot load, say): passed on, with status 1, never Qt's
// abort. Also while another client holds the server grabbed and the display's
// reply waits for longer than the check's bound.
TEST(DisplayConnection, AFatalMessageWhileTheDisplayRunsIsQtsOwnReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto how : {StandInXServer::Answers::setup, StandInXServer::Answers::grabbed}) {
        // Made again in the child, which runs this test anew.
        StandInXServer live(StandInXServer::Listens::abstract, how);
        ASSERT_TRUE(live.listening()) << "no free display number";
        EXPECT_EXIT(
            {
                ConnectingToDisplay connecting(live.displayName());
                qFatal("%s", qtReason.c_str());
            },
            ::testing::ExitedWithCode(1),
            AllOf(HasSubstr("vesk-xt: " + qtReason), Not(HasSubstr("no X display"))))
            << (how == StandInXServer::Answers::grabbed ? "grabbed" : "replying");
    }
}

// The X server ends while Qt connects: Qt stops with a fatal message or faults
// reading a reply that never came. Whether nothing listens any more, or the
// ending server's socket still takes connections that nobody answers, the
// program says the display went away and ends with status 1.
TEST(DisplayConnection, AFatalMessageOrAFaultAtADisplayThatNoLongerRepliesSaysItWentAway) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<std::string, std::function<void()>>> ends{
        {"a fatal message", [] { qFatal("%s", qtReason.c_str()); }},
        {"a fault", fault},
    };
    for (const bool takesConnections : {false, true}) {
        StandInXServer gone(StandInXServer::Listens::abstract, StandInXServer::Answers::never);
        ASSERT_TRUE(gone.listening()) << "no free display number";
        if (!takesConnections) {
            gone.close();
        }
        for (const auto& [name, end] : ends) {
            EXPECT_EXIT(
                {
                    ConnectingToDisplay connecting(gone.displayName());
                    end();
                },
                ::testing::ExitedWithCode(1),
                AllOf(HasSubstr("vesk-xt: no X display to run on: the X display \":"),
                      HasSubstr("went away while Vesk XT connected to it"), Not(HasSubstr("Reinstalling"))))
                << name
                << (takesConnections ? ", its socket still taking connections" : ", nothing listening");
        }
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
