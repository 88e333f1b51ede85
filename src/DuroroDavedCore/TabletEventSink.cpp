#include "DuroroDavedCore/TabletEventSink.h"

namespace duroro_daved_core {

std::string SinkError::describe() const {
    struct Describer {
        std::string operator()(const EventCreationFailed& e) const {
            return "eventCreationFailed(" + std::string(name(e.kind)) + ")";
        }
        std::string operator()(const DisplayUnavailable&) const { return "displayUnavailable"; }
        std::string operator()(const Unsupported&) const { return "unsupported"; }
        std::string operator()(const PostingFailed& e) const { return "postingFailed(" + e.reason + ")"; }
    };
    return std::visit(Describer{}, value_);
}

}  // namespace duroro_daved_core
