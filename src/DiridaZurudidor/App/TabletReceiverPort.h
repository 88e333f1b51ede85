/*
 * Turns the model's plain calls into work for the receiver's queue. Most methods pack their
 * arguments into a closure and give it to later, which posts it with a weak pointer and runs it
 * only if the receiver still exists. suspend, stop and stopAndWait instead call the receiver
 * directly and hand it a callback; for the first two, main.post carries the answer back. receiver_
 * and queue_ are set without a lock, so attach belongs on the thread that makes the calls, ahead
 * of them.
 */
#pragma once

#include <memory>

#include "DiridaZurudidor/CompanionPorts.h"
#include "DiridaZurudidor/LeftRunning.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor_app {

// The model's receiver port over a tablet receiver that lives on its own
// queue: every call hops onto that queue and returns at once, and the answers
// of a suspension, a stop and a resume come back on main. Only stopAndWait
// waits there, bounded. The owner attaches the receiver once it is made;
// calls before that reach nothing.
class TabletReceiverPort : public dirida_zurudidor::ReceiverPort {
public:
    explicit TabletReceiverPort(platform::executor::Executor& main) : main_(main) {}

    // The queue is kept as a bare pointer and main as a reference, so both executors must outlive
    // the port's use of them.
    void attach(std::shared_ptr<morvit_receiver::TabletReceiver> receiver, platform::executor::Executor& queue) {
        receiver_ = std::move(receiver);
        queue_ = &queue;
    }

    using TabletReceiver = morvit_receiver::TabletReceiver;

    void setAllowListening(bool on) override {
        later([on](TabletReceiver& r) { r.setAllowListening(on); });
    }
    void setPostingAllowed(bool allowed) override {
        later([allowed](TabletReceiver& r) { r.setPostingAllowed(allowed); });
    }
    void setCatalog(std::optional<std::vector<std::uint8_t>> catalog) override {
        later([catalog = std::move(catalog)](TabletReceiver& r) { r.setCatalog(catalog); });
    }
    void setFrontApp(std::optional<std::string> bundleID) override {
        later([bundleID = std::move(bundleID)](TabletReceiver& r) { r.setFrontApp(bundleID); });
    }
    void start() override {
        later([](TabletReceiver& r) { r.start(); });
    }
    void setOwnerEnabled(bool enabled) override {
        later([enabled](TabletReceiver& r) { r.setOwnerEnabled(enabled); });
    }
    void setConfiguration(morvit_receiver::ReceiverConfiguration configuration) override {
        later([configuration = std::move(configuration)](TabletReceiver& r) { r.setConfiguration(configuration); });
    }
    void setInstalledPages(std::optional<link_framing::InstalledAppList> list) override {
        later([list = std::move(list)](TabletReceiver& r) { r.setInstalledPages(list); });
    }
    void displaysChanged() override {
        later([](TabletReceiver& r) { r.displaysChanged(); });
    }
    void sendAppList(const morvit_receiver::ReceiverPeer& peer) override {
        later([peer](TabletReceiver& r) { r.sendAppList(peer.endpoint); });
    }
    void sendAppIcon(const std::string& bundleID, std::vector<std::uint8_t> png,
                     const morvit_receiver::ReceiverPeer& peer) override {
        // bundleID and peer arrive as references and are captured as copies, because the closure
        // runs after this call has returned; png is moved, which spares a copy of the image.
        later([bundleID, png = std::move(png), peer](TabletReceiver& r) { r.sendAppIcon(bundleID, png, peer); });
    }
    void openPairing() override {
        later([](TabletReceiver& r) { r.openPairing(); });
    }
    void closePairing() override {
        later([](TabletReceiver& r) { r.closePairing(); });
    }
    void forgetTrusted(const std::string& fingerprintHex) override {
        later([fingerprintHex](TabletReceiver& r) { r.forgetTrusted(fingerprintHex); });
    }
    void forgetAllTrusted() override {
        later([](TabletReceiver& r) { r.forgetAllTrusted(); });
    }
    void retryKeychain() override {
        later([](TabletReceiver& r) { r.retryKeychain(); });
    }
    void renewPairingKey(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> answered) override {
        later([answered](TabletReceiver& r) { r.renewPairingKey(answered); });
    }
    void useFoundPairingKey() override {
        later([](TabletReceiver& r) { r.useFoundPairingKey(); });
    }
    void goOnWithoutLockedCopy() override {
        later([](TabletReceiver& r) { r.goOnWithoutLockedCopy(); });
    }
    void useKeyFoundElsewhere() override {
        later([](TabletReceiver& r) { r.useKeyFoundElsewhere(); });
    }
    void keepKeyInUse() override {
        later([](TabletReceiver& r) { r.keepKeyInUse(); });
    }
    void pairOverUsb(const std::string& fingerprintHex) override {
        later([fingerprintHex](TabletReceiver& r) { r.pairOverUsb(fingerprintHex); });
    }
    void declineCableOffer(const std::string& fingerprintHex) override {
        later([fingerprintHex](TabletReceiver& r) { r.declineCableOffer(fingerprintHex); });
    }
    void answerWifiAllow(const std::string& fingerprintHex, const std::string& code, bool allow) override {
        later([fingerprintHex, code, allow](TabletReceiver& r) { r.answerWifiAllow(fingerprintHex, code, allow); });
    }

    void sendDisplayReply(const display_core::DisplayReply& reply, const morvit_receiver::ReceiverEndpoint& to) override {
        later([reply, to](TabletReceiver& r) { r.sendDisplayReply(reply, to); });
    }
    // Returns an epoch at once and answers with one later; the caller hands an epoch back to
    // resume. Without a receiver both are 0.
    std::uint64_t suspend(std::optional<link_framing::MacAway::Reason> reason,
                          std::function<void(std::uint64_t epoch)> suspended) override {
        // A local reference lets the answer capture the executor and not this, so it can still be
        // posted if the port has gone by then.
        auto& main = main_;
        auto answer = [&main, suspended = std::move(suspended)](std::uint64_t epoch) {
            if (suspended) {
                main.post([suspended, epoch] { suspended(epoch); });
            }
        };
        if (!receiver_) {
            // Even here the answer goes through main.post, so suspended is queued as it is when a
            // receiver answers, not called from inside suspend.
            answer(0);
            return 0;
        }
        return receiver_->suspendThen(reason, std::move(answer));
    }
    void stop(std::function<void()> stopped) override {
        auto& main = main_;
        // As in suspend, an empty callback is skipped and a missing receiver still leads to an
        // answer, so a caller waiting for stopped is not left hanging.
        auto answer = [&main, stopped = std::move(stopped)] {
            if (stopped) {
                main.post(stopped);
            }
        };
        if (!receiver_) {
            answer();
            return;
        }
        receiver_->stopThen(std::move(answer));
    }
    bool stopAndWait(base::Duration bound) override {
        // With nothing attached there is nothing to stop, which counts as stopped.
        if (!receiver_) {
            return true;
        }
        // The receiver itself goes on the queue when its owner lets it go (~LiveReceiver).
        dirida_zurudidor::BoundedStop stopped;
        // done() is handed over without a detour through main: the caller may be main itself,
        // blocked in wait, and a posted answer would then not run before the bound.
        receiver_->stopThen(stopped.done());
        return stopped.wait(bound, "the receiver");
    }
    void resume(std::uint64_t epoch, std::function<void(bool)> done) override {
        auto& main = main_;
        // The receiver resumes on the queue, and its result goes to done on main. The call passes
        // through later, so done is called only if a receiver was attached and still lives.
        later([epoch, done = std::move(done), &main](TabletReceiver& r) {
            const bool running = r.resume(epoch);
            main.post([done, running] { done(running); });
        });
    }
    // The arrival log takes its own lock: read here, without a hop.
    std::vector<base::Instant> penArrivals(base::Instant since) override {
        // An empty list stands for no receiver as well as for no arrivals.
        return receiver_ ? receiver_->penArrivals().arrivals(since) : std::vector<base::Instant>{};
    }
    std::shared_ptr<morvit_diagnostics::PenTimingLog> penTimings() override {
        return std::shared_ptr<morvit_diagnostics::PenTimingLog>(receiver_, &receiver_->penTimings());
    }

protected:
    // Calls made before attach are dropped, not saved up. The weak pointer keeps queued work from
    // prolonging the receiver's life; lock() then holds it for the length of body.
    void later(std::function<void(TabletReceiver&)> body) {
        if (queue_ == nullptr) {
            return;
        }
        std::weak_ptr<TabletReceiver> weak = receiver_;
        queue_->post([weak, body = std::move(body)] {
            if (auto receiver = weak.lock()) {
                body(*receiver);
            }
        });
    }

    platform::executor::Executor& main_;
    platform::executor::Executor* queue_ = nullptr;
    std::shared_ptr<TabletReceiver> receiver_;
};

}  // namespace dirida_zurudidor_app
