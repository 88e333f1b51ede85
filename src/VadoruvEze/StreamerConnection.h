#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DisplayCore/AdaptiveQuality.h"
#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoSecurity.h"
#include "VadoruvEze/StreamerTypes.h"
#include "VadoruvEze/VideoRoute.h"
#include "VadoruvEze/VideoWire.h"

namespace vadoruv_eze {

// One open video stream of a display streamer: its wire, channel state and
// send queue. Ends with the stream.
struct StreamerConnection {
    StreamerConnection(std::shared_ptr<VideoWire> streamWire, std::uint64_t streamGeneration, std::string peerLabel,
                       VideoRoute streamRoute, base::Instant openedTime)
        : wire(std::move(streamWire)),
          generation(streamGeneration),
          peer(std::move(peerLabel)),
          route(streamRoute),
          openedAt(openedTime),
          lastReceive(openedTime) {}

    std::shared_ptr<VideoWire> wire;
    std::uint64_t generation;
    std::string peer;
    VideoRoute route;
    display_core::VideoChannelDeframer deframer{display_core::VideoPeer::mac};
    std::optional<display_core::VideoCipher> cipher;
    display_core::PrioritySendScheduler scheduler{display_core::PrioritySendScheduler::Configuration::standard()};
    // The rest of the write in progress.
    display_core::Bytes pending;
    std::size_t pendingOffset = 0;
    bool peerReady = false;
    bool formatSent = false;
    bool streamingSent = false;
    base::Instant openedAt;
    base::Instant lastReceive;
    std::optional<display_core::AdaptiveQuality> adaptive;
    display_core::VideoPacer pacer = display_core::VideoPacer::unpaced();
    std::optional<display_core::SendLane> pendingLane;
    display_core::PrioritySendScheduler::Counters lastCounters;
    std::optional<display_core::ReceiverReport> lastReport;
    display_core::VideoDecodeCapabilities peerCapabilities;

    bool hasPending() const { return pendingOffset < pending.size(); }
};

// The link log code of a route: usb, wifi or simulator.
LinkLogCode linkLogCodeFor(VideoRoute route);
// usbmuxd, refused, socket or noDevice.
LinkLogCode linkLogCodeFor(const VideoConnectError& error);

}  // namespace vadoruv_eze
