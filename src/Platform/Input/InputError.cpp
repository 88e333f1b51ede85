/*
 * Turns an InputError into one line of text by visiting the variant it holds. The visitor has one
 * lambda per alternative, so a new kind of error does not compile until it gets its own message
 * here.
 */
#include "Platform/Input/InputError.h"

#include <cstdio>
#include <cstring>

#include "Base/Overloaded.h"

namespace platform::input {

namespace {

// The longest result, 0xFFFFFFFF, takes 11 bytes with its terminator, so the buffer always
// suffices.
std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

}  // namespace

std::string InputError::describe() const {
    return std::visit(
        base::Overloaded{
            [](const DeviceUnavailable& e) { return "uinput device unavailable: " + e.reason; },
            [](const WriteFailed& e) {
                // strerror is not thread-safe; strerrordesc_np reads a constant table.
                const char* text = strerrordesc_np(e.errorNumber);
                // The description is null for a number the C library does not know.
                return std::string("uinput write failed: ") + (text != nullptr ? text : "unknown error");
            },
            [](const ServerUnavailable& e) { return "X server unavailable: " + e.reason; },
            [](const ExtensionMissing& e) { return "X extension " + e.name + " is missing"; },
            [](const KeysymUnavailable& e) { return "no key can type keysym " + hex(e.keysym); },
            [](const RequestFailed& e) {
                return "X request failed with error " + std::to_string(e.errorCode);
            },
        },
        value_);
}

}  // namespace platform::input
