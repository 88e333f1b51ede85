#include "DiridaZurudidor/App/DisplayConnection.h"

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include "Platform/Displays/X11Displays.h"
#include "Platform/Files/UniqueFd.h"

namespace dirida_zurudidor_app {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A display number with no X server behind it: neither its socket file nor
// its abstract socket is there.
int freeDisplayNumber() {
    for (int number = 7300; number < 7400; ++number) {
        const auto socket = platform::displays::DisplaySocket::of(":" + std::to_string(number));
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) && socket &&
            !socket->answers()) {
            return number;
        }
    }
    return -1;
}

// Listens as an X server of that number would, in the abstract namespace.
platform::files::UniqueFd listenAsDisplay(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        return {};
    }
    return fd;
}

// A fatal message from Qt while it connects: the missing display's line when
// the X server no longer answers, else Qt's own reason (a platform plugin that
// cannot load, say); status 1 either way, never Qt's abort.
TEST(DisplayConnection, AFatalMessageWhileConnectingSaysWhatEndedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int number = freeDisplayNumber();
    ASSERT_GE(number, 0) << "no free display number";
    // Looked for again in the child, which runs this test anew and listens itself.
    const auto listening = listenAsDisplay(number);
    ASSERT_TRUE(listening);
    const std::string live = ":" + std::to_string(number);
    const std::string qtReason =
        "This application failed to start because no Qt platform plugin could be "
        "initialized. Reinstalling the application may fix this problem.";
    EXPECT_EXIT(
        {
            ConnectingToDisplay connecting(live);
            qFatal("%s", qtReason.c_str());
        },
        ::testing::ExitedWithCode(1),
        AllOf(HasSubstr("vesk-xt: " + qtReason), Not(HasSubstr("no X display"))));

    const std::string gone = ":" + std::to_string(freeDisplayNumber());
    EXPECT_EXIT(
        {
            ConnectingToDisplay connecting(gone);
            qFatal("%s", qtReason.c_str());
        },
        ::testing::ExitedWithCode(1),
        AllOf(HasSubstr("vesk-xt: no X display to run on: the X display \":"),
              HasSubstr("went away while Vesk XT connected to it"), Not(HasSubstr("Reinstalling"))));
}

}  // namespace
}  // namespace dirida_zurudidor_app
