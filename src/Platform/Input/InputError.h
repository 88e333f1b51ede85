#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace platform::input {

// Why an input backend could not be opened or could not deliver events.
class InputError {
public:
    // The virtual device could not be created (no /dev/uinput, no permission, ...).
    struct DeviceUnavailable {
        std::string reason;
        bool operator==(const DeviceUnavailable&) const = default;
    };
    // A write to a virtual device failed; errorNumber is the errno value.
    struct WriteFailed {
        int errorNumber;
        bool operator==(const WriteFailed&) const = default;
    };
    // No X server could be reached, or the connection broke.
    struct ServerUnavailable {
        std::string reason;
        bool operator==(const ServerUnavailable&) const = default;
    };
    struct ExtensionMissing {
        std::string name;
        bool operator==(const ExtensionMissing&) const = default;
    };
    // No key of the keyboard gives this symbol and no spare key was free to carry it.
    struct KeysymUnavailable {
        std::uint32_t keysym;
        bool operator==(const KeysymUnavailable&) const = default;
    };
    // The X server refused a request with this error code.
    struct RequestFailed {
        std::uint8_t errorCode;
        bool operator==(const RequestFailed&) const = default;
    };
    using Value = std::variant<DeviceUnavailable, WriteFailed, ServerUnavailable, ExtensionMissing,
                               KeysymUnavailable, RequestFailed>;

    static InputError deviceUnavailable(std::string reason) {
        return InputError{DeviceUnavailable{std::move(reason)}};
    }
    static InputError writeFailed(int errorNumber) { return InputError{WriteFailed{errorNumber}}; }
    static InputError serverUnavailable(std::string reason) {
        return InputError{ServerUnavailable{std::move(reason)}};
    }
    static InputError extensionMissing(std::string name) {
        return InputError{ExtensionMissing{std::move(name)}};
    }
    static InputError keysymUnavailable(std::uint32_t keysym) {
        return InputError{KeysymUnavailable{keysym}};
    }
    static InputError requestFailed(std::uint8_t errorCode) { return InputError{RequestFailed{errorCode}}; }

    const Value& value() const { return value_; }
    // e.g. "uinput write failed: Input/output error", "X extension XTEST is missing".
    std::string describe() const;
    bool operator==(const InputError&) const = default;

private:
    explicit InputError(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace platform::input
