#include "Platform/Displays/X11Displays.h"
#include "Platform/Input/tests/X11TestWindow.h"
#include "testing/StandInXServer/StandInXServer.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::displays {
namespace {

X11Display display(std::uint32_t id, std::int32_t x, std::uint32_t width, bool primary) {
    return X11Display{id, x, 0, width, 1080, primary};
}

TEST(OrderMainFirst, PutsTheMainDisplayFirstAndKeepsTheRestInOrder) {
    struct Case {
        const char* name;
        std::vector<X11Display> input;
        std::vector<std::uint32_t> expectedIds;
        // This program's Extend monitor.
        std::optional<std::uint32_t> own = std::nullopt;
    };
    const Case cases[] = {
        {"ours listed first, no primary",
         {display(20, 1920, 1280, false), display(21, 0, 1920, false)},
         {21, 20},
         20},
        {"ours marked primary", {display(22, 0, 1920, false), display(20, 1920, 1280, true)}, {22, 20}, 20},
        {"a real primary after ours",
         {display(20, 0, 1280, false), display(23, 1280, 800, false), display(24, 2080, 1920, true)},
         {24, 20, 23},
         20},
        {"only ours", {display(20, 0, 1280, false)}, {20}, 20},
        {"ours not listed", {display(25, 0, 1920, false), display(26, 1920, 1280, true)}, {26, 25}, 20},
        {"primary second",
         {display(1, 0, 1920, false), display(2, 1920, 1280, true), display(3, 3200, 800, false)},
         {2, 1, 3}},
        {"no primary", {display(4, 0, 1920, false), display(5, 1920, 1280, false)}, {4, 5}},
        {"zero width dropped", {display(6, 0, 0, true), display(7, 0, 1920, false)}, {7}},
        {"two primaries",
         {display(8, 0, 100, false), display(9, 100, 100, true), display(10, 200, 100, true)},
         {9, 8, 10}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<X11Display> ordered = orderMainFirst(c.input, c.own);
        std::vector<std::uint32_t> ids;
        for (const X11Display& d : ordered) {
            ids.push_back(d.id);
            EXPECT_EQ(d.primary, &d == &ordered.front()) << c.name;
        }
        EXPECT_EQ(ids, c.expectedIds) << c.name;
    }
}

class X11DisplaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        x11_test::keepServerAlive();
    }
};

TEST_F(X11DisplaysTest, OneScreenIsOneMainDisplay) {
    std::expected<DisplayList, std::string> list = activeDisplays();
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->displays.size(), 1U);
    const X11Display& only = list->displays.front();
    EXPECT_EQ(only.x, 0);
    EXPECT_EQ(only.y, 0);
    EXPECT_EQ(only.width, 1920U);
    EXPECT_EQ(only.height, 1080U);
    EXPECT_TRUE(only.primary);
}

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// RRSetMonitor of a 960x540 monitor at (960, 0) without outputs, sent by hand:
// this libxcb's generated request miscounts its length.
xcb_void_cookie_t setMonitor(xcb_connection_t* c, xcb_window_t root, xcb_atom_t name, bool primary = true) {
    std::array<std::uint32_t, 8> words{};
    words[1] = root;
    words[2] = name;
    words[3] = primary ? 1 : 0;  // primary; automatic 0; no outputs
    words[4] = 960;              // x 960, y 0 (little-endian halves of one word)
    words[5] = 960 | (540U << 16);
    std::array<iovec, 3> parts{};
    parts[2] = iovec{words.data(), sizeof words};
    static const xcb_protocol_request_t request{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    return xcb_void_cookie_t{xcb_send_request(c, XCB_REQUEST_CHECKED, parts.data() + 2, &request)};
}

// A connection to the test's X server with RandR 1.5 monitors, for the tests
// that add a monitor of their own.
class X11MonitorsTest : public X11DisplaysTest {
protected:
    // False when the test is skipped or failed: the server has no RandR 1.5.
    bool connectWithMonitors() {
        connection.reset(xcb_connect(nullptr, nullptr));
        c = connection.get();
        if (xcb_connection_has_error(c) != 0) {
            ADD_FAILURE() << "no connection to the X server";
            return false;
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::unique_ptr<xcb_randr_query_version_reply_t, decltype(&std::free)> version{
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr), &std::free};
        if (!version || version->major_version * 100 + version->minor_version < 105) {
            skipReason = "the X server has no RandR 1.5 monitors";
            return false;
        }
        return true;
    }

    xcb_atom_t atomOf(std::string_view name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom{
            xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
            &std::free};
        return atom ? atom->atom : XCB_ATOM_NONE;
    }

    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::string skipReason;
};

// A second RandR monitor, made primary, comes first and the screen's own follows.
TEST_F(X11MonitorsTest, APrimaryMonitorAddedLaterIsListedFirst) {
    if (!connectWithMonitors()) {
        GTEST_SKIP() << skipReason;
    }
    const std::string_view name = "VESK-SECOND";
    const xcb_atom_t monitor = atomOf(name);
    ASSERT_NE(monitor, XCB_ATOM_NONE);
    xcb_generic_error_t* error = xcb_request_check(c, setMonitor(c, root, monitor));
    ASSERT_EQ(error, nullptr) << "set_monitor error " << int(error->error_code);

    std::expected<DisplayList, std::string> list = activeDisplays();
    const std::map<std::uint32_t, std::string> names =
        list ? displayNames(*list) : std::map<std::uint32_t, std::string>{};
    free(xcb_request_check(c, xcb_randr_delete_monitor_checked(c, root, monitor)));

    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->source, DisplaySource::monitors);
    ASSERT_EQ(list->displays.size(), 2U);
    EXPECT_EQ(list->displays[0], (X11Display{monitor, 960, 0, 960, 540, true}));
    EXPECT_EQ(list->displays[1].width, 1920U);
    EXPECT_FALSE(list->displays[1].primary);
    ASSERT_TRUE(names.contains(monitor));
    EXPECT_EQ(names.at(monitor), "VESK-SECOND");
    EXPECT_TRUE(names.contains(list->displays[1].id)) << "the screen's own monitor has a name too";
}

// With Extend on and no primary display, the server lists our monitor before
// the screen's own (another program's monitor stays first): ours is never the
// main display, whoever asks.
TEST_F(X11MonitorsTest, OurExtendMonitorIsNeverTheMainDisplay) {
    if (!connectWithMonitors()) {
        GTEST_SKIP() << skipReason;
    }
    struct Case {
        std::string_view name;
        bool ours;
    };
    for (const Case added : {Case{extendMonitorName, true}, Case{"VESK-OTHER", false}}) {
        SCOPED_TRACE(added.name);
        const xcb_atom_t monitor = atomOf(added.name);
        ASSERT_NE(monitor, XCB_ATOM_NONE);
        xcb_generic_error_t* error = xcb_request_check(c, setMonitor(c, root, monitor, false));
        ASSERT_EQ(error, nullptr) << "set_monitor error " << int(error->error_code);

        std::expected<DisplayList, std::string> list = activeDisplays();
        free(xcb_request_check(c, xcb_randr_delete_monitor_checked(c, root, monitor)));

        ASSERT_TRUE(list.has_value()) << list.error();
        ASSERT_EQ(list->displays.size(), 2U);
        EXPECT_EQ(list->displays[added.ours ? 1 : 0], (X11Display{monitor, 960, 0, 960, 540, !added.ours}));
        EXPECT_EQ(list->displays[added.ours ? 0 : 1].width, 1920U);
        EXPECT_EQ(list->displays[added.ours ? 0 : 1].primary, added.ours);
    }
}

TEST(X11DisplaysNoServer, UnreachableReasonSaysWhatIsMissing) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(unreachableReason(), "DISPLAY is not set");
    if (!saved.empty()) {
        ::setenv("DISPLAY", saved.c_str(), 1);
        EXPECT_EQ(unreachableReason(), std::nullopt) << "the test's own X server answers";
    }
    EXPECT_EQ(unreachableReason(":987654"), "the X display \":987654\" cannot be opened");
}

TEST(X11DisplaysNoServer, AnUnreachableServerIsAnError) {
    std::expected<DisplayList, std::string> list = activeDisplays(":987654");
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), "cannot connect to the X server");
}

// Where a fault while connecting looks to see whether the X server still
// runs: the local socket of the display's number, for local names only.
TEST(DisplaySocket, TheLocalSocketOfADisplayName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {":0", "/tmp/.X11-unix/X0"},
        {":12.1", "/tmp/.X11-unix/X12"},
        {"unix:3", "/tmp/.X11-unix/X3"},
        {"unix:3.0", "/tmp/.X11-unix/X3"},
        {"studio:0", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1.x", std::nullopt},
        {":1.", "/tmp/.X11-unix/X1"},
        {"0", std::nullopt},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_EQ(displaySocketPath(name), path) << '"' << name << '"';
        EXPECT_EQ(DisplaySocket::of(name).has_value(), path.has_value()) << '"' << name << '"';
    }
}

// A server listens by path, in the abstract namespace, or both: either one
// replying to a connection setup counts, a refusal included (it comes from a
// live server), and nothing listening does not.
TEST(DisplaySocket, AnswersWhileAServerRepliesByPathOrInTheAbstractNamespace) {
    using testing_fixtures::StandInXServer;
    for (const auto where : {StandInXServer::Listens::abstract, StandInXServer::Listens::path}) {
        const char* named = where == StandInXServer::Listens::abstract ? "abstract" : "path";
        if (where == StandInXServer::Listens::path && ::access("/tmp/.X11-unix", W_OK) != 0) {
            continue;  // no folder of X sockets this user may write to
        }
        StandInXServer server(where, StandInXServer::Answers::setup);
        ASSERT_TRUE(server.listening()) << named << ": no free display number";
        EXPECT_TRUE(DisplaySocket::of(server.displayName())->answers()) << named;
        server.close();
        EXPECT_FALSE(DisplaySocket::of(server.displayName())->answers()) << named;
    }
    // A server that asks the client to authenticate further has replied too.
    StandInXServer asking(StandInXServer::Listens::abstract, StandInXServer::Answers::authenticate);
    ASSERT_TRUE(asking.listening()) << "no free display number";
    EXPECT_TRUE(DisplaySocket::of(asking.displayName())->answers()) << "asks to authenticate";
    // And the X server these tests run on.
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(DisplaySocket::of(display).has_value()) << display;
    EXPECT_TRUE(DisplaySocket::of(display)->answers()) << display;
}

// A socket that takes connections but never replies to the setup, as an X
// server's does for a moment after it has begun to end or was killed, does
// not answer: the check says so once its bound is up.
TEST(DisplaySocket, ASocketThatTakesConnectionsButNeverRepliesDoesNotAnswer) {
    using testing_fixtures::StandInXServer;
    StandInXServer server(StandInXServer::Listens::abstract, StandInXServer::Answers::never);
    ASSERT_TRUE(server.listening()) << "no free display number";
    const auto socket = DisplaySocket::of(server.displayName());
    ASSERT_TRUE(socket.has_value());
    // One more than its queue of 4 holds (the kernel queues one over the
    // backlog): connect() on a full queue is waited on only up to the bound too.
    for (int round = 0; round < 6; ++round) {
        EXPECT_FALSE(socket->answers()) << "round " << round;
    }

    // Where the kernel cannot be asked whether the connection was taken (here: no
    // descriptor is left for the question), the silence still reads as no server.
    StandInXServer silent(StandInXServer::Listens::abstract, StandInXServer::Answers::never);
    ASSERT_TRUE(silent.listening()) << "no free display number";
    const auto silentSocket = DisplaySocket::of(silent.displayName());
    ASSERT_TRUE(silentSocket.has_value());
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    // The connection takes the lowest free descriptor; the question would need one more.
    rlimit one = before;
    one.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
    const bool answered = silentSocket->answers();
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_FALSE(answered) << "with no descriptor left to ask the kernel";
}

// A live server that takes the connection but holds its reply, as one does while another
// client holds it grabbed, answers: the check says so once its bound is up. Both a stand-in
// and the X server these tests run on, grabbed from a connection of this test's own.
TEST(DisplaySocket, AServerThatTakesTheConnectionButHoldsItsReplyAnswers) {
    using testing_fixtures::StandInXServer;
    StandInXServer grabbed(StandInXServer::Listens::abstract, StandInXServer::Answers::grabbed);
    ASSERT_TRUE(grabbed.listening()) << "no free display number";
    EXPECT_TRUE(DisplaySocket::of(grabbed.displayName())->answers());
    {
        // A signal that ends the wait for the reply early does not end the check: it
        // waits on, and the kernel says that the connection was taken.
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        struct sigaction before {};
        ASSERT_EQ(::sigaction(SIGALRM, &quiet, &before), 0);
        sigevent toThisThread{};
        toThisThread.sigev_notify = SIGEV_THREAD_ID;
        toThisThread.sigev_signo = SIGALRM;
        toThisThread._sigev_un._tid = ::gettid();  // sigev_notify_thread_id, which glibc does not name
        timer_t timer{};
        ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &toThisThread, &timer), 0);
        const itimerspec soon{{0, 0}, {0, 200'000'000}};
        ::timer_settime(timer, 0, &soon, nullptr);
        EXPECT_TRUE(DisplaySocket::of(grabbed.displayName())->answers()) << "a signal during the wait";
        ::timer_delete(timer);
        ::sigaction(SIGALRM, &before, nullptr);
    }

    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> grabbing(xcb_connect(display, nullptr),
                                                                            xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(grabbing.get()), 0);
    xcb_grab_server(grabbing.get());
    // In force once the server has answered a request after it.
    std::free(xcb_get_input_focus_reply(grabbing.get(), xcb_get_input_focus(grabbing.get()), nullptr));
    EXPECT_TRUE(DisplaySocket::of(display)->answers()) << display << " grabbed";
    xcb_ungrab_server(grabbing.get());
    xcb_flush(grabbing.get());
}

// A sock_diag reply about one Unix socket: the header (its length as given, or as
// made), the socket's description, then each attribute as type and payload.
std::vector<std::byte> diagReply(std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> attributes,
                                 std::uint16_t type = SOCK_DIAG_BY_FAMILY, long lengthChange = 0) {
    std::vector<std::byte> reply(NLMSG_LENGTH(sizeof(unix_diag_msg)));
    for (const auto& [kind, payload] : attributes) {
        rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(payload.size())), kind};
        const std::size_t at = reply.size();
        reply.resize(at + RTA_ALIGN(attribute.rta_len));
        std::memcpy(reply.data() + at, &attribute, sizeof attribute);
        if (!payload.empty()) {
            std::memcpy(reply.data() + at + RTA_LENGTH(0), payload.data(), payload.size());
        }
    }
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(static_cast<long>(reply.size()) + lengthChange);
    header.nlmsg_type = type;
    std::memcpy(reply.data(), &header, sizeof header);
    return reply;
}

std::vector<std::uint8_t> u32(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The kernel's answer on whether a server took a connection: the other end's inode,
// 0 while it waits in the queue, and nothing from a reply that is not whole.
TEST(DisplaySocket, TheOtherEndsInodeFromTheKernelsReply) {
    const std::vector<std::uint8_t> name{'/', 't', 'm', 'p', '/', 'X', '0', 0};
    // A first attribute that says it is 2 bytes long, less than its own header.
    auto undersized = diagReply({{UNIX_DIAG_NAME, {0, 0, 0, 0}}, {UNIX_DIAG_PEER, u32(7)}});
    const unsigned short two = 2;
    std::memcpy(undersized.data() + NLMSG_ALIGN(NLMSG_LENGTH(sizeof(unix_diag_msg))), &two, sizeof two);
    // Two bytes after the last attribute, counted in the message: less than an attribute's header.
    auto trailing = diagReply({{UNIX_DIAG_NAME, name}});
    trailing.resize(trailing.size() + 2);
    const auto length = static_cast<std::uint32_t>(trailing.size());
    std::memcpy(trailing.data(), &length, sizeof length);
    struct Case {
        const char* name;
        std::vector<std::byte> reply;
        std::optional<std::uint32_t> peer;
    };
    const std::vector<Case> cases{
        {"taken", diagReply({{UNIX_DIAG_PEER, u32(4242)}}), 4242},
        {"in the queue", diagReply({{UNIX_DIAG_PEER, u32(0)}}), 0},
        {"after another attribute", diagReply({{UNIX_DIAG_NAME, name}, {UNIX_DIAG_PEER, u32(7)}}), 7},
        {"no other end", diagReply({{UNIX_DIAG_NAME, name}}), 0},
        {"no attributes at all", diagReply({}), 0},
        {"an empty attribute last", diagReply({{UNIX_DIAG_NAME, name}, {UNIX_DIAG_NAME, {}}}), 0},
        {"bytes after the last attribute", trailing, std::nullopt},
        {"an error message", diagReply({{UNIX_DIAG_PEER, u32(7)}}, NLMSG_ERROR), std::nullopt},
        {"longer than what came", diagReply({{UNIX_DIAG_PEER, u32(7)}}, SOCK_DIAG_BY_FAMILY, 4),
         std::nullopt},
        {"shorter than a description", diagReply({}, SOCK_DIAG_BY_FAMILY, -1), std::nullopt},
        {"an attribute shorter than its header", undersized, std::nullopt},
        {"an attribute past the message's end",
         diagReply({{UNIX_DIAG_PEER, u32(7)}}, SOCK_DIAG_BY_FAMILY, -4), std::nullopt},
        {"a peer cut short", diagReply({{UNIX_DIAG_PEER, {7, 0}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unixDiagPeer(c.reply), c.peer) << c.name;
    }
    EXPECT_EQ(unixDiagPeer({}), std::nullopt) << "nothing";
}

}  // namespace
}  // namespace platform::displays
