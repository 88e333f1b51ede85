/*
 * Passes the model's calls on to the display controller, translating where the two differ. The
 * receiver becomes a link found by linkFor_, suspension reasons go to the controller's host, and
 * the controller's latest figures are gathered into one input for the per-second display record.
 */
#include "DiridaZurudidor/ControllerDisplay.h"

namespace dirida_zurudidor {

void ControllerDisplay::setReceiver(std::shared_ptr<ReceiverPort> receiver) {
    receiver_ = std::move(receiver);
    // receiver has been moved from, so receiver_ is read here. Without a receiver, or with an
    // empty linkFor_, the controller gets a null link.
    controller_->setReceiver(receiver_ && linkFor_ ? linkFor_(receiver_) : nullptr);
}

// What the host answers to a suspension must be handed to perform to be carried out; resume only
// tells the host.
void ControllerDisplay::suspend(display_core::DisplayStopReason reason) {
    controller_->perform(controller_->host().suspend(reason));
}

void ControllerDisplay::resume(display_core::DisplayStopReason reason) { controller_->host().resume(reason); }

DisplaySecondBuilder::Input ControllerDisplay::displaySecondInput() {
    DisplaySecondBuilder::Input input;
    input.hasStreamer = controller_->hasStreamer();
    // Before the first stats input.stats keeps its default, while hasStreamer and the report are
    // still filled in.
    if (const auto& stats = controller_->lastStats()) {
        input.stats = DisplaySecondBuilder::Sender{.captured = stats->captured,
                                                   .capturedPerSecond = stats->capturedPerSecond,
                                                   .skippedBusy = stats->skippedBusy,
                                                   .skippedSendBusy = stats->skippedSendBusy,
                                                   .bitRate = stats->bitRate,
                                                   .captureRate = stats->captureRate,
                                                   .displayRate = stats->displayRate,
                                                   .encoded = stats->encoded,
                                                   .encoderDropped = stats->encoderDropped,
                                                   .encodeErrors = stats->encodeErrors,
                                                   .bytesSent = stats->bytesSent,
                                                   .skippedUnchanged = stats->skippedUnchanged,
                                                   .captureToEncoded = stats->captureToEncoded,
                                                   .sendQueue = stats->sendQueue};
    }
    input.report = controller_->lastReport();
    if (const auto& at = controller_->lastReportAt()) {
        input.reportAt = at->nanoseconds();
    }
    return input;
}

}  // namespace dirida_zurudidor
