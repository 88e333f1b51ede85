/*
 * Feeds USB link events into a receiver core and keeps what the core answered. make() wires the
 * service to the owner, start() begins the links and the periodic step, and from then on events
 * and steps arrive through the executor given to make(). Callbacks hold the owner weakly, so they
 * become no-ops once it is gone.
 */
#include "testing/CableRoad/CableTestOwner.h"

#include <set>
#include <utility>
#include <variant>

namespace cable_road {

using duroro_daved_core::SpikeLinkRoute;
using morvit_usb::UsbLinkEvent;

std::shared_ptr<CableTestOwner> CableTestOwner::make(morvit_usb::UnixSocket::Address daemon,
                                                     platform::executor::Executor& executor,
                                                     duroro_daved_core::TabletEventSink& sink,
                                                     const duroro_daved_core::SpikeReceiverLimits& limits,
                                                     Display display) {
    // The owner must be held by a shared_ptr before the service is made, because the service's
    // callback needs a weak pointer to it.
    std::shared_ptr<CableTestOwner> owner(new CableTestOwner(executor, sink, limits, display));
    std::weak_ptr<CableTestOwner> weak = owner;
    owner->service_ =
        morvit_usb::UsbLinkService::make({}, std::move(daemon), executor, [weak](const UsbLinkEvent& event) {
            if (auto self = weak.lock()) {
                self->onLinkEvent(event);
            }
        });
    return owner;
}

CableTestOwner::CableTestOwner(platform::executor::Executor& executor,
                               duroro_daved_core::TabletEventSink& sink,
                               const duroro_daved_core::SpikeReceiverLimits& limits, Display display)
    : executor_(executor),
      core_(sink, limits, display.x, display.y, display.width, display.height, std::set<std::string>{}) {}

CableTestOwner::~CableTestOwner() {
    // The order matters: no further step, then no further links, then the core gives up what it
    // still holds while the sink is alive.
    tick_.cancel();
    // The service's closing events no longer reach this owner, so the core lets go here.
    if (service_) {
        service_->stop();
    }
    (void)core_.stop();
}

void CableTestOwner::start() {
    // The active timer doubles as the started flag, so a second call neither restarts the service
    // nor adds a second timer.
    if (tick_.isActive()) {
        return;
    }
    service_->start();
    std::weak_ptr<CableTestOwner> weak = weak_from_this();
    tick_ = executor_.every(tickInterval, [weak] {
        if (auto self = weak.lock()) {
            self->step();
        }
    });
}

void CableTestOwner::onLinkEvent(const UsbLinkEvent& event) {
    // Recorded before it is handled and whatever its kind, so events that match no branch below
    // still show in linkEvents().
    linkEvents_.push_back(event);
    const base::Instant now = executor_.now();
    const UsbLinkEvent::Value& value = event.value();
    if (const auto* opened = std::get_if<UsbLinkEvent::Opened>(&value)) {
        admissions_.push_back(Admitted{opened->id, core_.admit(opened->id, now, SpikeLinkRoute::usb)});
    } else if (const auto* payload = std::get_if<UsbLinkEvent::Payload>(&value)) {
        handled_.push_back(Handled{payload->from, now, core_.handle(payload->bytes, payload->from, now)});
    } else if (const auto* closed = std::get_if<UsbLinkEvent::Closed>(&value)) {
        removals_.push_back(Removed{closed->id, closed->reason, core_.removeEndpoint(closed->id)});
    }
}

void CableTestOwner::step() {
    const base::Instant now = executor_.now();
    Core::Tick tick = core_.tick(now);
    // Idle steps are dropped, so an empty steps() means that no step evicted or released anything.
    if (!tick.evicted.empty() || tick.release) {
        steps_.push_back(Stepped{now, std::move(tick)});
    }
}

}  // namespace cable_road
