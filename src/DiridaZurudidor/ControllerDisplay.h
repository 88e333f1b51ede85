#pragma once

#include <functional>
#include <memory>

#include "DiridaZurudidor/CompanionPorts.h"
#include "DiridaZurudidor/DisplayController.h"

namespace dirida_zurudidor {

// The display side of the central model backed by the display controller.
// Every call runs on the model's executor, which is also the controller's.
class ControllerDisplay final : public DisplayPort {
public:
    // Finds the receiver link the controller answers through for the
    // receiver the model made; none leaves Display mode without a receiver.
    using LinkFor = std::function<std::shared_ptr<DisplayReceiverLink>(const std::shared_ptr<ReceiverPort>&)>;

    ControllerDisplay(std::shared_ptr<DisplayController> controller, LinkFor linkFor)
        : controller_(std::move(controller)), linkFor_(std::move(linkFor)) {}

    void setReceiver(std::shared_ptr<ReceiverPort> receiver) override;
    void stop() override { controller_->stop(); }
    bool waitUntilStopped(base::Duration bound) override { return controller_->waitUntilStopped(bound); }
    std::optional<std::string> videoFormat() const override { return controller_->videoFormat(); }
    void suspend(display_core::DisplayStopReason reason) override;
    void resume(display_core::DisplayStopReason reason) override;
    void setInputPaused(bool paused) override { controller_->setInputPaused(paused); }
    void statusChanged(const morvit_receiver::ReceiverStatus& status) override { controller_->update(status); }
    void handle(const morvit_receiver::DisplayLinkEvent& event) override { controller_->handle(event); }
    void update() override { controller_->screensChanged(); }
    std::optional<morvit_diagnostics::FrameRateReading> frameRateReading() override {
        return controller_->frameRateReading();
    }
    DisplaySecondBuilder::Input displaySecondInput() override;
    dirida_zurudidor_core::ScreenRecordingGuide screenRecordingGuide() const override { return controller_->guide(); }
    void requestScreenRecording() override { controller_->requestScreenRecording(); }
    void refreshScreenRecording() override { controller_->refreshScreenRecordingPermission(); }
    dirida_zurudidor_core::DisplayPanelState panelState() const override { return controller_->panelState(); }
    void pauseByOwner() override { controller_->pauseByOwner(); }
    void resumeByOwner() override { controller_->resumeByOwner(); }

    DisplayController& controller() { return *controller_; }

private:
    // Keeps the receiver the link borrows alive as long as the controller may
    // use it: declared first, it goes after the controller, which waits for
    // its streamers (whose streams post to the receiver's queue) as it goes.
    std::shared_ptr<ReceiverPort> receiver_;
    std::shared_ptr<DisplayController> controller_;
    LinkFor linkFor_;
};

}  // namespace dirida_zurudidor
