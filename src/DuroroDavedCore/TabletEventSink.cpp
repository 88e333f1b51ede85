/*
 * Turns a SinkError into a short text: the case name, with the event kind or failure reason where
 * the error carries one.
 */
#include "DuroroDavedCore/TabletEventSink.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace duroro_daved_core {

std::string SinkError::describe() const {
    // The visitor needs a lambda for each alternative of Value; a new alternative without one does
    // not compile.
    return std::visit(
        base::Overloaded{
            [](const EventCreationFailed& e) {
                return base::CaseText("eventCreationFailed").printed(name(e.kind)).str();
            },
            [](const DisplayUnavailable&) { return base::CaseText("displayUnavailable").str(); },
            [](const Unsupported&) { return base::CaseText("unsupported").str(); },
            // The reason is the failure's own text, shown as it is.
            [](const PostingFailed& e) { return base::CaseText("postingFailed").printed(e.reason).str(); },
        },
        value_);
}

}  // namespace duroro_daved_core
