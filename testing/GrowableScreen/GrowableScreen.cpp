/*
 * Runs a private Xvfb and changes its screen size through RandR. The constructor tries display
 * numbers until start() has a server that answers with the asked maximum size, then shrinks the
 * screen; ready_ is set after both have worked. setScreenMode() opens its own connection for each
 * call, so it works on any display and reads the current state of the server afresh. The server's
 * process belongs to the GrowableScreen, whose destructor ends it.
 */
#include "testing/GrowableScreen/GrowableScreen.h"

#include "testing/GrowableScreen/DisplayFd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <poll.h>
#include <string_view>
#include <vector>

namespace testing_fixtures {

namespace {

// xcb hands out replies and errors as malloc'd memory, which the caller must release with free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

GrowableScreen::GrowableScreen(int width, int height, int maxWidth, int maxHeight,
                               std::vector<std::string> serverOptions) {
    // Display numbers are shared with every other X server on the machine: try a
    // few far from the usual ones until one starts.
    const int first = 300 + static_cast<int>(getpid() % 500);
    // Process 1234 begins at 300 + 234 = 534 and goes on with 541, 548 and so on up to 611. A
    // failed start() leaves server_ empty, which keeps the loop going.
    for (int attempt = 0; attempt < 12 && !server_; ++attempt) {
        start(first + attempt * 7, maxWidth, maxHeight, serverOptions);
    }
    if (!server_) {
        failure_ = "Xvfb did not start (is it installed?)";
        return;
    }
    // A server that has just announced itself may still be busy with its first
    // clients (another test's display number, a screen saver tick): try again.
    bool shrunk = false;
    for (int attempt = 0; attempt < 5 && !shrunk; ++attempt) {
        // Pauses between attempts, not before the first: five attempts wait 0.8 seconds in all.
        if (attempt > 0) {
            usleep(200'000);
        }
        shrunk = shrink(width, height);
    }
    if (!shrunk) {
        failure_ = "the screen could not be set to " + std::to_string(width) + "x" + std::to_string(height);
        return;
    }
    ready_ = true;
}

// Sets server_ and display_ together, and not before the server has been checked. On every earlier
// return the pipe is closed and a child that was started has been reaped, so the next number can
// be tried.
void GrowableScreen::start(int number, int maxWidth, int maxHeight,
                           const std::vector<std::string>& serverOptions) {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    const std::string name = ":" + std::to_string(number);
    const std::string size = std::to_string(maxWidth) + "x" + std::to_string(maxHeight) + "x24";
    std::vector<std::string> arguments{"Xvfb", name, "-displayfd", "3",         "-screen",
                                       "0",    size, "-noreset",   "-nolisten", "tcp"};
    arguments.insert(arguments.end(), serverOptions.begin(), serverOptions.end());
    // Built before the fork, so that the child allocates no memory between fork and exec.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The server goes with the test program, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // The server is told to write to descriptor 3. Where the pipe's end already has that
        // number it must stay open, and closing it after the copy would lose it.
        if (fds[1] != 3) {
            dup2(fds[1], 3);
            close(fds[1]);
        }
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        execvp("Xvfb", argv.data());
        // When Xvfb cannot be executed, the child's end of the pipe closes here and the parent's
        // read ends at once instead of after the time-out.
        _exit(127);
    }
    // The parent's copy of the write end must go before the read below, or the pipe would never
    // report its end after the server has died.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    const auto written = readDisplayNumber(fds[0], 10'000);
    close(fds[0]);
    // Another engineer's server on the same number can answer in our place (the
    // abstract socket namespace is shared): ours is the one of the asked size.
    bool ours = false;
    // The text read shows that a server has started, but its value is not used: the connection
    // goes to the number that was asked for.
    if (written) {
        xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(c) == 0) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            ours = screen->width_in_pixels == maxWidth && screen->height_in_pixels == maxHeight;
        }
        xcb_disconnect(c);
    }
    // Covers a server that said nothing in time, one that cannot be reached and one of another
    // size. The wait reaps the child, which would stay as a zombie otherwise.
    if (!ours) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    server_ = pid;
    display_ = name;
}

GrowableScreen::~GrowableScreen() {
    // Empty when no server was started or accepted, and then there is nothing to end.
    if (server_) {
        kill(*server_, SIGTERM);
        waitpid(*server_, nullptr, 0);
    }
}

bool GrowableScreen::shrink(int width, int height) {
    return setMode(width, height);
}

bool setScreenMode(const std::string& display, int width, int height, int x) {
    // Disconnects on every return below, also for a connection in the error state, which xcb wants
    // released in the same way.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection{
        xcb_connect(display.c_str(), nullptr), &xcb_disconnect};
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    // Tells the server which RandR version this client speaks before the other RandR requests.
    Reply<xcb_randr_query_version_reply_t> version{
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr)};
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources{
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr)};
    if (!version || !resources || xcb_randr_get_screen_resources_current_crtcs_length(resources.get()) < 1 ||
        xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1) {
        return false;
    }
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    const std::string name = "desk" + std::to_string(width) + "x" + std::to_string(height);
    // A mode made by an earlier call is used again: the server refuses a second of the same name.
    std::optional<xcb_randr_mode_t> made;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const std::uint8_t* names = xcb_randr_get_screen_resources_current_names(resources.get());
    // The names lie in one run of bytes without separators, so the offset must advance past each
    // name, matching or not. After names of 8 and 9 bytes the third begins at 17.
    for (int i = 0, offset = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i) {
        const std::string_view listed(reinterpret_cast<const char*>(names) + offset, modes[i].name_len);
        offset += modes[i].name_len;
        if (listed == name) {
            made = modes[i].id;
        }
    }
    if (!made) {
        xcb_randr_mode_info_t mode{};
        mode.width = static_cast<std::uint16_t>(width);
        mode.height = static_cast<std::uint16_t>(height);
        // Totals equal to the visible size mean no blanking, so a clock of width * height * 60
        // gives 60 frames a second: 1280x800 needs 61,440,000.
        mode.htotal = static_cast<std::uint16_t>(width);
        mode.vtotal = static_cast<std::uint16_t>(height);
        mode.dot_clock = static_cast<std::uint32_t>(width * height * 60);
        mode.name_len = static_cast<std::uint16_t>(name.size());
        Reply<xcb_randr_create_mode_reply_t> created{xcb_randr_create_mode_reply(
            c, xcb_randr_create_mode(c, root, mode, static_cast<std::uint32_t>(name.size()), name.data()), nullptr)};
        if (!created) {
            return false;
        }
        // An output accepts a mode on its CRTC once the mode is in the output's list. A non-null
        // error is the refusal.
        if (Reply<xcb_generic_error_t> error{
                xcb_request_check(c, xcb_randr_add_output_mode_checked(c, output, created->mode))}) {
            return false;
        }
        made = created->mode;
    }
    // The screen grows first where the output will reach past it, and takes its final size after.
    const int screenWidth = x + width;
    // The size comes from this connection's set-up data. With a 1280x800 screen, a width of 1280
    // and an x of 1280, the screen must be 2560 wide before the output can be placed there.
    const int grownWidth = std::max<int>(screen->width_in_pixels, screenWidth);
    const int grownHeight = std::max<int>(screen->height_in_pixels, height);
    if (grownWidth > screen->width_in_pixels || grownHeight > screen->height_in_pixels) {
        // The last two values are millimetres. Four pixels to each gives about 102 dots per inch:
        // 1280 pixels count as 320 mm.
        if (Reply<xcb_generic_error_t> error{xcb_request_check(
                c, xcb_randr_set_screen_size_checked(c, root, static_cast<std::uint16_t>(grownWidth),
                                                     static_cast<std::uint16_t>(grownHeight),
                                                     static_cast<std::uint32_t>(grownWidth / 4),
                                                     static_cast<std::uint32_t>(grownHeight / 4)))}) {
            return false;
        }
    }
    Reply<xcb_randr_set_crtc_config_reply_t> set{
        xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp,
                                      static_cast<std::int16_t>(x), 0, *made, XCB_RANDR_ROTATION_ROTATE_0, 1,
                                      &output),
            nullptr)};
    // The server can also refuse in a normal reply, for example when the configuration has changed
    // since the timestamp, so the status counts as well as the reply.
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
        return false;
    }
    // Comes after the output is set, because the server refuses a screen too small for an active
    // output.
    Reply<xcb_generic_error_t> error{
        xcb_request_check(c, xcb_randr_set_screen_size_checked(c, root, static_cast<std::uint16_t>(screenWidth),
                                                               static_cast<std::uint16_t>(height),
                                                               static_cast<std::uint32_t>(screenWidth / 4),
                                                               static_cast<std::uint32_t>(height / 4)))};
    return !error;
}

QtArguments::QtArguments(const std::string& program, const std::string& display)
    : words_{program, "-platform", "xcb", "-display", display} {
    // The pointers lead into words_, which must not change afterwards. argc_ is taken before the
    // closing null is added, so it is 5 while the array has 6 entries.
    for (auto& word : words_) {
        pointers_.push_back(word.data());
    }
    argc_ = static_cast<int>(pointers_.size());
    pointers_.push_back(nullptr);
}

}  // namespace testing_fixtures
