#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "DuroroDavedCore/SpikeReceiverLimits.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "MorvitUSB/UnixSocket.h"
#include "MorvitUSB/UsbLinkEvent.h"
#include "MorvitUSB/UsbLinkService.h"
#include "Platform/Executor/Executor.h"

namespace cable_road {

// The main display rectangle the core maps pen packets onto.
struct MainDisplay {
    double x = 0;
    double y = 0;
    double width = 1920;
    double height = 1080;
};

// A TEST FIXTURE ONLY, not the receiver service: it has no cable authentication and
// sends nothing back. It joins the USB link service to a receiver core on one executor:
// each opened link is admitted as a USB endpoint, each payload goes to the core with the
// executor's time, the core steps every 0.1 s, and a closed link's endpoint is removed.
// Everything it decided is kept for the test to read.
class CableTestOwner : public std::enable_shared_from_this<CableTestOwner> {
public:
    using Core = duroro_daved_core::SpikeReceiverCore<morvit_usb::UsbLinkID>;
    static constexpr base::Duration tickInterval = base::Duration::milliseconds(100);

    using Display = MainDisplay;

    struct Admitted {
        morvit_usb::UsbLinkID id;
        Core::Admission admission;
    };
    struct Handled {
        morvit_usb::UsbLinkID from;
        base::Instant at;
        Core::DatagramResult result;
    };
    struct Removed {
        morvit_usb::UsbLinkID id;
        morvit_usb::UsbLinkCloseReason reason;
        std::optional<Core::Release> release;
    };
    // Kept only for steps that evicted or released something.
    struct Stepped {
        base::Instant at;
        Core::Tick tick;
    };

    // The executor and the sink must outlive the owner.
    static std::shared_ptr<CableTestOwner> make(morvit_usb::UnixSocket::Address daemon,
                                                platform::executor::Executor& executor,
                                                duroro_daved_core::TabletEventSink& sink,
                                                const duroro_daved_core::SpikeReceiverLimits& limits = {},
                                                Display display = {});

    // Stops the links and lets go of whatever the core still holds.
    ~CableTestOwner();
    CableTestOwner(const CableTestOwner&) = delete;
    CableTestOwner& operator=(const CableTestOwner&) = delete;

    // Starts the link service and the periodic step; nothing when started.
    void start();

    const Core& core() const { return core_; }
    const morvit_usb::UsbLinkService& links() const { return *service_; }
    const std::vector<morvit_usb::UsbLinkEvent>& linkEvents() const { return linkEvents_; }
    const std::vector<Admitted>& admissions() const { return admissions_; }
    const std::vector<Handled>& handled() const { return handled_; }
    const std::vector<Removed>& removals() const { return removals_; }
    const std::vector<Stepped>& steps() const { return steps_; }

private:
    CableTestOwner(platform::executor::Executor& executor, duroro_daved_core::TabletEventSink& sink,
                   const duroro_daved_core::SpikeReceiverLimits& limits, Display display);

    void onLinkEvent(const morvit_usb::UsbLinkEvent& event);
    void step();

    platform::executor::Executor& executor_;
    Core core_;
    std::shared_ptr<morvit_usb::UsbLinkService> service_;
    platform::executor::TaskHandle tick_;
    std::vector<morvit_usb::UsbLinkEvent> linkEvents_;
    std::vector<Admitted> admissions_;
    std::vector<Handled> handled_;
    std::vector<Removed> removals_;
    std::vector<Stepped> steps_;
};

}  // namespace cable_road
