/*
 * Turns the pairing messages into log text and converts a PairResult to and from its fixed payload
 * of a status byte, a detail byte and the confirmation. encode and decode each hold their own copy
 * of the status numbers, so a new outcome needs the same number in both. decode is strict: a field
 * that the status does not use must be zero, which leaves one valid payload for each result.
 */
#include "MorvitLink/PairRecords.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

#include <algorithm>

namespace morvit_link {

std::string describe(PairingMethod method) {
    return method == PairingMethod::qr ? "qr" : "code";
}

std::string PairRequest::describe() const {
    // std::to_string widens the 8-bit versions to int, so they print as numbers and not as
    // characters. The describe call is qualified because, inside this member, the plain name finds
    // the member itself, which takes no argument.
    return base::CaseText("PairRequest")
        .printedField("versions",
                      std::to_string(versions.lowerBound) + "..." + std::to_string(versions.upperBound))
        .printedField("method", morvit_link::describe(method))
        .printedField("nonce", "<redacted>")
        .str();
}

namespace {
// Fixes the payload at 1 + 1 + 32 = 34 bytes for every outcome.
constexpr std::size_t kConfirmationLength = 32;
}

// The accepted factory takes bytes of any length, so a confirmation of the wrong size is first
// noticed here and fails before anything is written.
LinkResult<Bytes> PairResult::encode() const {
    LinkWireWriter writer;
    const auto simple = [&](std::uint8_t status, std::uint8_t detail) {
        writer.uint8(status);
        writer.uint8(detail);
        writer.zeros(kConfirmationLength);
    };
    if (const auto* accepted = as<Accepted>()) {
        if (accepted->confirmation.size() != kConfirmationLength) {
            return fail(LinkWireError::invalidField("confirmation"));
        }
        writer.uint8(0);
        writer.uint8(0);
        writer.bytes(accepted->confirmation);
        return writer.take();
    }
    // The numbers passed here are wire values and do not follow the variant's order: LockedOut
    // comes before NoOffer there but writes 3, while NoOffer writes 2. LockedOut with 30 seconds
    // becomes 3, 30 and 32 zeros. The Accepted branch is empty because that case has already
    // returned, yet std::visit needs it to compile.
    std::visit(base::Overloaded{
                   [](const Accepted&) {},
                   [&](const WrongCode& c) { simple(1, c.attemptsLeft); },
                   [&](const LockedOut& c) { simple(3, c.seconds); },
                   [&](const NoOffer&) { simple(2, 0); },
                   [&](const BookFull&) { simple(4, 0); },
                   [&](const VersionUnsupported&) { simple(5, 0); },
                   [&](const StorageFailed&) { simple(6, 0); },
               },
               value_);
    return writer.take();
}

// Consumes 34 bytes and does not look beyond them, so a caller that expects nothing more must
// check the reader's end itself.
LinkResult<PairResult> PairResult::decode(LinkWireReader& reader) {
    const auto status = reader.uint8();
    if (!status) {
        return fail(status.error());
    }
    const auto detail = reader.uint8();
    if (!detail) {
        return fail(detail.error());
    }
    auto confirmation = reader.bytes(kConfirmationLength);
    if (!confirmation) {
        return fail(confirmation.error());
    }
    const bool allZero =
        std::all_of(confirmation->begin(), confirmation->end(), [](auto b) { return b == 0; });
    // Non-zero confirmation bytes are legal only with status 0, so this case is settled before the
    // statuses are told apart. Status 3 with such bytes fails as "pair confirmation", status 9 as
    // "pair result".
    if (!allZero) {
        if (*status == 0) {
            if (*detail != 0) {
                return fail(LinkWireError::invalidField("pair detail"));
            }
            return accepted(std::move(*confirmation));
        }
        return fail(LinkWireError::invalidField(*status <= 6 ? "pair confirmation" : "pair result"));
    }
    // Statuses 1 and 3 return at once because their detail is a value: 1, 2 means two attempts
    // left. Unknown statuses fail here, ahead of the detail test, so 9, 5 is reported as a bad
    // result and not as a bad detail.
    switch (*status) {
        case 1:
            return wrongCode(*detail);
        case 3:
            return lockedOut(*detail);
        case 0:
        case 2:
        case 4:
        case 5:
        case 6:
            break;
        default:
            return fail(LinkWireError::invalidField("pair result"));
    }
    if (*detail != 0) {
        return fail(LinkWireError::invalidField("pair detail"));
    }
    switch (*status) {
        case 0:
            return accepted(std::move(*confirmation));
        case 2:
            return noOffer();
        case 4:
            return bookFull();
        case 5:
            return versionUnsupported();
        // Only status 6 can arrive here, since the first switch has refused everything above it. A
        // new status needs a case in both switches, or it would be read as storageFailed.
        default:
            return storageFailed();
    }
}

std::string PairResult::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Accepted&) {
                return base::CaseText("accepted").printedField("confirmation", "<redacted>").str();
            },
            [](const WrongCode& c) {
                return base::CaseText("wrongCode").field("attemptsLeft", c.attemptsLeft).str();
            },
            [](const LockedOut& c) { return base::CaseText("lockedOut").field("seconds", c.seconds).str(); },
            [](const NoOffer&) { return std::string("noOffer"); },
            [](const BookFull&) { return std::string("bookFull"); },
            [](const VersionUnsupported&) { return std::string("versionUnsupported"); },
            [](const StorageFailed&) { return std::string("storageFailed"); },
        },
        value_);
}

}  // namespace morvit_link
