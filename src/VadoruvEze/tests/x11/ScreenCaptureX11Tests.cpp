#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include "DisplayCore/FrameTimeline.h"
#include "Platform/Capture/OwnClients.h"
#include "Platform/Capture/RootPixels.h"
#include "Platform/Capture/X11Screen.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Video/PixelConverter.h"
#include "VadoruvEze/ScreenCapture.h"
#include "VadoruvEze/ShareTarget.h"
#include "testing/ForeignXClient/ForeignXClient.h"
#include "testing/GrowableScreen/GrowableScreen.h"

// The test binary is linked with --wrap=xcb_shm_get_image: every image the capture
// asks for through MIT-SHM passes here first. A test that arms `beforeSharedImage`
// has it run once, on the capture's thread, as the next picture's pixels are asked
// for: after the capture settled the picture's area from the screen's size.
namespace {
std::atomic<std::function<void()>*> beforeSharedImage{nullptr};
}  // namespace

extern "C" {
xcb_shm_get_image_cookie_t __real_xcb_shm_get_image(xcb_connection_t* c, xcb_drawable_t drawable, int16_t x,
                                                    int16_t y, uint16_t width, uint16_t height,
                                                    uint32_t planeMask, uint8_t format, xcb_shm_seg_t segment,
                                                    uint32_t offset);
xcb_shm_get_image_cookie_t __wrap_xcb_shm_get_image(xcb_connection_t* c, xcb_drawable_t drawable, int16_t x,
                                                    int16_t y, uint16_t width, uint16_t height,
                                                    uint32_t planeMask, uint8_t format, xcb_shm_seg_t segment,
                                                    uint32_t offset) {
    if (auto* hook = beforeSharedImage.exchange(nullptr)) {
        (*hook)();
    }
    return __real_xcb_shm_get_image(c, drawable, x, y, width, height, planeMask, format, segment, offset);
}
}

namespace vadoruv_eze {
namespace {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

constexpr int windowX = 100;
constexpr int windowY = 100;
constexpr int windowWidth = 400;
constexpr int windowHeight = 300;
constexpr std::uint32_t windowColour = 0x3366CC;  // R 0x33, G 0x66, B 0xCC
constexpr int pointerX = 200;
constexpr int pointerY = 200;

// The colour (0xRRGGBB) of a pixel of a BGRX picture.
std::uint32_t rgbAt(const platform::video::PictureView& view, int x, int y) {
    const std::uint8_t* pixel = view.planes[0] + static_cast<std::ptrdiff_t>(y) * view.strides[0] + x * 4;
    return static_cast<std::uint32_t>(pixel[2] << 16 | pixel[1] << 8 | pixel[0]);
}

std::string thisHost() {
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    return name.data();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{0};
    std::free(reply);
    return value;
}

// Runs a capture on a queue of the test's own and keeps every frame and stop it gives.
class CaptureRun : public ::testing::Test {
protected:
    // Drives the queue until `count` frames arrived (at most 5 s).
    bool waitFrames(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (frames_.size() < count && stops_.empty() && std::chrono::steady_clock::now() < until) {
            queue_.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return frames_.size() >= count;
    }
    bool waitStop() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stops_.empty() && std::chrono::steady_clock::now() < until) {
            queue_.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return !stops_.empty();
    }
    // The first changed frame after the ones seen so far.
    const Frame* nextChanged() {
        for (std::size_t seen = frames_.size(); waitFrames(seen + 1); ++seen) {
            if (frames_[seen].changed) {
                return &frames_[seen];
            }
            if (seen > 600) {
                break;
            }
        }
        return nullptr;
    }

    std::expected<void, CaptureError> start(ScreenCapture& capture) {
        return capture.start(
            queue_, [this](Frame frame) { frames_.push_back(std::move(frame)); },
            [this](SourceStop stop) { stops_.push_back(std::move(stop)); });
    }

    // A capture of the main display of `display` (none takes $DISPLAY) in 4:4:4,
    // started and past its first frame; none where either fails.
    std::unique_ptr<ScreenCapture> startMainDisplay(std::optional<std::string> display = std::nullopt) {
        const auto main = ShareTargets::mainTarget(display ? display->c_str() : nullptr);
        if (!main) {
            return nullptr;
        }
        auto capture = std::make_unique<ScreenCapture>(
            ScreenCapture::Options{*main, CaptureScale::native, std::nullopt, DisplayCrop::full(),
                                   ChromaFormat::yuv444, nullptr, display, true});
        if (!start(*capture) || !waitFrames(frames_.size() + 1)) {
            return nullptr;
        }
        return capture;
    }

    static platform::video::Picture bgra(const Frame& frame) {
        platform::video::PixelConverter converter;
        return *converter.convert(*frame.image, platform::video::PixelFormat::bgra);
    }

    static void expectColour(const platform::video::Picture& picture, int x, int y, std::uint32_t rgb) {
        const auto pixel = picture.bgraAt(x, y);
        EXPECT_NEAR(pixel[2], (rgb >> 16) & 0xFF, 6) << x << "," << y;
        EXPECT_NEAR(pixel[1], (rgb >> 8) & 0xFF, 6) << x << "," << y;
        EXPECT_NEAR(pixel[0], rgb & 0xFF, 6) << x << "," << y;
    }

    // The picture being sent once everything done so far has reached the capture:
    // that of the second frame taken from now on (the first may have been begun
    // before). None when no such frame comes.
    std::optional<platform::video::Picture> settled() {
        const std::uint64_t since = display_core::MonotonicClock::now().nanoseconds();
        const auto takenAfter = [&] {
            return std::count_if(frames_.begin(), frames_.end(),
                                 [&](const Frame& f) { return f.captureTime > since; });
        };
        while (takenAfter() < 2 && waitFrames(frames_.size() + 1)) {
        }
        if (takenAfter() < 2) {
            return std::nullopt;
        }
        const auto second = std::find_if(frames_.begin(), frames_.end(),
                                         [&](const Frame& f) { return f.captureTime > since; }) +
                            1;
        return bgra(*second);
    }

    platform::executor::ManualExecutor queue_;
    std::vector<Frame> frames_;
    std::vector<SourceStop> stops_;
};

// The other programs on the desk, as one X client that the server counts as
// another process's: a window of one colour under a red 16 x 16 cursor, listed in
// the root's client list as a window manager would. A second connection, also
// another process's to the server, is listed as one of this process's own (as the
// program lists Qt's): its windows count as the program's by the listing alone, as
// on a server that cannot tell a client's process.
class X11Desk : public CaptureRun {
protected:
    void SetUp() override {
        connection_.reset(testing_fixtures::connectAsAnotherProcess());
        ASSERT_EQ(xcb_connection_has_error(c()), 0) << "needs an X server (run under xvfb-run)";
        ownConnection_.reset(testing_fixtures::connectAsAnotherProcess());
        ASSERT_EQ(xcb_connection_has_error(ownConnection_.get()), 0);
        ownListing_ = platform::capture::OwnClients::add(ownConnection_.get());
        ASSERT_TRUE(ownListing_);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c())).data;
        window_ = xcb_generate_id(c());
        const std::uint32_t values[] = {windowColour, 1};
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, window_, screen_->root, windowX, windowY, windowWidth,
                          windowHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const char title[] = "Canvas";
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, atom(c(), "_NET_WM_NAME"),
                            atom(c(), "UTF8_STRING"), 8, sizeof title - 1, title);
        const char wmClass[] = "paint\0Paint";
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        const std::uint32_t pid = 1;
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window_, atom(c(), "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, screen_->root, atom(c(), "_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, 1, &window_);
        // A red square cursor, hot spot at its top-left corner.
        const xcb_pixmap_t bits = xcb_generate_id(c());
        xcb_create_pixmap(c(), 1, bits, screen_->root, 16, 16);
        const xcb_gcontext_t gc = xcb_generate_id(c());
        const std::uint32_t one = 1;
        xcb_create_gc(c(), gc, bits, XCB_GC_FOREGROUND, &one);
        const xcb_rectangle_t all{0, 0, 16, 16};
        xcb_poly_fill_rectangle(c(), bits, gc, 1, &all);
        const xcb_cursor_t cursor = xcb_generate_id(c());
        xcb_create_cursor(c(), cursor, bits, bits, 65535, 0, 0, 0, 0, 0, 0, 0);
        xcb_change_window_attributes(c(), window_, XCB_CW_CURSOR, &cursor);
        xcb_free_gc(c(), gc);
        xcb_free_pixmap(c(), bits);
        xcb_map_window(c(), window_);
        warp(pointerX, pointerY);
        draw_ = xcb_generate_id(c());
        const std::uint32_t green = 0x00FF00;
        xcb_create_gc(c(), draw_, window_, XCB_GC_FOREGROUND, &green);
        sync();
    }

    void TearDown() override {
        if (connection_ && window_ != 0) {
            xcb_destroy_window(c(), window_);
            sync();
        }
    }

    xcb_connection_t* c() { return connection_.get(); }
    void sync() {
        std::free(xcb_get_input_focus_reply(ownConnection_.get(), xcb_get_input_focus(ownConnection_.get()),
                                            nullptr));
        std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr));
    }
    void warp(int x, int y) {
        xcb_warp_pointer(c(), XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        sync();
    }
    void fill(int x, int y, int width, int height) {
        const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                   static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c(), window_, draw_, 1, &rect);
        sync();
    }

    // A window of one colour inside `parent` (the root when none), not mapped;
    // made on `maker`, the other programs' connection when none.
    xcb_window_t makeWindow(int x, int y, int width, int height, std::uint32_t colour,
                            xcb_window_t parent = 0, xcb_connection_t* maker = nullptr) {
        maker = maker != nullptr ? maker : c();
        const xcb_window_t window = xcb_generate_id(maker);
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(maker, XCB_COPY_FROM_PARENT, window, parent != 0 ? parent : screen_->root,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return window;
    }
    // The properties by which a client names its process and machine.
    void nameProcess(xcb_window_t window, std::uint32_t pid, const std::string& machine) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, atom(c(), "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
                            8, static_cast<std::uint32_t>(machine.size()), machine.data());
    }
    // What a window manager sets on a client it manages.
    void markManaged(xcb_window_t window) {
        const std::uint32_t state[] = {1, 0};  // NormalState, no icon window
        const xcb_atom_t type = atom(c(), "WM_STATE");
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, type, type, 32, 2, state);
    }

    // A plain override-redirect window of one colour of another program, naming
    // the process `pid` on `machine`, mapped on top.
    xcb_window_t addWindow(int x, int y, int width, int height, std::uint32_t colour, std::uint32_t pid,
                           const std::string& machine = thisHost()) {
        const xcb_window_t window = makeWindow(x, y, width, height, colour);
        nameProcess(window, pid, machine);
        xcb_map_window(c(), window);
        sync();
        return window;
    }
    // The same made by the program itself, naming this process and, as a toolkit
    // does when it makes a window, the host's name at that moment.
    xcb_window_t addOwnWindow(int x, int y, int width, int height, std::uint32_t colour,
                              const std::string& machine = thisHost()) {
        const xcb_window_t window = makeWindow(x, y, width, height, colour, 0, ownConnection_.get());
        nameProcess(window, static_cast<std::uint32_t>(getpid()), machine);
        xcb_map_window(c(), window);
        sync();
        return window;
    }
    void listClients(std::vector<xcb_window_t> windows) {
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, screen_->root, atom(c(), "_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(windows.size()), windows.data());
        sync();
    }

    ShareTarget windowTarget() const { return {ShareTarget::window(window_), "Paint \u2014 Canvas"}; }

    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection_;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> ownConnection_;
    platform::capture::OwnClients::Listing ownListing_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t draw_ = 0;
};

TEST_F(X11Desk, ListsDisplaysAndWindows) {
    const auto targets = ShareTargets::list();
    ASSERT_TRUE(targets) << targets.error();
    ASSERT_GE(targets->size(), 2u);
    EXPECT_EQ(targets->front().name, "Main display (1920x1080 pt)");
    EXPECT_EQ(targets->front().kind.type, ShareTarget::Type::display);
    EXPECT_EQ(targets->back(), windowTarget());
    EXPECT_EQ(targets->back().identifier(), "window-" + std::to_string(window_));
    EXPECT_TRUE(ScreenRecordingPermission::granted());
}

// The windows offered for sharing leave this program's own out: another
// machine's window that gives the same process id is someone else's and is offered.
TEST_F(X11Desk, OffersAnotherMachinesWindowThatGivesThisProcessId) {
    const auto self = static_cast<std::uint32_t>(getpid());
    const xcb_window_t mine = addOwnWindow(300, 150, 320, 200, 0xFFFF00);
    const xcb_window_t foreign = addWindow(700, 150, 320, 200, 0x00AA00, self, "elsewhere.invalid");
    listClients({window_, mine, foreign});
    const auto targets = ShareTargets::list();
    listClients({window_});
    xcb_destroy_window(c(), mine);
    xcb_destroy_window(c(), foreign);
    sync();
    ASSERT_TRUE(targets) << targets.error();
    const auto offered = [&](xcb_window_t window) {
        return std::any_of(targets->begin(), targets->end(), [&](const ShareTarget& target) {
            return target.kind == ShareTarget::window(window);
        });
    };
    EXPECT_TRUE(offered(window_));
    EXPECT_FALSE(offered(mine));
    EXPECT_TRUE(offered(foreign));
}

TEST_F(X11Desk, CapturesTheWindowWithTheCursor) {
    for (const bool sharedMemory : {true, false}) {
        frames_.clear();
        ScreenCapture capture({windowTarget(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
                               ChromaFormat::yuv444, nullptr, std::nullopt, sharedMemory});
        ASSERT_TRUE(start(capture));
        EXPECT_EQ(capture.usesSharedMemory(), sharedMemory);
        EXPECT_EQ(capture.outputSize(), (PixelSize{windowWidth, windowHeight}));
        EXPECT_EQ(capture.displayRefreshRate(), 60);
        ASSERT_TRUE(waitFrames(1));
        ASSERT_TRUE(frames_[0].changed);
        ASSERT_EQ(frames_[0].image->format, platform::video::PixelFormat::yuv444p10);
        const auto picture = bgra(frames_[0]);
        expectColour(picture, 20, 20, windowColour);
        expectColour(picture, windowWidth - 1, windowHeight - 1, windowColour);
        // The cursor's 16 x 16 red square at the pointer, the window colour beside it.
        const int cx = pointerX - windowX;
        const int cy = pointerY - windowY;
        expectColour(picture, cx, cy, 0xFF0000);
        expectColour(picture, cx + 15, cy + 15, 0xFF0000);
        expectColour(picture, cx + 16, cy + 8, windowColour);
        expectColour(picture, cx - 1, cy + 8, windowColour);
        capture.stop();
    }
}

TEST_F(X11Desk, DirtyRectanglesAndIdleFrames) {
    ScreenCapture capture({windowTarget(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
                           ChromaFormat::yuv420, nullptr, std::nullopt, true});
    ASSERT_TRUE(start(capture));
    ASSERT_TRUE(waitFrames(3));
    // Nothing drawn and the pointer still: idle frames carrying the last image.
    const std::size_t before = frames_.size();
    ASSERT_TRUE(waitFrames(before + 3));
    for (std::size_t i = before; i < before + 3; ++i) {
        EXPECT_FALSE(frames_[i].changed);
        EXPECT_TRUE(frames_[i].dirty.empty());
        EXPECT_EQ(frames_[i].image, frames_[before - 1].image);
    }
    // Pictures are reused once nobody holds them: one still held keeps its pixels.
    Frame held = frames_[before - 1];
    fill(10, 20, 50, 40);
    const Frame* changed = nextChanged();
    ASSERT_NE(changed, nullptr);
    ASSERT_EQ(changed->dirty.size(), 1u);
    EXPECT_EQ(changed->dirty[0], (platform::video::PixelRect{10, 20, 50, 40}));
    expectColour(bgra(*changed), 35, 40, 0x00FF00);
    frames_.clear();
    fill(10, 20, 50, 40);
    ASSERT_TRUE(waitFrames(12));
    expectColour(bgra(held), 35, 40, windowColour);

    // The pointer moving within the area changes the frame without any drawing; far
    // outside it does not.
    warp(150, 150);
    EXPECT_NE(nextChanged(), nullptr);
    warp(1800, 1000);
    ASSERT_NE(nextChanged(), nullptr);  // leaving the area is a change too
    const std::size_t settled = frames_.size();
    warp(1850, 1050);
    ASSERT_TRUE(waitFrames(settled + 4));
    for (std::size_t i = settled + 1; i < frames_.size(); ++i) {
        EXPECT_FALSE(frames_[i].changed) << i;
    }
}

TEST_F(X11Desk, ResizesAndSwitchesWhileRunning) {
    ScreenCapture capture({windowTarget(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
                           ChromaFormat::yuv420, nullptr, std::nullopt, true});
    EXPECT_FALSE(capture.resize(200, 150));  // not started
    ASSERT_TRUE(start(capture));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_FALSE(capture.resize(1, 150));
    ASSERT_TRUE(capture.resize(200, 150));
    const Frame* resized = nextChanged();
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->image->width, 200);
    EXPECT_EQ(resized->image->height, 150);
    EXPECT_EQ(capture.outputSize(), (PixelSize{200, 150}));
    ASSERT_TRUE(capture.switchChroma(ChromaFormat::yuv444));
    const Frame* switched = nextChanged();
    ASSERT_NE(switched, nullptr);
    EXPECT_EQ(switched->image->format, platform::video::PixelFormat::yuv444p10);
    EXPECT_TRUE(capture.switchChroma(ChromaFormat::yuv444));
    // 0 asks for 1 frame a second; above the display's rate is cut to it.
    EXPECT_TRUE(capture.setFrameRate(0));
    EXPECT_EQ(capture.framesPerSecond(), 1);
    EXPECT_TRUE(capture.setFrameRate(500));
    EXPECT_EQ(capture.framesPerSecond(), 60);
    EXPECT_TRUE(capture.setFrameRate(60));
    capture.stop();
    EXPECT_FALSE(capture.setFrameRate(60));
    EXPECT_FALSE(capture.resize(100, 100));
    const std::size_t count = frames_.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue_.runUntilIdle();
    EXPECT_EQ(frames_.size(), count);
}

TEST_F(X11Desk, AVanishedWindowEndsTheCapture) {
    ScreenCapture capture({windowTarget(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
                           ChromaFormat::yuv420, nullptr, std::nullopt, true});
    ASSERT_TRUE(start(capture));
    ASSERT_TRUE(waitFrames(1));
    xcb_destroy_window(c(), window_);
    window_ = 0;
    sync();
    ASSERT_TRUE(waitStop());
    EXPECT_EQ(stops_[0], SourceStop::failed("Paint \u2014 Canvas is no longer available"));
    capture.stop();
    // A window that is gone at the start never starts.
    ScreenCapture late({{ShareTarget::window(0x7FFFFF), "Gone"},
                        CaptureScale::native,
                        std::nullopt,
                        DisplayCrop::full(),
                        ChromaFormat::yuv420,
                        nullptr,
                        std::nullopt,
                        true});
    const auto result = start(late);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().describe(), "Gone is no longer available");
}

TEST_F(X11Desk, LeavesThisProgramsOwnWindowsOut) {
    constexpr std::uint32_t ownColour = 0xFFFF00;
    constexpr std::uint32_t otherColour = 0x00AA00;
    constexpr std::uint32_t fill = 0x3C3C3C;
    // This process's window over the canvas before the capture starts; another
    // program's window stacked above a corner of it.
    const xcb_window_t mine = addOwnWindow(300, 150, 120, 100, ownColour);
    const xcb_window_t other = addWindow(380, 200, 80, 80, otherColour, 1);
    const auto capture = startMainDisplay();
    ASSERT_TRUE(capture);
    {
        const auto picture = bgra(frames_[0]);
        expectColour(picture, 310, 160, fill);
        expectColour(picture, 370, 240, fill);
        expectColour(picture, 400, 220, otherColour);  // the other window above ours shows
        expectColour(picture, 450, 270, otherColour);
        expectColour(picture, 290, 160, windowColour);
        expectColour(picture, 310, 260, windowColour);
    }
    // Drawing inside our own window changes nothing that is sent.
    const std::size_t before = frames_.size();
    const xcb_gcontext_t gc = xcb_generate_id(c());
    const std::uint32_t red = 0xFF0000;
    xcb_create_gc(c(), gc, mine, XCB_GC_FOREGROUND, &red);
    const xcb_rectangle_t square{10, 10, 40, 40};
    xcb_poly_fill_rectangle(c(), mine, gc, 1, &square);
    sync();
    // Frames taken before the drawing may still be queued: those taken after it count.
    const std::uint64_t drawnAt = display_core::MonotonicClock::now().nanoseconds();
    const auto takenAfter = [&] {
        return std::count_if(frames_.begin() + static_cast<std::ptrdiff_t>(before), frames_.end(),
                             [&](const Frame& frame) { return frame.captureTime > drawnAt; });
    };
    while (takenAfter() < 4 && waitFrames(frames_.size() + 1)) {
    }
    ASSERT_GE(takenAfter(), 4);
    for (std::size_t i = before; i < frames_.size(); ++i) {
        EXPECT_FALSE(frames_[i].changed && frames_[i].captureTime > drawnAt) << i;
    }
    // Unmapped, the canvas under it shows; mapped again, it is left out again.
    xcb_unmap_window(c(), mine);
    sync();
    const Frame* uncovered = nextChanged();
    ASSERT_NE(uncovered, nullptr);
    expectColour(bgra(*uncovered), 310, 160, windowColour);
    xcb_map_window(c(), mine);
    sync();
    const Frame* covered = nextChanged();
    ASSERT_NE(covered, nullptr);
    expectColour(bgra(*covered), 310, 160, fill);
    // Its connection no longer listed as the program's: the window shows, also
    // when it is mapped again; listed again, it is left out at once.
    ownListing_ = {};
    auto shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 310, 160, ownColour);
    xcb_unmap_window(c(), mine);
    xcb_map_window(c(), mine);
    sync();
    shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 310, 160, ownColour);
    ownListing_ = platform::capture::OwnClients::add(ownConnection_.get());
    shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 310, 160, fill);
    capture->stop();
    xcb_destroy_window(c(), other);
    xcb_destroy_window(c(), mine);
    sync();
}

// The id range a connection was given, as the list of own connections holds it.
platform::capture::OwnClients::Range rangeOf(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return {setup->resource_id_base, setup->resource_id_mask};
}

// A connection's range counts while its listing lives, and only for connections
// to the same X server: another server hands out the same ranges to its own
// clients.
TEST(OwnClients, ListsEachConnectionsRangeWhileListedAndOnItsServerOnly) {
    using platform::capture::OwnClients;
    using Ranges = std::vector<OwnClients::Range>;
    const auto connect = [](const char* display) {
        return std::unique_ptr<xcb_connection_t, ConnectionDeleter>(xcb_connect(display, nullptr));
    };
    const auto first = connect(nullptr);
    const auto second = connect(nullptr);
    const auto asking = connect(nullptr);
    ASSERT_EQ(xcb_connection_has_error(first.get()), 0) << "needs an X server (run under xvfb-run)";
    testing_fixtures::GrowableScreen elsewhere(640, 480);
    ASSERT_TRUE(elsewhere.ready()) << elsewhere.failure();
    const auto otherServer = connect(elsewhere.display().c_str());
    ASSERT_EQ(xcb_connection_has_error(otherServer.get()), 0);
    EXPECT_FALSE(OwnClients::add(nullptr));

    const auto unlisted = OwnClients::version();
    EXPECT_EQ(OwnClients::rangesOn(asking.get()), Ranges{});
    {
        auto one = OwnClients::add(first.get());
        ASSERT_TRUE(one);
        EXPECT_NE(OwnClients::version(), unlisted);
        const auto two = OwnClients::add(second.get());
        EXPECT_EQ(OwnClients::rangesOn(asking.get()), (Ranges{rangeOf(first.get()), rangeOf(second.get())}));
        EXPECT_EQ(OwnClients::rangesOn(otherServer.get()), Ranges{});
        // Another listing in its place: the first connection's range no longer counts.
        one = OwnClients::add(asking.get());
        EXPECT_EQ(OwnClients::rangesOn(asking.get()), (Ranges{rangeOf(second.get()), rangeOf(asking.get())}));
        // A listing moved away ends with the one it was moved into.
        {
            const auto moved = std::move(one);
            EXPECT_TRUE(moved);
        }
        EXPECT_EQ(OwnClients::rangesOn(asking.get()), Ranges{rangeOf(second.get())});
    }
    EXPECT_EQ(OwnClients::rangesOn(asking.get()), Ranges{});
    EXPECT_TRUE(rangeOf(first.get()).contains(rangeOf(first.get()).base | 0x2A));
    EXPECT_FALSE(rangeOf(first.get()).contains(rangeOf(second.get()).base));
}

// Names the host by the test's say for as long as it lives, as a rename would.
class HostRename {
public:
    explicit HostRename(const std::string& name) { to(name); }
    ~HostRename() { platform::capture::HostNames::shared().setReader(platform::capture::systemHostName); }
    HostRename(const HostRename&) = delete;
    HostRename& operator=(const HostRename&) = delete;
    void to(const std::string& name) {
        platform::capture::HostNames::shared().setReader([name] { return std::optional<std::string>(name); });
    }
};

// The host renamed around the making of one of our windows and the start of
// the capture, in each order: the window carries the name the host had when it
// was made, which the capture may never have read. It is left out of the
// picture and not offered for sharing all the same; another program's window
// that gives this process's id and the host's name now is not ours and shows.
TEST_F(X11Desk, LeavesItsOwnWindowsOutWhateverTheHostIsCalled) {
    constexpr std::uint32_t ownColour = 0xFFFF00;
    constexpr std::uint32_t otherColour = 0x00AA00;
    constexpr std::uint32_t fill = 0x3C3C3C;
    enum class Step { toB, toC, backToA, makeWindow, startCapture };
    using enum Step;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"no change", {makeWindow, startCapture}},
        {"one change before the window", {toB, makeWindow, startCapture}},
        {"one change after the window", {makeWindow, toB, startCapture}},
        {"one change while streaming", {makeWindow, startCapture, toB}},
        {"one change, then the window while streaming", {startCapture, toB, makeWindow}},
        {"two changes", {toB, makeWindow, toC, startCapture}},
        {"a change and back", {toB, makeWindow, backToA, startCapture}},
    };
    const auto self = static_cast<std::uint32_t>(getpid());
    int round = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Names of this round only: a name read in an earlier round stays known.
        const std::string prefix = "round" + std::to_string(++round);
        const std::string a = prefix + "-a.test";
        std::string now = a;
        HostRename host(now);
        // Read once, as when the program starts.
        (void)platform::capture::HostNames::shared().current();
        const auto rename = [&](const std::string& name) {
            now = name;
            host.to(name);
        };
        frames_.clear();
        std::unique_ptr<ScreenCapture> capture;
        xcb_window_t mine = 0;
        for (const Step step : test.steps) {
            switch (step) {
                case toB:
                    rename(prefix + "-b.test");
                    break;
                case toC:
                    rename(prefix + "-c.test");
                    break;
                case backToA:
                    rename(a);
                    break;
                case makeWindow:
                    mine = addOwnWindow(600, 100, 240, 160, ownColour, now);
                    break;
                case startCapture:
                    capture = startMainDisplay();
                    break;
            }
        }
        ASSERT_TRUE(capture);
        const xcb_window_t other = addWindow(900, 100, 240, 160, otherColour, self, now);
        listClients({window_, mine, other});
        const auto shown = settled();
        const auto targets = ShareTargets::list();
        capture->stop();
        listClients({window_});
        xcb_destroy_window(c(), mine);
        xcb_destroy_window(c(), other);
        sync();
        ASSERT_TRUE(shown);
        expectColour(*shown, 700, 180, fill);
        expectColour(*shown, 1000, 180, otherColour);
        // Large enough to be offered, were it not ours.
        ASSERT_TRUE(targets) << targets.error();
        EXPECT_TRUE(std::none_of(targets->begin(), targets->end(), [&](const ShareTarget& target) {
            return target.kind == ShareTarget::window(mine);
        }));
    }
}

// The test plays a reparenting window manager: frames are root children holding
// their clients a few levels down, mapped before the client is moved in. Ours
// are the windows the program's connection made, whatever they name.
TEST_F(X11Desk, FindsItsOwnWindowsInsideFrames) {
    constexpr std::uint32_t frameColour = 0x884400;
    constexpr std::uint32_t clientColour = 0xFFFF00;
    constexpr std::uint32_t foreignColour = 0x00AA00;
    constexpr std::uint32_t fill = 0x3C3C3C;
    const auto self = static_cast<std::uint32_t>(getpid());
    const auto capture = startMainDisplay();
    ASSERT_TRUE(capture);

    // A frame with a title bar (a window of the manager's own process) and a
    // plate inside, mapped and seen empty first.
    const xcb_window_t frame = makeWindow(600, 100, 220, 170, frameColour);
    const xcb_window_t title = makeWindow(0, 0, 220, 20, frameColour, frame);
    nameProcess(title, 1, thisHost());
    const xcb_window_t plate = makeWindow(10, 20, 200, 140, frameColour, frame);
    xcb_map_window(c(), title);
    xcb_map_window(c(), plate);
    xcb_map_window(c(), frame);
    sync();
    auto shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 605, 105, frameColour);

    // Our client, made at the top level, marked as managed and moved into the plate.
    const xcb_window_t client = makeWindow(0, 0, 200, 140, clientColour, 0, ownConnection_.get());
    nameProcess(client, self, thisHost());
    markManaged(client);
    xcb_reparent_window(c(), client, plate, 0, 0);
    xcb_map_window(c(), client);
    sync();
    shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 605, 105, fill);  // the whole frame, border included
    expectColour(*shown, 700, 200, fill);
    expectColour(*shown, 819, 269, fill);

    // Another machine's client that happens to have our process id, in a frame of its own.
    const xcb_window_t foreignFrame = makeWindow(900, 100, 200, 150, frameColour);
    const xcb_window_t foreign = makeWindow(0, 0, 200, 150, foreignColour, foreignFrame);
    nameProcess(foreign, self, "elsewhere.invalid");
    markManaged(foreign);
    xcb_map_window(c(), foreign);
    xcb_map_window(c(), foreignFrame);
    // Another program's window on this host that gives our process id, and one
    // of ours that names neither process nor machine.
    const xcb_window_t pretender = addWindow(1200, 100, 100, 100, foreignColour, self, thisHost());
    const xcb_window_t unnamed = makeWindow(1200, 250, 100, 100, clientColour, 0, ownConnection_.get());
    xcb_map_window(c(), unnamed);
    sync();
    shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 1000, 170, foreignColour);
    expectColour(*shown, 1250, 150, foreignColour);
    expectColour(*shown, 1250, 300, fill);
    expectColour(*shown, 700, 200, fill);

    // Our client taken back out of its frame: the frame shows, the client is left out where it is now.
    xcb_reparent_window(c(), client, screen_->root, 1400, 400);
    sync();
    shown = settled();
    ASSERT_TRUE(shown);
    expectColour(*shown, 700, 200, frameColour);
    expectColour(*shown, 1500, 450, fill);

    capture->stop();
    for (const xcb_window_t window : {client, frame, foreignFrame, pretender, unnamed}) {
        xcb_destroy_window(c(), window);
    }
    sync();
}

// A window this process makes on a connection that nobody listed (a toolkit's own
// connection, as a native file dialog makes) is the program's all the same: the X
// server says which process made each client. Left out of the picture, at the top
// level and inside another program's frame, and not offered for sharing; another
// process's window that gives this process's id and host shows.
TEST_F(X11Desk, LeavesOutTheWindowsOfEveryConnectionOfThisProcess) {
    constexpr std::uint32_t ownColour = 0xFFFF00;
    constexpr std::uint32_t frameColour = 0x884400;
    constexpr std::uint32_t foreignColour = 0x00AA00;
    constexpr std::uint32_t fill = 0x3C3C3C;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> toolkit(xcb_connect(nullptr, nullptr));
    ASSERT_EQ(xcb_connection_has_error(toolkit.get()), 0);
    const auto syncToolkit = [&] {
        std::free(xcb_get_input_focus_reply(toolkit.get(), xcb_get_input_focus(toolkit.get()), nullptr));
        sync();
    };
    const xcb_window_t dialog = makeWindow(600, 100, 240, 160, ownColour, 0, toolkit.get());
    xcb_map_window(toolkit.get(), dialog);
    syncToolkit();
    const auto capture = startMainDisplay();
    ASSERT_TRUE(capture);
    // Made while the capture runs: a frame of the window manager's (another
    // program) with a client of that connection moved into it.
    const xcb_window_t frame = makeWindow(900, 100, 260, 190, frameColour);
    xcb_map_window(c(), frame);
    const xcb_window_t client = makeWindow(0, 0, 240, 160, ownColour, 0, toolkit.get());
    syncToolkit();
    markManaged(client);
    xcb_reparent_window(c(), client, frame, 10, 20);
    xcb_map_window(toolkit.get(), client);
    const xcb_window_t pretender =
        addWindow(1300, 100, 200, 160, foreignColour, static_cast<std::uint32_t>(getpid()), thisHost());
    syncToolkit();
    listClients({window_, dialog, client, pretender});
    const auto shown = settled();
    const auto targets = ShareTargets::list();
    // No connection listed at all: the server's word alone still tells them.
    ownListing_ = {};
    const auto unlisted = settled();
    ownListing_ = platform::capture::OwnClients::add(ownConnection_.get());
    capture->stop();
    listClients({window_});
    xcb_destroy_window(c(), frame);
    xcb_destroy_window(c(), pretender);
    sync();
    ASSERT_TRUE(shown);
    expectColour(*shown, 700, 180, fill);
    expectColour(*shown, 905, 105, fill);  // the frame around it too
    expectColour(*shown, 1000, 200, fill);
    expectColour(*shown, 1400, 180, foreignColour);
    ASSERT_TRUE(unlisted);
    expectColour(*unlisted, 700, 180, fill);
    expectColour(*unlisted, 1000, 200, fill);
    expectColour(*unlisted, 1400, 180, foreignColour);
    ASSERT_TRUE(targets) << targets.error();
    const auto offered = [&](xcb_window_t window) {
        return std::any_of(targets->begin(), targets->end(), [&](const ShareTarget& target) {
            return target.kind == ShareTarget::window(window);
        });
    };
    EXPECT_TRUE(offered(window_));
    EXPECT_FALSE(offered(dialog));
    EXPECT_FALSE(offered(client));
}

// The root's pixels as the server sends them: each pixel's colour by the visual's masks,
// none outside the area read, and the same pixels as the capture's BGRX.
TEST_F(X11Desk, ReadsTheRootsPixels) {
    using platform::capture::RootPixels;
    const auto pixels = RootPixels::read(c(), 0, {windowX - 2, windowY - 2, 6, 4});
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->rgbAt(0, 0), (RootPixels::Rgb{0, 0, 0})) << "the root's black beside the window";
    EXPECT_EQ(pixels->rgbAt(5, 3), (RootPixels::Rgb{0x33, 0x66, 0xCC}));
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {6, 0}, {0, 4}}) {
        EXPECT_EQ(pixels->rgbAt(x, y), std::nullopt) << x << "," << y;
    }
    const auto view = pixels->bgrx();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width, 6);
    EXPECT_EQ(view->height, 4);
    const std::uint8_t* last = view->planes[0] + 3 * view->strides[0] + 5 * 4;
    EXPECT_EQ((std::array<int, 3>{last[2], last[1], last[0]}), (std::array<int, 3>{0x33, 0x66, 0xCC}));
    EXPECT_FALSE(RootPixels::read(c(), 0, {1910, 1070, 24, 24})) << "not wholly on the screen";
    EXPECT_FALSE(RootPixels::read(c(), 0, {0, 0, 0, 4})) << "empty";
}

// The screen read in bands: all asked for at once and each handed over as it
// arrives, top first, its rows already holding the screen's pixels; the bands
// cover the area once, each of an even height. Without the shared segment the
// picture comes as one band.
TEST_F(X11Desk, ReadsTheScreenInBandsAsTheyArrive) {
    using platform::capture::X11Screen;
    // A row of the root's black above the window, then the window: eight bands of 34 rows.
    const platform::video::PixelRect area{windowX, windowY - 1, windowWidth, 272};
    for (const bool sharedMemory : {true, false}) {
        auto screen = X11Screen::open(nullptr, sharedMemory);
        ASSERT_TRUE(screen);
        ASSERT_EQ((*screen)->usesSharedMemory(), sharedMemory);
        std::vector<std::pair<int, int>> bands;
        const auto picture =
            (*screen)->grab(area, 8, [&](const platform::video::PictureView& view, int top, int bottom) {
                bands.emplace_back(top, bottom);
                for (const int row : {top, bottom - 1}) {
                    EXPECT_EQ(rgbAt(view, 7, row), row == 0 ? 0U : windowColour) << "row " << row;
                }
            });
        ASSERT_TRUE(picture);
        EXPECT_EQ(rgbAt(*picture, area.width - 1, area.height - 1), windowColour);
        if (!sharedMemory) {
            EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, area.height}}));
            continue;
        }
        ASSERT_EQ(bands.size(), 8U);
        EXPECT_EQ(bands.front().first, 0);
        EXPECT_EQ(bands.back().second, area.height);
        for (std::size_t band = 0; band < bands.size(); ++band) {
            EXPECT_EQ((bands[band].second - bands[band].first) % 2, 0) << band;
            EXPECT_LT(bands[band].first, bands[band].second) << band;
            if (band > 0) {
                EXPECT_EQ(bands[band].first, bands[band - 1].second) << band;
            }
        }
    }
}

// A band the server refuses (the screen shrank under the area since it was read)
// ends the grab with an error after the bands before it, the replies still owed
// are let go, and the next grab on the same connection reads as it should.
TEST(X11Screen, ABandRefusedEndsTheGrabAndTheNextOneReads) {
    testing_fixtures::GrowableScreen desk(640, 480);
    ASSERT_TRUE(desk.ready()) << desk.failure();
    auto screen = platform::capture::X11Screen::open(desk.display().c_str(), true);
    ASSERT_TRUE(screen);
    ASSERT_TRUE((*screen)->usesSharedMemory());
    const platform::video::PixelRect whole{0, 0, 640, 480};
    ASSERT_TRUE((*screen)->grab(whole));
    ASSERT_TRUE(desk.setMode(640, 240));
    std::vector<std::pair<int, int>> bands;
    const auto arrived = [&](const platform::video::PictureView&, int top, int bottom) {
        bands.emplace_back(top, bottom);
    };
    const auto refused = (*screen)->grab(whole, 8, arrived);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), platform::capture::GrabError::outsideScreen)
        << "the screen changed, it did not fail";
    EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, 60}, {60, 120}, {120, 180}, {180, 240}}));
    // Seven bands of 36 rows down to the new bottom edge, the last one shorter: no
    // band asks for a row past the area.
    bands.clear();
    ASSERT_TRUE((*screen)->grab({0, 0, 640, 240}, 7, arrived));
    EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{
                         {0, 36}, {36, 72}, {72, 108}, {108, 144}, {144, 180}, {180, 216}, {216, 240}}));
    EXPECT_TRUE((*screen)->connected());
}

// What happens to the screen after a picture's area was settled from its size and
// before its pixels are read: a RandR shrink skips that picture, and the next one is
// read at the new size (the display controller ends the session for the change); a
// screen that cannot be read at all, its X server gone, ends the capture.
TEST_F(CaptureRun, AScreenShrunkUnderTheGrabSkipsThePictureAndOneGoneEndsTheCapture) {
    struct Case {
        const char* name;
        std::function<void(std::optional<testing_fixtures::GrowableScreen>&)> underTheGrab;
        std::optional<SourceStop> stop;
    };
    const Case cases[] = {
        {"shrunk by RandR", [](auto& desk) { desk->setMode(320, 240); }, std::nullopt},
        {"its X server gone", [](auto& desk) { desk.reset(); },
         SourceStop::failed("capture failed: the screen image could not be read")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frames_.clear();
        stops_.clear();
        std::optional<testing_fixtures::GrowableScreen> desk(std::in_place, 640, 480);
        ASSERT_TRUE(desk->ready()) << desk->failure();
        const std::string display = desk->display();
        const auto main = ShareTargets::mainTarget(display.c_str());
        ASSERT_TRUE(main);
        ScreenCapture::Options options{*main,
                                       CaptureScale::native,
                                       std::nullopt,
                                       DisplayCrop::full(),
                                       ChromaFormat::yuv420,
                                       nullptr,
                                       display,
                                       true};
        // As the first picture's pixels are asked for, on the capture's thread; the test's
        // thread leaves the screen alone meanwhile.
        std::atomic<bool> changed{false};
        std::function<void()> underTheGrab = [&] {
            c.underTheGrab(desk);
            changed = true;
        };
        beforeSharedImage = &underTheGrab;
        // Disarmed once the capture below has stopped, however the case ends.
        struct Disarm {
            ~Disarm() { beforeSharedImage = nullptr; }
        } disarm;
        ScreenCapture capture(options);
        ASSERT_TRUE(start(capture));
        if (c.stop) {
            ASSERT_TRUE(waitStop());
            EXPECT_EQ(stops_.front(), *c.stop);
            EXPECT_TRUE(frames_.empty());
        } else {
            ASSERT_TRUE(waitFrames(1)) << (stops_.empty() ? "no frame" : stops_.front().describe());
            EXPECT_TRUE(frames_.front().changed);
            EXPECT_EQ(frames_.front().image->width, 640) << "the picture keeps its size";
            EXPECT_TRUE(stops_.empty());
        }
        EXPECT_TRUE(changed) << "the capture asked for no picture through MIT-SHM";
        capture.stop();
    }
}

// Masks and the cursor drawn band by band, each band by itself, make the picture
// they make drawn whole: a half-transparent cursor across two band edges is drawn
// once on every row.
TEST(X11Screen, BandsDrawnOneByOneMakeTheWholePicture) {
    auto made = platform::video::Picture::make(platform::video::PixelFormat::bgrx, 40, 30);
    ASSERT_TRUE(made);
    for (std::size_t i = 0; i < made->planes[0].size(); ++i) {
        made->planes[0][i] = static_cast<std::uint8_t>(i * 7);
    }
    platform::video::Picture banded = *made;
    platform::capture::Cursor cursor{.x = 105, .y = 204, .width = 10, .height = 20, .serial = 1, .argb = {}};
    cursor.argb.assign(200, 0x80402010);
    const platform::video::PixelRect mask{20, 5, 10, 20};
    const auto whole = platform::video::PictureView::of(*made);
    platform::capture::fillArea(whole, mask, 0x3C3C3C);
    platform::capture::compositeCursor(whole, 100, 200, cursor);
    for (const auto& [top, bottom] : {std::pair{0, 8}, std::pair{8, 20}, std::pair{20, 30}}) {
        const auto rows = platform::capture::rowsOf(platform::video::PictureView::of(banded), top, bottom);
        EXPECT_EQ(rows.height, bottom - top);
        platform::capture::fillArea(rows, {mask.x, mask.y - top, mask.width, mask.height}, 0x3C3C3C);
        platform::capture::compositeCursor(rows, 100, 200 + top, cursor);
    }
    EXPECT_EQ(banded.planes[0], made->planes[0]);
    const auto view = platform::video::PictureView::of(banded);
    EXPECT_EQ(platform::capture::rowsOf(view, 25, 40).height, 5) << "clipped to the picture";
    EXPECT_EQ(platform::capture::rowsOf(view, 25, 40).planes[0], view.planes[0] + 25 * view.strides[0]);
    EXPECT_EQ(platform::capture::rowsOf(view, -3, 4).planes[0], view.planes[0]);
    EXPECT_EQ(platform::capture::rowsOf(view, -3, 4).height, 4);
}

TEST_F(X11Desk, CropsAndScalesADisplay) {
    const auto main = ShareTargets::mainTarget();
    ASSERT_TRUE(main);
    // The window's quarter of the screen: x 0...0.5, y 0...0.5, fitted into 640 x 360.
    const auto crop = DisplayCrop::fromFractions(0, 0, 0.5, 0.5);
    ASSERT_TRUE(crop);
    ScreenCapture capture({*main, CaptureScale::native, PixelSize{640, 360}, *crop, ChromaFormat::yuv420,
                           nullptr, std::nullopt, true});
    ASSERT_TRUE(start(capture));
    EXPECT_EQ(capture.sourceSize(), (PixelSize{960, 540}));
    EXPECT_EQ(capture.outputSize(), (PixelSize{640, 360}));
    ASSERT_TRUE(capture.captureArea());
    EXPECT_DOUBLE_EQ(capture.captureArea()->width, 1920.0 * 32768 / 65535);
    ASSERT_TRUE(waitFrames(1));
    const auto picture = bgra(frames_[0]);
    // The window at (100, 100) appears at two thirds the scale.
    expectColour(picture, 100, 100, windowColour);
    // Without permission nothing starts.
    ScreenCapture refused({*main, CaptureScale::native, std::nullopt, DisplayCrop::full(),
                           ChromaFormat::yuv420, [] { return false; }, std::nullopt, true});
    EXPECT_EQ(start(refused).error().describe(), "Screen Recording permission is not granted");
    // Without an X server, a clear error.
    ScreenCapture nowhere({*main, CaptureScale::native, std::nullopt, DisplayCrop::full(),
                           ChromaFormat::yuv420, nullptr, std::string(":97"), true});
    EXPECT_EQ(start(nowhere).error().describe(), "capture failed: no X server answers at :97");
}

// openbox managing a private X server: started, waited for until it manages
// windows, and stopped by its process id.
class Openbox {
public:
    explicit Openbox(const std::string& display) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
            xcb_connect(display.c_str(), nullptr));
        xcb_connection_t* c = connection.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready_ && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0 &&
               std::chrono::steady_clock::now() < until) {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ready_ = reply != nullptr && xcb_get_property_value_length(reply) == 4;
            std::free(reply);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Openbox() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Where a window shows on the screen: the root child that holds it (its frame
// under a reparenting window manager), in root coordinates; none until it is
// mapped inside a frame of its own.
std::optional<platform::video::PixelRect> framed(xcb_connection_t* c, xcb_window_t window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (int depth = 0; depth < 8; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const xcb_window_t parent = tree != nullptr ? tree->parent : XCB_NONE;
        std::free(tree);
        if (parent == XCB_NONE) {
            return std::nullopt;
        }
        if (parent == root) {
            break;
        }
        window = parent;
    }
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    std::optional<platform::video::PixelRect> area;
    if (attributes != nullptr && geometry != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        !attributes->override_redirect) {
        area =
            platform::video::PixelRect{geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                                       geometry->height + 2 * geometry->border_width};
    }
    std::free(attributes);
    std::free(geometry);
    return area;
}

platform::video::PixelRect inset(const platform::video::PixelRect& r, int by) {
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

// Under a real reparenting window manager: a window made by Qt, as every window of
// the program is, is left out of the picture with its frame once Qt's connection is
// listed as the program's own; another machine's window that gives the same process
// id is not.
TEST_F(CaptureRun, UnderOpenboxTheProgramsWindowIsLeftOutAndAnotherMachinesIsNot) {
    constexpr std::uint32_t ownColour = 0xFFFF00;
    constexpr std::uint32_t foreignColour = 0x00AA00;
    constexpr std::uint32_t fill = 0x3C3C3C;
    testing_fixtures::GrowableScreen screen(1280, 800);
    ASSERT_TRUE(screen.ready()) << screen.failure();
    Openbox openbox(screen.display());
    ASSERT_TRUE(openbox.ready()) << "openbox did not start on " << screen.display()
                                 << " (scripts/setup installs it)";
    // The other machine's client is another process to the server.
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
        testing_fixtures::connectAsAnotherProcess(screen.display().c_str()));
    xcb_connection_t* c = connection.get();
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    testing_fixtures::QtArguments arguments("capture-tests", screen.display());
    QApplication application(arguments.argc(), arguments.argv());
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    const auto listing = platform::capture::OwnClients::add(x11->connection());
    ASSERT_TRUE(listing);
    QWidget own;
    own.setWindowTitle(QStringLiteral("Vesk XT"));
    QPalette palette = own.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(ownColour));
    own.setPalette(palette);
    own.setAutoFillBackground(true);
    own.setGeometry(100, 120, 400, 300);
    own.show();

    // Another machine's client with this process's id, managed like any other.
    const xcb_window_t foreign = xcb_generate_id(c);
    const std::uint32_t background = foreignColour;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, foreign, root->root, 700, 120, 360, 260, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, XCB_CW_BACK_PIXEL, &background);
    const auto self = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, foreign, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &self);
    const std::string elsewhere = "elsewhere.invalid";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, foreign, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(elsewhere.size()), elsewhere.data());
    xcb_map_window(c, foreign);
    xcb_flush(c);

    std::optional<platform::video::PixelRect> ownFrame;
    std::optional<platform::video::PixelRect> foreignFrame;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!ownFrame || !foreignFrame) && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents();
        ownFrame = framed(c, static_cast<xcb_window_t>(own.winId()));
        foreignFrame = framed(c, foreign);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ownFrame) << "openbox did not frame the program's window";
    ASSERT_TRUE(foreignFrame) << "openbox did not frame the other machine's window";
    ASSERT_TRUE(ownFrame->intersected(*foreignFrame).empty());
    QApplication::processEvents();

    const auto capture = startMainDisplay(screen.display());
    ASSERT_TRUE(capture);
    const auto shown = settled();
    ASSERT_TRUE(shown);
    if (const char* path = std::getenv("VESK_CAPTURE_PNG")) {
        QImage(shown->planes[0].data(), shown->width, shown->height, shown->strides[0], QImage::Format_ARGB32)
            .save(QString::fromUtf8(path));
    }
    // The whole frame of ours, title bar included, in the fill colour.
    const auto ownInside = inset(*ownFrame, 2);
    for (const auto& [x, y] :
         {std::pair{ownInside.x, ownInside.y},
          std::pair{ownInside.x + ownInside.width - 1, ownInside.y + ownInside.height - 1},
          std::pair{ownInside.x + ownInside.width / 2, ownInside.y + ownInside.height / 2}}) {
        expectColour(*shown, x, y, fill);
    }
    // The other machine's client shows as it is.
    expectColour(*shown, foreignFrame->x + foreignFrame->width / 2,
                 foreignFrame->y + foreignFrame->height / 2, foreignColour);
    capture->stop();
    xcb_destroy_window(c, foreign);
    xcb_flush(c);
}

}  // namespace
}  // namespace vadoruv_eze
