#pragma once

#include <memory>

#include "DiridaZurudidor/CompanionPorts.h"

namespace dirida_zurudidor {

// The display side while this build has no display controller: every
// Display-mode start is refused (not allowed, or capture failed for an
// allowed iPad) so the iPad gives up after its retries instead of waiting;
// everything else is a no-op.
class AbsentDisplay final : public DisplayPort {
public:
    void setReceiver(std::shared_ptr<ReceiverPort> receiver) override { receiver_ = std::move(receiver); }
    void stop() override {}
    void suspend(display_core::DisplayStopReason) override {}
    void resume(display_core::DisplayStopReason) override {}
    void setInputPaused(bool) override {}
    void statusChanged(const morvit_receiver::ReceiverStatus&) override {}
    void handle(const morvit_receiver::DisplayLinkEvent& event) override;
    void update() override {}
    std::optional<morvit_diagnostics::FrameRateReading> frameRateReading() override { return std::nullopt; }
    DisplaySecondBuilder::Input displaySecondInput() override { return {}; }

private:
    std::shared_ptr<ReceiverPort> receiver_;
};

}  // namespace dirida_zurudidor
