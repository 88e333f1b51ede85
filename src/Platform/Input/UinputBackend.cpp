/*
 * Creates a virtual pen, keyboard and mouse through uinput and writes input events to them.
 * create() builds a libevdev description for each device, opens the node anew for it and has the
 * kernel make the device; the description is then dropped, while the descriptor and device handle
 * stay together in a slot. write() picks the slot by device and hands the events to writeFrame,
 * which converts them to kernel records. overDescriptors() fills the slots with given descriptors
 * instead, so the same write path runs without kernel devices.
 */
#include "Platform/Input/UinputBackend.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace platform::input {

void EvdevDeleter::operator()(libevdev* device) const {
    libevdev_free(device);
}
void UinputDeleter::operator()(libevdev_uinput* device) const {
    libevdev_uinput_destroy(device);
}

// Sends 40 events as two writes, of 32 and 8 records. When a later piece fails, the earlier ones
// have already been delivered, so an error does not mean that nothing arrived. An empty span
// writes nothing and succeeds.
std::expected<void, InputError> writeFrame(int fd, std::span<const EvdevEvent> events) {
    // A frame is a few events; larger ones are written in pieces of this size.
    constexpr std::size_t chunk = 32;
    // Only the records written are filled in (each whole, time zero), not the spare room.
    std::array<input_event, chunk> records;
    for (std::size_t start = 0; start < events.size(); start += chunk) {
        std::size_t count = std::min(chunk, events.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            const EvdevEvent& event = events[start + i];
            input_event record;
            record.time = {};
            record.type = event.type;
            record.code = event.code;
            record.value = event.value;
            records[i] = record;
        }
        std::size_t bytes = count * sizeof(input_event);
        ssize_t written;
        // A write that fails with EINTR has transferred nothing, so repeating it cannot duplicate
        // events.
        do {
            written = ::write(fd, records.data(), bytes);
        } while (written < 0 && errno == EINTR);
        if (written < 0) {
            return std::unexpected(InputError::writeFailed(errno));
        }
        // A short write sets no errno, so EIO stands in for it. The rest is not resent.
        if (static_cast<std::size_t>(written) != bytes) {
            return std::unexpected(InputError::writeFailed(EIO));
        }
    }
    return {};
}

namespace {

constexpr std::uint16_t vendorID = 0x5658;  // "VX"
constexpr std::uint16_t productPen = 0x0001;
constexpr std::uint16_t productKeyboard = 0x0002;
constexpr std::uint16_t productMouse = 0x0003;

// The current value, fuzz and flat stay zero. Enabling a code in libevdev also enables its type,
// so EV_ABS needs no call of its own.
void enableAbs(libevdev* device, unsigned code, std::int32_t minimum, std::int32_t maximum,
               std::int32_t resolution) {
    input_absinfo info{};
    info.minimum = minimum;
    info.maximum = maximum;
    info.resolution = resolution;
    libevdev_enable_event_code(device, EV_ABS, code, &info);
}

// libevdev takes extra data for absolute axes and repeat settings; for a key the pointer must be
// null.
void enableKey(libevdev* device, unsigned code) {
    libevdev_enable_event_code(device, EV_KEY, code, nullptr);
}

// The last pixel of an axis; at least 1 so the range never collapses.
std::int32_t axisMax(std::int32_t extent) {
    // An extent of 1920 gives 1919, while 1 gives 1 rather than an empty range from 0 to 0.
    return std::max(extent - 1, 1);
}

void describePen(libevdev* device, PointerArea area) {
    libevdev_set_name(device, "Vesk XT Pen");
    libevdev_set_id_product(device, productPen);
    // Marks the pen as a direct device, whose coordinates map straight to places on the screen, as
    // on a display tablet.
    libevdev_enable_property(device, INPUT_PROP_DIRECT);
    enableAbs(device, ABS_X, 0, axisMax(area.width), PenAxes::positionResolution);
    enableAbs(device, ABS_Y, 0, axisMax(area.height), PenAxes::positionResolution);
    enableAbs(device, ABS_PRESSURE, 0, PenAxes::pressureMax, 0);
    enableAbs(device, ABS_TILT_X, -PenAxes::tiltMax, PenAxes::tiltMax, PenAxes::tiltResolution);
    enableAbs(device, ABS_TILT_Y, -PenAxes::tiltMax, PenAxes::tiltMax, PenAxes::tiltResolution);
    // ABS_Z carries the barrel rotation in tenths of a degree, so half a turn is 1800.
    enableAbs(device, ABS_Z, 0, PenAxes::rotationMax, 0);
    // The two tool codes tell which end of the pen is in range, and BTN_TOUCH tells whether it is
    // in contact.
    for (unsigned code : std::initializer_list<unsigned>{BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS, BTN_STYLUS2}) {
        enableKey(device, code);
    }
}

void describeKeyboard(libevdev* device) {
    libevdev_set_name(device, "Vesk XT Keyboard");
    libevdev_set_id_product(device, productKeyboard);
    // Every ordinary key, so any key the translation picks can be written.
    for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) {
        enableKey(device, code);
    }
}

void describeMouse(libevdev* device, PointerArea area) {
    // Absolute axes let a click land at a given place without a relative walk.
    libevdev_set_name(device, "Vesk XT Mouse");
    libevdev_set_id_product(device, productMouse);
    enableAbs(device, ABS_X, 0, axisMax(area.width), 0);
    enableAbs(device, ABS_Y, 0, axisMax(area.height), 0);
    for (unsigned code : std::initializer_list<unsigned>{BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        enableKey(device, code);
    }
    // Both wheel forms are announced: whole notches, and the high-resolution axes that count 120
    // units per notch.
    for (unsigned code : std::initializer_list<unsigned>{REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
        libevdev_enable_event_code(device, EV_REL, code, nullptr);
    }
}

}  // namespace

// Returns an empty handle when libevdev cannot allocate the description, so callers must test it
// before use.
EvdevHandle makeDeviceTemplate(UinputDevice device, PointerArea area) {
    EvdevHandle handle{libevdev_new()};
    if (!handle) {
        return handle;
    }
    libevdev* raw = handle.get();
    libevdev_set_id_bustype(raw, BUS_VIRTUAL);
    libevdev_set_id_vendor(raw, vendorID);
    libevdev_set_id_version(raw, 1);
    switch (device) {
        case UinputDevice::pen:
            describePen(raw, area);
            break;
        case UinputDevice::keyboard:
            describeKeyboard(raw);
            break;
        case UinputDevice::mouse:
            describeMouse(raw, area);
            break;
    }
    return handle;
}

namespace {

std::string errorText(int errorNumber) {
    const char* text = strerrordesc_np(errorNumber);
    return text != nullptr ? text : "unknown error";
}

}  // namespace

// Either all three devices come up or none stay: an early return destroys the slots filled so far,
// which removes the devices already created.
std::expected<UinputBackend, InputError> UinputBackend::create(PointerArea area, const char* path) {
    if (path == nullptr) {
        return std::unexpected(InputError::deviceUnavailable("no uinput node given"));
    }
    std::array<Slot, 3> slots;
    for (UinputDevice device : base::allCases<UinputDevice>) {
        std::size_t i = base::caseIndex(device);
        EvdevHandle description = makeDeviceTemplate(device, area);
        if (!description) {
            return std::unexpected(InputError::deviceUnavailable("out of memory"));
        }
        // A uinput descriptor carries a single device, so the node is opened once per device.
        platform::files::UniqueFd node{open(path, O_RDWR | O_CLOEXEC)};
        if (node.get() < 0) {
            return std::unexpected(
                InputError::deviceUnavailable(std::string(path) + ": " + errorText(errno)));
        }
        libevdev_uinput* created = nullptr;
        // libevdev does not take over a descriptor passed in by the caller, so the slot must own
        // it and keep it open as long as the device lives. Failure comes back as a negative errno,
        // hence the sign change below.
        int result = libevdev_uinput_create_from_device(description.get(), node.get(), &created);
        if (result != 0) {
            return std::unexpected(
                InputError::deviceUnavailable(std::string(path) + ": " + errorText(-result)));
        }
        slots[i].node = std::move(node);
        slots[i].device.reset(created);
    }
    return UinputBackend(area, std::move(slots));
}

// The device handles stay empty here, so devnode() returns an empty string for such a backend.
UinputBackend UinputBackend::overDescriptors(PointerArea area,
                                             std::array<platform::files::UniqueFd, 3> nodes) {
    std::array<Slot, 3> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].node = std::move(nodes[i]);
    }
    return UinputBackend(area, std::move(slots));
}

std::expected<void, InputError> UinputBackend::write(UinputDevice device,
                                                     std::span<const EvdevEvent> events) const {
    // The enumerator's value is the slot index: pen 0, keyboard 1, mouse 2. Reordering the enum
    // would therefore also change which descriptor given to overDescriptors() serves which device.
    return writeFrame(slots_[static_cast<std::size_t>(device)].node.get(), events);
}

std::string UinputBackend::devnode(UinputDevice device) const {
    const UinputHandle& handle = slots_[static_cast<std::size_t>(device)].device;
    // The node is null both for a slot without a device and when libevdev could not determine the
    // path; both become an empty string.
    const char* node = handle ? libevdev_uinput_get_devnode(handle.get()) : nullptr;
    return node != nullptr ? node : "";
}

}  // namespace platform::input
