#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/LinuxEventSinks.h"
#include "Platform/Input/PostingAccess.h"
#include "Platform/Input/UinputBackend.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::SinkResult;
using duroro_daved_core::SyntheticInput;
using platform::input::EvdevEvent;
using platform::input::UinputDevice;

// Reads what a virtual device reports, through its /dev/input node.
class DeviceReader {
public:
    explicit DeviceReader(const std::string& node) {
        // udev may need a moment to make the node readable.
        for (int i = 0; i < 50 && fd_ < 0; ++i) {
            fd_ = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (fd_ >= 0 && libevdev_new_from_fd(fd_, &device_) != 0) {
            device_ = nullptr;
        }
    }
    ~DeviceReader() {
        libevdev_free(device_);
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool isOpen() const { return device_ != nullptr; }

    std::vector<EvdevEvent> read(std::size_t count) {
        std::vector<EvdevEvent> events;
        for (int i = 0; i < 200 && events.size() < count; ++i) {
            input_event event{};
            int rc = libevdev_next_event(device_, LIBEVDEV_READ_FLAG_NORMAL, &event);
            if (rc == LIBEVDEV_READ_STATUS_SUCCESS && event.type != EV_MSC) {
                events.push_back(EvdevEvent{event.type, event.code, event.value});
            } else if (rc == -EAGAIN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return events;
    }

private:
    int fd_ = -1;
    libevdev* device_ = nullptr;
};

TEST(UinputEventSink, PenAndKeysReachTheVirtualDevices) {
    if (!platform::input::uinputWritable()) {
        GTEST_SKIP()
            << "no writable /dev/uinput on this machine (load the uinput module and grant write access)";
    }
    const tablet_mapping::MapRect area{0, 0, 1920, 1080};
    std::expected<platform::input::UinputBackend, platform::input::InputError> backend =
        platform::input::UinputBackend::create(platform::input::PointerArea{1920, 1080});
    ASSERT_TRUE(backend.has_value()) << backend.error().describe();
    DeviceReader pen(backend->devnode(UinputDevice::pen));
    DeviceReader keyboard(backend->devnode(UinputDevice::keyboard));
    ASSERT_TRUE(pen.isOpen() && keyboard.isOpen());
    UinputEventSink sink(ProbeEventEncoder{}, LinuxOutputSettings{}, area, std::move(*backend), std::nullopt);

    PenSample sample{{640, 360}, {0, 0}, 1.0, {0, 0}, 0};
    ASSERT_EQ(sink.post(ProbeEvent{ProbeAction::proximityEnter, sample, PenPointer::pen}),
              SinkResult::posted);
    ASSERT_EQ(sink.post(ProbeEvent{ProbeAction::down, sample, PenPointer::pen}), SinkResult::posted);
    ASSERT_EQ(sink.postInput(SyntheticInput::key(6, true, 0)), SinkResult::posted);
    ASSERT_EQ(sink.postInput(SyntheticInput::key(6, false, 0)), SinkResult::posted);

    // The kernel drops values that did not change, so only the changes show.
    std::vector<EvdevEvent> penEvents = pen.read(7);
    std::vector<EvdevEvent> expectedPen{{EV_ABS, ABS_X, 640},         {EV_ABS, ABS_Y, 360},
                                        {EV_KEY, BTN_TOOL_PEN, 1},    {EV_SYN, SYN_REPORT, 0},
                                        {EV_ABS, ABS_PRESSURE, 4095}, {EV_KEY, BTN_TOUCH, 1},
                                        {EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(penEvents, expectedPen);
    std::vector<EvdevEvent> keyEvents = keyboard.read(4);
    std::vector<EvdevEvent> expectedKeys{
        {EV_KEY, KEY_Z, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_Z, 0}, {EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(keyEvents, expectedKeys);
    EXPECT_EQ(sink.pointerLocation(), std::nullopt);
    EXPECT_TRUE(sink.heldModifiers().isEmpty());
}

// The device node of the virtual device with this name, as the kernel lists it.
std::string nodeNamed(const std::string& name) {
    for (int i = 0; i < 64; ++i) {
        std::string base = "/sys/class/input/event" + std::to_string(i);
        std::FILE* file = std::fopen((base + "/device/name").c_str(), "r");
        if (file == nullptr) {
            continue;
        }
        char buffer[128] = {};
        bool found = std::fgets(buffer, sizeof buffer, file) != nullptr && std::string(buffer) == name + "\n";
        std::fclose(file);
        if (found) {
            return "/dev/input/event" + std::to_string(i);
        }
    }
    return "";
}

// On a French layout the keys go where that layout has their symbols, on the real device.
TEST(UinputEventSink, KeysReachTheDeviceWhereTheLiveLayoutHasTheirSymbols) {
    if (!platform::input::uinputWritable() || std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a writable /dev/uinput and an X server";
    }
    ASSERT_EQ(std::system("setxkbmap fr"), 0);
    EventSinkChoice choice = makeEventSink(ProbeEventEncoder{}, EventSinkOptions{}, [](std::string_view) {});
    ASSERT_EQ(choice.backend, PostingBackend::uinput);
    DeviceReader keyboard(nodeNamed("Vesk XT Keyboard"));
    ASSERT_TRUE(keyboard.isOpen());

    const std::uint64_t command = duroro_daved_core::flagMask(duroro_daved_core::ModifierKey::command);
    auto& sink = *choice.sink;
    EXPECT_EQ(
        sink.postInput(SyntheticInput::modifier(duroro_daved_core::ModifierKey::command, true, command)),
        SinkResult::posted);
    EXPECT_EQ(sink.postInput(SyntheticInput::key(6, true, command)), SinkResult::posted);
    EXPECT_EQ(sink.postInput(SyntheticInput::key(6, false, command)), SinkResult::posted);
    EXPECT_EQ(sink.postInput(SyntheticInput::modifier(duroro_daved_core::ModifierKey::command, false, 0)),
              SinkResult::posted);
    EXPECT_EQ(sink.postStrokes(duroro_daved_core::TypingStroke::text({'a', 0xE9, '1', 'z'})),
              SinkResult::posted);
    std::vector<EvdevEvent> events = keyboard.read(28);  // 14 key changes, each with its report
    (void)std::system("setxkbmap us");

    std::vector<std::uint16_t> down;
    for (const EvdevEvent& e : events) {
        if (e.type == EV_KEY && e.value == 1) {
            down.push_back(e.code);
        }
    }
    EXPECT_EQ(down,
              (std::vector<std::uint16_t>{KEY_RIGHTCTRL, KEY_W, KEY_Q, KEY_2, KEY_LEFTSHIFT, KEY_1, KEY_W}));
}

}  // namespace
}  // namespace duroro_daved_cg
