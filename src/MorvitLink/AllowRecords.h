#pragma once

#include "Base/ClosedRange.h"
#include "MorvitLink/LinkWireReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace morvit_link {

// The iPad's request to be allowed on Wi-Fi, the payload of an allowRequest record.
struct AllowRequest {
    base::ClosedRange<std::uint8_t> versions;
    Bytes commitment;  // 32 bytes
    std::string name;  // cleaned, 1 to 64 bytes

    // Cleans the name; a name that is empty after cleaning becomes "iPad".
    static AllowRequest make(base::ClosedRange<std::uint8_t> versions, Bytes commitment,
                             std::string_view name);

    // Lower version, upper version, commitment, name length, name: 36 to 99 bytes.
    LinkResult<Bytes> encode() const;
    // Leaves any bytes after the name to the record decoder.
    static LinkResult<AllowRequest> decode(LinkWireReader& reader);

    bool operator==(const AllowRequest&) const = default;
};

// The Mac's answer to an allow question, the payload of an allowResult record.
class AllowResult {
public:
    struct Accepted {
        Bytes confirmation;  // the 32-byte acceptance MAC
        bool operator==(const Accepted&) const = default;
    };
    struct CoolingDown {
        std::uint8_t seconds = 0;
        bool operator==(const CoolingDown&) const = default;
    };
    struct Declined {
        bool operator==(const Declined&) const = default;
    };
    struct Busy {
        bool operator==(const Busy&) const = default;
    };
    struct NotListening {
        bool operator==(const NotListening&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };
    struct BookFull {
        bool operator==(const BookFull&) const = default;
    };
    struct VersionUnsupported {
        bool operator==(const VersionUnsupported&) const = default;
    };
    struct StorageFailed {
        bool operator==(const StorageFailed&) const = default;
    };
    using Value = std::variant<Accepted, CoolingDown, Declined, Busy, NotListening, Expired, BookFull,
                               VersionUnsupported, StorageFailed>;

    static AllowResult accepted(Bytes confirmation) { return AllowResult{Accepted{std::move(confirmation)}}; }
    static AllowResult coolingDown(std::uint8_t seconds) { return AllowResult{CoolingDown{seconds}}; }
    static AllowResult declined() { return AllowResult{Declined{}}; }
    static AllowResult busy() { return AllowResult{Busy{}}; }
    static AllowResult notListening() { return AllowResult{NotListening{}}; }
    static AllowResult expired() { return AllowResult{Expired{}}; }
    static AllowResult bookFull() { return AllowResult{BookFull{}}; }
    static AllowResult versionUnsupported() { return AllowResult{VersionUnsupported{}}; }
    static AllowResult storageFailed() { return AllowResult{StorageFailed{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // The 34-byte payload: wire code, detail, confirmation (zeros unless accepted).
    LinkResult<Bytes> encode() const;
    static LinkResult<AllowResult> decode(LinkWireReader& reader);

    std::string describe() const;
    bool operator==(const AllowResult&) const = default;

private:
    explicit AllowResult(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_link
