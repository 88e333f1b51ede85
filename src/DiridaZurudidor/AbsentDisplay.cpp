/*
 * Turns down a display start with a stopped reply that carries the request's session back to the
 * endpoint that asked. Other events, and requests arriving while no receiver is set, are dropped.
 */
#include "DiridaZurudidor/AbsentDisplay.h"

namespace dirida_zurudidor {

void AbsentDisplay::handle(const morvit_receiver::DisplayLinkEvent& event) {
    const auto* asked = event.as<morvit_receiver::DisplayLinkEvent::Request>();
    if (asked == nullptr || !receiver_ || asked->request.op() != display_core::DisplayRequest::Op::start) {
        return;
    }
    auto reply = display_core::DisplayReply::make(
        display_core::DisplayReply::State::stopped,
        asked->allowed ? display_core::DisplayStopReason::captureFailed : display_core::DisplayStopReason::notAllowed,
        asked->request.session(), 0, 0, {0, 0}, display_core::DisplaySource::mainDisplay(), {0, 0});
    // make can come back empty, so the result is tested before it is dereferenced.
    if (reply) {
        receiver_->sendDisplayReply(*reply, asked->from.endpoint);
    }
}

}  // namespace dirida_zurudidor
