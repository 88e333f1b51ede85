/*
 * Renders a channel error as text by visiting the stored alternative and printing its case name
 * with any values it carries.
 */
#include "DisplayCore/VideoChannelError.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace display_core {

std::string VideoChannelError::describe() const {
    // There is no catch-all handler, so a new alternative in Value fails to compile until it gets
    // one here. An unknown kind prints as its raw number, since it has no case name, while known
    // kinds print by name.
    return std::visit(
        base::Overloaded{
            [](const UnsupportedVersion& c) {
                return base::CaseText("unsupportedVersion").value(c.version).str();
            },
            [](const UnknownKind& c) { return base::CaseText("unknownKind").value(c.kind).str(); },
            [](const PayloadTooLarge& c) {
                return base::CaseText("payloadTooLarge")
                    .printedField("kind", caseName(c.kind))
                    .field("declared", c.declared)
                    .field("limit", c.limit)
                    .str();
            },
            [](const Truncated& c) { return base::CaseText("truncated").value(c.field).str(); },
            [](const TrailingBytes& c) { return base::CaseText("trailingBytes").value(c.count).str(); },
            [](const Invalid& c) { return base::CaseText("invalid").value(c.text).str(); },
            [](const WrongSender& c) {
                return base::CaseText("wrongSender").printed(caseName(c.kind)).str();
            },
            [](const BadMagic&) { return base::CaseText("badMagic").str(); },
        },
        value_);
}

}  // namespace display_core
