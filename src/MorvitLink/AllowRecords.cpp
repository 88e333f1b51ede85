/*
 * Converts the allow request and the allow result to and from their wire payloads. Both directions
 * apply matching checks, so a payload that encode produces is one that decode accepts, and
 * malformed input comes back as a LinkWireError instead of a partly filled value. A request ends
 * in a name of varying length, while a result is a code byte, a detail byte and 32 confirmation
 * bytes whatever its case.
 */
#include "MorvitLink/AllowRecords.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/LinkText.h"

#include <algorithm>

namespace morvit_link {
namespace {
// The length of the request's commitment and of the result's confirmation; both decoders read
// exactly this many bytes for them.
constexpr std::size_t kDigestLength = 32;
}

AllowRequest AllowRequest::make(base::ClosedRange<std::uint8_t> versions, Bytes commitment,
                                std::string_view name) {
    std::string cleaned = LinkText::clean(name);
    // Tested after cleaning, because a name made up entirely of characters that cleaning removes
    // is empty only at this point.
    if (cleaned.empty()) {
        cleaned = "iPad";
    }
    return AllowRequest{versions, std::move(commitment), std::move(cleaned)};
}

LinkResult<Bytes> AllowRequest::encode() const {
    if (versions.lowerBound == 0 || versions.lowerBound > versions.upperBound) {
        return fail(LinkWireError::invalidField("versions"));
    }
    if (commitment.size() != kDigestLength) {
        return fail(LinkWireError::invalidField("commitment"));
    }
    if (name.empty() || name.size() > LinkText::maxBytes || !LinkText::isClean(name)) {
        return fail(LinkWireError::invalidField("name"));
    }
    LinkWireWriter writer;
    writer.uint8(versions.lowerBound);
    writer.uint8(versions.upperBound);
    writer.bytes(commitment);
    // The checks above keep the length within one byte. A five-byte name gives a payload of 1 + 1
    // + 32 + 1 + 5 = 40 bytes.
    writer.uint8(static_cast<std::uint8_t>(name.size()));
    writer.bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    return writer.take();
}

LinkResult<AllowRequest> AllowRequest::decode(LinkWireReader& reader) {
    const auto lower = reader.uint8();
    if (!lower) {
        return fail(lower.error());
    }
    const auto upper = reader.uint8();
    if (!upper) {
        return fail(upper.error());
    }
    if (*lower == 0 || *lower > *upper) {
        return fail(LinkWireError::invalidField("versions"));
    }
    auto commitment = reader.bytes(kDigestLength);
    if (!commitment) {
        return fail(commitment.error());
    }
    const auto length = reader.uint8();
    if (!length) {
        return fail(length.error());
    }
    if (*length == 0 || *length > LinkText::maxBytes) {
        return fail(LinkWireError::invalidField("name"));
    }
    const auto nameBytes = reader.view(*length);
    if (!nameBytes) {
        return fail(nameBytes.error());
    }
    std::string name(nameBytes->begin(), nameBytes->end());
    // A received name that is not clean is refused, not repaired, so an accepted name is byte for
    // byte the one that was sent.
    if (!LinkText::isClean(name)) {
        return fail(LinkWireError::invalidField("label"));
    }
    return AllowRequest{{*lower, *upper}, std::move(*commitment), std::move(name)};
}

LinkResult<Bytes> AllowResult::encode() const {
    LinkWireWriter writer;
    // Accepted is handled apart from the other cases because it alone carries a confirmation and
    // can fail on its length.
    if (const auto* accepted = as<Accepted>()) {
        if (accepted->confirmation.size() != kDigestLength) {
            return fail(LinkWireError::invalidField("confirmation"));
        }
        writer.uint8(0);
        writer.uint8(0);
        writer.bytes(accepted->confirmation);
        return writer.take();
    }
    // Writes a result without confirmation. The zeros keep the payload at 34 bytes, the fixed
    // length that ControlRecord expects for an allow result.
    const auto simple = [&](std::uint8_t code, std::uint8_t detail) {
        writer.uint8(code);
        writer.uint8(detail);
        writer.zeros(kDigestLength);
    };
    std::visit(base::Overloaded{
                   [](const Accepted&) {},
                   [&](const CoolingDown& c) { simple(4, c.seconds); },
                   [&](const Declined&) { simple(1, 0); },
                   [&](const Busy&) { simple(2, 0); },
                   [&](const NotListening&) { simple(3, 0); },
                   [&](const Expired&) { simple(5, 0); },
                   [&](const BookFull&) { simple(6, 0); },
                   [&](const VersionUnsupported&) { simple(7, 0); },
                   [&](const StorageFailed&) { simple(8, 0); },
               },
               value_);
    return writer.take();
}

LinkResult<AllowResult> AllowResult::decode(LinkWireReader& reader) {
    const auto code = reader.uint8();
    if (!code) {
        return fail(code.error());
    }
    const auto detail = reader.uint8();
    if (!detail) {
        return fail(detail.error());
    }
    // All 34 bytes are read before the code is judged, so a payload that is cut short gives the
    // reader's error, not one about its code.
    auto confirmation = reader.bytes(kDigestLength);
    if (!confirmation) {
        return fail(confirmation.error());
    }
    if (*code == 0) {
        if (*detail != 0) {
            return fail(LinkWireError::invalidField("allow detail"));
        }
        return accepted(std::move(*confirmation));
    }
    if (*code > 8) {
        return fail(LinkWireError::invalidField("allow result"));
    }
    // Zeros are required wherever there is no MAC, which leaves a single valid byte form for each
    // of these results.
    if (std::any_of(confirmation->begin(), confirmation->end(), [](auto b) { return b != 0; })) {
        return fail(LinkWireError::invalidField("allow confirmation"));
    }
    // Has to come before the detail check, since here the detail is the number of seconds: code 4
    // with detail 10 is a ten-second cooldown, while code 1 with detail 10 is refused.
    if (*code == 4) {
        return coolingDown(*detail);
    }
    if (*detail != 0) {
        return fail(LinkWireError::invalidField("allow detail"));
    }
    switch (*code) {
        case 1:
            return declined();
        case 2:
            return busy();
        case 3:
            return notListening();
        case 5:
            return expired();
        case 6:
            return bookFull();
        case 7:
            return versionUnsupported();
        default:
            // Only code 8 gets here, as 0, 4 and anything above 8 have returned earlier. A new
            // code needs both a higher bound above and its own case, or it would read as
            // storageFailed.
            return storageFailed();
    }
}

std::string AllowResult::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Accepted&) {
                // The MAC's bytes stay out of the text, which also ends up in
                // ControlRecord::describe.
                return base::CaseText("accepted").printedField("confirmation", "<redacted>").str();
            },
            [](const CoolingDown& c) {
                return base::CaseText("coolingDown").field("seconds", c.seconds).str();
            },
            [](const Declined&) { return std::string("declined"); },
            [](const Busy&) { return std::string("busy"); },
            [](const NotListening&) { return std::string("notListening"); },
            [](const Expired&) { return std::string("expired"); },
            [](const BookFull&) { return std::string("bookFull"); },
            [](const VersionUnsupported&) { return std::string("versionUnsupported"); },
            [](const StorageFailed&) { return std::string("storageFailed"); },
        },
        value_);
}

}  // namespace morvit_link
