/*
 * Carries the display controller's requests over to the receiver's executor and its answers back.
 * The requests pack their arguments into a closure, and onReceiver() posts it to the receiver
 * queue, where it runs only if the receiver can still be locked. The two questions then post their
 * result on to the controller queue, so done is called from there.
 */
#include "DiridaZurudidor/DisplayReceiverLink.h"

namespace dirida_zurudidor {

void TabletReceiverLink::onReceiver(std::function<void(morvit_receiver::TabletReceiver&)> work) {
    // The lock is taken when the work runs, not when it is posted, and a receiver found then stays
    // alive until the work returns.
    receiverQueue_.post([weak = receiver_, work = std::move(work)] {
        if (auto receiver = weak.lock()) {
            work(*receiver);
        }
    });
}

void TabletReceiverLink::sendDisplayReply(const display_core::DisplayReply& reply, const ReceiverEndpoint& to) {
    onReceiver([reply, to](auto& receiver) { receiver.sendDisplayReply(reply, to); });
}

void TabletReceiverLink::sendDisplaySources(std::vector<std::vector<std::uint8_t>> pages,
                                            const ReceiverEndpoint& to) {
    onReceiver([pages = std::move(pages), to](auto& receiver) {
        // The closure is not mutable, so pages is const here and each Bytes is built from a const
        // page.
        std::vector<morvit_link::Bytes> encoded(pages.begin(), pages.end());
        receiver.sendDisplaySources(encoded, to);
    });
}

void TabletReceiverLink::setDisplayTarget(std::optional<tablet_mapping::MapRect> target) {
    onReceiver([target](auto& receiver) { receiver.setDisplayTarget(target); });
}

void TabletReceiverLink::setDisplayWindowCheck(WindowCheck check) {
    onReceiver([check = std::move(check)](auto& receiver) { receiver.setDisplayWindowCheck(check); });
}

void TabletReceiverLink::cableVideoKey(const ReceiverEndpoint& endpoint,
                                       std::function<void(std::optional<platform::crypto::SymmetricKey>)> done) {
    onReceiver([this, endpoint, done = std::move(done)](auto& receiver) {
        // The capture reads the key here, on the receiver's queue, before the post; only the
        // result crosses over.
        controllerQueue_.post([done, key = receiver.cableVideoKey(endpoint)] { done(key); });
    });
}

void TabletReceiverLink::videoStream(const ReceiverEndpoint& endpoint,
                                     std::function<void(std::shared_ptr<platform::quic::Stream>)> done) {
    onReceiver([this, endpoint, done = std::move(done)](auto& receiver) {
        controllerQueue_.post([done, stream = receiver.videoStream(endpoint)] { done(stream); });
    });
}

}  // namespace dirida_zurudidor
