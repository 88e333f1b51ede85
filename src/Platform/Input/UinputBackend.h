#pragma once

#include <array>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "Platform/Files/UniqueFd.h"
#include "Platform/Input/EvdevEvent.h"
#include "Platform/Input/InputError.h"
#include "Platform/Input/PostingAccess.h"

struct libevdev;
struct libevdev_uinput;

namespace platform::input {

struct EvdevDeleter {
    void operator()(libevdev* device) const;
};
struct UinputDeleter {
    void operator()(libevdev_uinput* device) const;
};
using EvdevHandle = std::unique_ptr<libevdev, EvdevDeleter>;
using UinputHandle = std::unique_ptr<libevdev_uinput, UinputDeleter>;

// The description of a virtual device: name, ids, event codes, axis ranges and
// properties. Built without the kernel, so it can be inspected anywhere.
EvdevHandle makeDeviceTemplate(UinputDevice device, PointerArea area);

// Writes one frame of events to an evdev-style sink (a uinput node) in a single write(),
// as struct input_event records; the kernel stamps the time. Fails with the write's errno,
// or EIO when the node took only part of the frame.
std::expected<void, InputError> writeFrame(int fd, std::span<const EvdevEvent> events);

// The virtual pen tablet, keyboard and absolute mouse, created through the uinput node.
class UinputBackend {
public:
    static std::expected<UinputBackend, InputError> create(PointerArea area,
                                                           const char* path = defaultUinputPath);
    // Writes each device's frames to one of these descriptors (pen, keyboard, mouse) in
    // place of a kernel device: for tests and benchmarks of the posting path.
    static UinputBackend overDescriptors(PointerArea area, std::array<platform::files::UniqueFd, 3> nodes);

    // Writes the events in one write(); the caller ends each frame with SYN_REPORT.
    std::expected<void, InputError> write(UinputDevice device, std::span<const EvdevEvent> events) const;

    // The /dev/input/eventN node of a device, or empty when the kernel did not say.
    std::string devnode(UinputDevice device) const;
    PointerArea area() const { return area_; }

private:
    // Declared after its node, so the device is destroyed before the node is closed.
    struct Slot {
        platform::files::UniqueFd node;
        UinputHandle device;
    };

    UinputBackend(PointerArea area, std::array<Slot, 3> slots) : area_(area), slots_(std::move(slots)) {}

    PointerArea area_;
    std::array<Slot, 3> slots_;
};

}  // namespace platform::input
