#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DisplayCore/DisplayRequest.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor {

using morvit_receiver::ReceiverEndpoint;

// What the display controller asks of the tablet receiver. Every call hops onto
// the receiver's queue in the order made (so a clear never overtakes the set
// before it); answers come back on the controller's executor.
class DisplayReceiverLink {
public:
    using WindowCheck = std::function<bool(double x, double y)>;

    virtual ~DisplayReceiverLink() = default;
    virtual void sendDisplayReply(const display_core::DisplayReply& reply, const ReceiverEndpoint& to) = 0;
    virtual void sendDisplaySources(std::vector<std::vector<std::uint8_t>> pages, const ReceiverEndpoint& to) = 0;
    virtual void setDisplayTarget(std::optional<tablet_mapping::MapRect> target) = 0;
    virtual void setDisplayWindowCheck(WindowCheck check) = 0;
    virtual void cableVideoKey(const ReceiverEndpoint& endpoint,
                               std::function<void(std::optional<platform::crypto::SymmetricKey>)> done) = 0;
    virtual void videoStream(const ReceiverEndpoint& endpoint,
                             std::function<void(std::shared_ptr<platform::quic::Stream>)> done) = 0;
    // The executor the receiver's QUIC streams run on.
    virtual platform::executor::Executor& streamQueue() = 0;
};

// The link over a running TabletReceiver on its executor. Holds the receiver
// weakly: once it is gone, calls do nothing and questions are not answered.
class TabletReceiverLink final : public DisplayReceiverLink {
public:
    TabletReceiverLink(std::weak_ptr<morvit_receiver::TabletReceiver> receiver,
                       platform::executor::Executor& receiverQueue, platform::executor::Executor& controllerQueue)
        : receiver_(std::move(receiver)), receiverQueue_(receiverQueue), controllerQueue_(controllerQueue) {}

    void sendDisplayReply(const display_core::DisplayReply& reply, const ReceiverEndpoint& to) override;
    void sendDisplaySources(std::vector<std::vector<std::uint8_t>> pages, const ReceiverEndpoint& to) override;
    void setDisplayTarget(std::optional<tablet_mapping::MapRect> target) override;
    void setDisplayWindowCheck(WindowCheck check) override;
    void cableVideoKey(const ReceiverEndpoint& endpoint,
                       std::function<void(std::optional<platform::crypto::SymmetricKey>)> done) override;
    void videoStream(const ReceiverEndpoint& endpoint,
                     std::function<void(std::shared_ptr<platform::quic::Stream>)> done) override;
    platform::executor::Executor& streamQueue() override { return receiverQueue_; }

private:
    void onReceiver(std::function<void(morvit_receiver::TabletReceiver&)> work);

    std::weak_ptr<morvit_receiver::TabletReceiver> receiver_;
    platform::executor::Executor& receiverQueue_;
    platform::executor::Executor& controllerQueue_;
};

}  // namespace dirida_zurudidor
