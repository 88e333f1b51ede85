/*
 * Accepts QUIC connections through an Endpoint, which owns the socket and does the packet work.
 * start() gives the endpoint its settings, credentials and a callback, then begins reading; new
 * groups come back through that callback to groupHandler_. State changes go through report(),
 * which runs the handler synchronously, so a handler must be set before start() to see its
 * outcome. start() works only from the setup state, so a cancelled or failed listener cannot be
 * started again.
 */
#include "Platform/Quic/NgtcpInternal.h"

namespace platform::quic::ngtcp {

ListenerImpl::~ListenerImpl() {
    if (endpoint_) {
        endpoint_->stopAccepting(this);
    }
}

void ListenerImpl::start() {
    if (state_ != ListenerState::setup) {
        return;
    }
    // The callback holds a weak reference, so the endpoint's copy of it does not keep this
    // listener alive. A group that arrives once the listener is gone, or with no handler set, is
    // cancelled.
    std::weak_ptr<ListenerImpl> weak = weak_from_this();
    endpoint_->serve(Endpoint::Service{config_.quic, config_.tls.verify, credentials_, config_.maxConnections,
                                       config_.handshakeTimeout,
                                       [weak](std::shared_ptr<ConnectionGroup> group) {
                                           auto listener = weak.lock();
                                           if (listener && listener->groupHandler_) {
                                               listener->groupHandler_(std::move(group));
                                           } else {
                                               group->cancel();
                                           }
                                       }},
                     this);
    if (!endpoint_->startReading()) {
        report(ListenerState::failed, QuicError{"the socket cannot be watched"});
        return;
    }
    report(ListenerState::ready, std::nullopt);
}

void ListenerImpl::cancel() {
    if (state_ == ListenerState::cancelled) {
        return;
    }
    endpoint_->stopAccepting(this);
    report(ListenerState::cancelled, std::nullopt);
}

std::size_t ListenerImpl::feed(std::span<const std::uint8_t> packet) {
    const auto remote = SocketAddress::numeric("127.0.0.1", 9);
    endpoint_->dispatch(packet, endpoint_->localAddress(), *remote);
    return endpoint_->openConnections();
}

std::optional<std::uint16_t> ListenerImpl::port() const {
    const std::uint16_t bound = endpoint_->localAddress().port();
    return bound == 0 ? std::nullopt : std::optional<std::uint16_t>(bound);
}

void ListenerImpl::report(ListenerState state, std::optional<QuicError> error) {
    state_ = state;
    if (stateHandler_) {
        // The copy keeps the callable alive while it runs, even if it replaces stateHandler_
        // itself.
        auto handler = stateHandler_;
        handler(state, std::move(error));
    }
}

std::expected<std::shared_ptr<Listener>, QuicError> makeListenerOn(std::shared_ptr<Endpoint> endpoint,
                                                                   ListenerConfig config) {
    auto credentials = makeCredentials(config.tls);
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    return std::make_shared<ListenerImpl>(std::move(endpoint), std::move(config), std::move(*credentials));
}

}  // namespace platform::quic::ngtcp
