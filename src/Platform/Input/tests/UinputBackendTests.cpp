/*
 * Checks the virtual uinput devices at three depths. The template tests inspect the libevdev
 * descriptions of pen, keyboard and mouse without creating a device. The refusal test hands
 * create() paths that cannot work and compares the whole error. The last test creates the devices,
 * writes key events and reads them back from the keyboard's own node, so it is skipped where
 * /dev/uinput is not writable.
 */
#include "Platform/Input/UinputBackend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Input/PostingAccess.h"

namespace platform::input {
namespace {

struct Code {
    unsigned type;
    unsigned code;
};

struct Axis {
    unsigned code;
    int minimum;
    int maximum;
    int resolution;
};

// Axis ranges include both ends, so an area 3200 wide must give ABS_X 0 to 3199, and 1280 high
// ABS_Y 0 to 1279. The code lists are a minimum: a device may announce more codes than its row
// names without failing.
TEST(DeviceTemplate, EachDeviceAnnouncesTheCodesAndRangesItWrites) {
    const PointerArea area{3200, 1280};
    struct Case {
        UinputDevice device;
        std::vector<Code> codes;
        std::vector<Axis> axes;
        // Whether the device must carry INPUT_PROP_DIRECT, the mark of a device whose coordinates
        // map straight to a screen.
        bool direct;
    };
    const Case cases[] = {
        {UinputDevice::pen,
         {{EV_KEY, BTN_TOOL_PEN},
          {EV_KEY, BTN_TOOL_RUBBER},
          {EV_KEY, BTN_TOUCH},
          {EV_KEY, BTN_STYLUS},
          {EV_KEY, BTN_STYLUS2}},
         {{ABS_X, 0, 3199, PenAxes::positionResolution},
          {ABS_Y, 0, 1279, PenAxes::positionResolution},
          {ABS_PRESSURE, 0, PenAxes::pressureMax, 0},
          {ABS_TILT_X, -PenAxes::tiltMax, PenAxes::tiltMax, PenAxes::tiltResolution},
          {ABS_TILT_Y, -PenAxes::tiltMax, PenAxes::tiltMax, PenAxes::tiltResolution},
          {ABS_Z, 0, PenAxes::rotationMax, 0}},
         true},
        {UinputDevice::keyboard,
         {{EV_KEY, KEY_A},
          {EV_KEY, KEY_LEFTCTRL},
          {EV_KEY, KEY_RIGHTCTRL},
          {EV_KEY, KEY_LEFTMETA},
          {EV_KEY, KEY_F12},
          {EV_KEY, KEY_102ND}},
         {},
         false},
        {UinputDevice::mouse,
         {{EV_KEY, BTN_LEFT},
          {EV_KEY, BTN_RIGHT},
          {EV_REL, REL_WHEEL},
          {EV_REL, REL_HWHEEL},
          {EV_REL, REL_WHEEL_HI_RES},
          {EV_REL, REL_HWHEEL_HI_RES}},
         {{ABS_X, 0, 3199, 0}, {ABS_Y, 0, 1279, 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.device));
        EvdevHandle device = makeDeviceTemplate(c.device, area);
        ASSERT_NE(device, nullptr);
        for (const Code& code : c.codes) {
            EXPECT_TRUE(libevdev_has_event_code(device.get(), code.type, code.code)) << code.code;
        }
        for (const Axis& axis : c.axes) {
            // A missing axis stops the test here, because libevdev reports 0 for the range of an
            // axis the device lacks, which would pass for an expected minimum or resolution of 0.
            ASSERT_TRUE(libevdev_has_event_code(device.get(), EV_ABS, axis.code)) << axis.code;
            EXPECT_EQ(libevdev_get_abs_minimum(device.get(), axis.code), axis.minimum) << axis.code;
            EXPECT_EQ(libevdev_get_abs_maximum(device.get(), axis.code), axis.maximum) << axis.code;
            EXPECT_EQ(libevdev_get_abs_resolution(device.get(), axis.code), axis.resolution) << axis.code;
        }
        EXPECT_EQ(libevdev_has_property(device.get(), INPUT_PROP_DIRECT) == 1, c.direct);
        // The keyboard must not look like a pointer, nor the pointers like keyboards.
        EXPECT_EQ(libevdev_has_event_type(device.get(), EV_ABS) == 1, !c.axes.empty());
    }
}

// Taking the size less one would give maxima of 0 and -1 here, which leaves no range above a
// minimum of 0.
TEST(DeviceTemplate, ATinyAreaStillHasARange) {
    EvdevHandle pen = makeDeviceTemplate(UinputDevice::pen, PointerArea{1, 0});
    EXPECT_GT(libevdev_get_abs_maximum(pen.get(), ABS_X), libevdev_get_abs_minimum(pen.get(), ABS_X));
    EXPECT_GT(libevdev_get_abs_maximum(pen.get(), ABS_Y), libevdev_get_abs_minimum(pen.get(), ABS_Y));
}

TEST(UinputBackend, CreationOnAnythingButAUinputNodeIsRefused) {
    std::string plainFile = ::testing::TempDir() + "not-uinput-XXXXXX";
    int fd = mkstemp(plainFile.data());
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        const char* path;
        std::string reason;
    };
    // A missing path, a path that does not exist and a file of the wrong kind fail at different
    // steps. The last two reasons are the path followed by the system's text for ENOENT and
    // ENOTTY.
    const Case cases[] = {
        {nullptr, "no uinput node given"},
        {"/nonexistent/uinput", "/nonexistent/uinput: No such file or directory"},
        // A plain file opens but refuses the uinput requests.
        {plainFile.c_str(), plainFile + ": Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        std::expected<UinputBackend, InputError> backend =
            UinputBackend::create(PointerArea{1920, 1080}, c.path);
        ASSERT_FALSE(backend.has_value()) << c.reason;
        EXPECT_EQ(backend.error(), InputError::deviceUnavailable(c.reason));
    }
    unlink(plainFile.c_str());
}

TEST(UinputBackend, WrittenEventsReachTheKernelDevice) {
    if (!uinputWritable()) {
        GTEST_SKIP()
            << "no writable /dev/uinput on this machine (load the uinput module and grant write access)";
    }
    std::expected<UinputBackend, InputError> backend = UinputBackend::create(PointerArea{1920, 1080});
    ASSERT_TRUE(backend.has_value()) << backend.error().describe();
    std::string node = backend->devnode(UinputDevice::keyboard);
    ASSERT_FALSE(node.empty());
    int fd = -1;
    // udev may need a moment to make the node readable.
    for (int i = 0; i < 50 && fd < 0; ++i) {
        // Non-blocking, so that the read loop below gets -EAGAIN when nothing is waiting instead
        // of hanging. Fifty tries 20 ms apart give the node about a second.
        fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_GE(fd, 0) << node;
    libevdev* reader = nullptr;
    // The reader has to be open before the write: an evdev node hands a reader only the events
    // that happen after it was opened.
    ASSERT_EQ(libevdev_new_from_fd(fd, &reader), 0);

    // Press and release each end with their own SYN_REPORT, so they arrive as two frames, four
    // events in all.
    const EvdevEvent frame[] = {
        {EV_KEY, KEY_A, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_A, 0}, {EV_SYN, SYN_REPORT, 0}};
    ASSERT_TRUE(backend->write(UinputDevice::keyboard, frame).has_value());

    std::vector<EvdevEvent> read;
    for (int i = 0; i < 100 && read.size() < 4; ++i) {
        input_event event{};
        int rc = libevdev_next_event(reader, LIBEVDEV_READ_FLAG_NORMAL, &event);
        // EV_MSC events are passed over because the written frame has none; the rest are kept in
        // order.
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS && event.type != EV_MSC) {
            // Only type, code and value are copied: the kernel's timestamp would never match the
            // written events.
            read.push_back(EvdevEvent{event.type, event.code, event.value});
        } else if (rc == -EAGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // libevdev_free leaves the descriptor open, so it is closed separately.
    libevdev_free(reader);
    close(fd);
    EXPECT_EQ(read, std::vector<EvdevEvent>(std::begin(frame), std::end(frame)));
}

}  // namespace
}  // namespace platform::input
