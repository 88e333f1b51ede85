/*
 * Turns the reason a wire ended into a short text by visiting the variant with one overload per
 * alternative, so an alternative added without its overload does not compile.
 */
#include "VadoruvEze/VideoWire.h"

namespace vadoruv_eze {

std::string VideoWireEnd::describe() const {
    struct Visitor {
        std::string operator()(const ReadFailed& end) const {
            return "read failed (errno " + std::to_string(end.error) + ")";
        }
        std::string operator()(const WriteFailed& end) const {
            return "write failed (errno " + std::to_string(end.error) + ")";
        }
        std::string operator()(const ClosedByPeer&) const { return "closed by peer"; }
    };
    return std::visit(Visitor{}, value_);
}

}  // namespace vadoruv_eze
