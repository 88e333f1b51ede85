/*
 * Prints a wire error in its case form by visiting the stored alternative: cases with a payload go
 * through CaseText, and those without one are fixed words.
 */
#include "MorvitLink/LinkWireError.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_link {

std::string LinkWireError::describe() const {
    // The overload set must handle every alternative of Value, or the visit does not compile, so a
    // new error case needs its text here.
    return std::visit(
        base::Overloaded{
            [](const UnsupportedVersion& c) {
                return base::CaseText("unsupportedVersion").value(c.version).str();
            },
            [](const UnknownType& c) { return base::CaseText("unknownType").value(c.type).str(); },
            [](const PayloadTooLarge& c) {
                // Two numbers of the same type are told apart only by their labels, so size and
                // limit are printed as named fields.
                return base::CaseText("payloadTooLarge").field("size", c.size).field("limit", c.limit).str();
            },
            [](const WrongLength& c) {
                return base::CaseText("wrongLength")
                    .field("expected", c.expected)
                    .field("actual", c.actual)
                    .str();
            },
            [](const TrailingBytes& c) { return base::CaseText("trailingBytes").value(c.count).str(); },
            [](const InvalidField& c) { return base::CaseText("invalidField").value(c.field).str(); },
            [](const Truncated&) { return std::string("truncated"); },
            [](const BadMagic&) { return std::string("badMagic"); },
            [](const ReservedBitsSet&) { return std::string("reservedBitsSet"); },
        },
        value_);
}

}  // namespace morvit_link
