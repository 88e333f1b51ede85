/*
 * Runs the desktop end of a tablet link: it feeds Wi-Fi and USB peers into one core object that
 * drives the platform's input sink, and reports events and a status snapshot to one handler. State
 * belongs to a single executor, and the stop and suspend calls hop onto it when made from another
 * thread. Core changes that end held input return a release, which handleRelease turns into log
 * lines, counters and a delayed check that nothing stayed down. Starting may pause for the keyring
 * and go on in finishStart; shutting down releases input first and closes the transports after.
 * Two timers run while work() shows a need for them, and publishStatus wakes them before it
 * rebuilds the snapshot.
 */
#include "MorvitReceiver/TabletReceiver.h"

#include "Platform/KeyStore/MemoryListNotes.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <utility>

#include "DuroroDavedCore/SpikeReceiverLimits.h"
#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/AppIcon.h"
#include "LinkFraming/FrontApp.h"
#include "TabletProtocol/ChordText.h"

namespace morvit_receiver {

using duroro_daved_core::HeldInput;
using morvit_link::Bytes;

// A slot for one status, not a queue: a newer status overwrites one that was not taken yet. After
// put(A) and put(B), take() gives B and the next take() gives nothing.
void LatestStatus::put(const ReceiverStatus& status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::optional<ReceiverStatus> LatestStatus::take() {
    std::lock_guard lock(mutex_);
    // Reading and emptying happen under one lock, so two readers cannot both get the same status.
    return std::exchange(status_, std::nullopt);
}

// The displays are read before anything is built, because the core needs a geometry in its
// constructor. A failed read comes back as the error text and no receiver exists. The result has
// to be owned by a shared_ptr, since later(), the timers and the stop calls rely on
// weak_from_this().
std::expected<std::shared_ptr<TabletReceiver>, std::string> TabletReceiver::make(
    ReceiverConfiguration configuration, ReceiverPlatform platform, PermissionCheck permissionCheck,
    SessionCheck sessionCheck, EventHandler onEvent) {
    auto geometry = platform.displays.read();
    if (!geometry) {
        return std::unexpected(geometry.error());
    }
    return std::shared_ptr<TabletReceiver>(
        new TabletReceiver(std::move(configuration), std::move(platform), std::move(permissionCheck),
                           std::move(sessionCheck), std::move(onEvent), *geometry));
}

// executor_ is taken from the parameter before platform is moved away, and core_ and keeper_ read
// the already moved-in platform_ and configuration_. Members are initialised in the order the
// class declares them, so reordering those declarations can break this. Input stays off until
// start() has looked at the permission.
TabletReceiver::TabletReceiver(ReceiverConfiguration configuration, ReceiverPlatform platform,
                               PermissionCheck permissionCheck, SessionCheck sessionCheck,
                               EventHandler onEvent, DisplayGeometry geometry)
    : executor_(platform.executor),
      platform_(std::move(platform)),
      onEvent_(std::move(onEvent)),
      configuration_(std::move(configuration)),
      permissionCheck_(std::move(permissionCheck)),
      sessionCheck_(std::move(sessionCheck)),
      core_(platform_.sink, duroro_daved_core::SpikeReceiverLimits{}, geometry.main.x, geometry.main.y,
            geometry.main.width, geometry.main.height, configuration_.allowedApps),
      keeper_(platform_.fallbackKeyStore != nullptr, platform_.keyringExpected,
              platform_.keyringExpected && platform_.elsewhereKeyStore != nullptr) {
    (void)core_.setDisplays(geometry.main.x, geometry.main.y, geometry.main.width, geometry.main.height,
                            geometry.all);
    core_.setAllowedShortcuts(configuration_.allowedShortcuts);
    core_.setAllowedChords(configuration_.allowedChords);
    (void)core_.setInputEnabled(false);
    // With no notes from the platform an own object is put in, so listNotes is not null once
    // construction ends.
    if (!platform_.listNotes) {
        platform_.listNotes = std::make_shared<platform::keystore::MemoryListNotes>();
    }
}

// Calls core_.stop() directly instead of releaseAll(): that would send events to the handler from
// a dying object and could schedule a held check whose weak pointer can no longer be locked.
TabletReceiver::~TabletReceiver() {
    // Nothing may stay held once the receiver is gone; the owner normally stopped it already.
    (void)core_.stop();
    if (pathMonitor_) {
        pathMonitor_->stop();
    }
    if (server_) {
        server_->stop(false);
    }
    if (usb_) {
        usb_->stop();
    }
}

// The state here has no lock of its own, so running on the wrong thread would be a data race.
// Unlike an assert, this check also ends the process in builds with NDEBUG.
void TabletReceiver::checkQueue() const {
    if (!executor_.isCurrent()) {
        std::abort();
    }
}

// The handler runs inside the call that emits, before the emitting method goes on, so it may see
// state halfway through a change. Without a handler the event is dropped.
void TabletReceiver::emit(ReceiverEvent event) {
    if (onEvent_) {
        onEvent_(event);
    }
}

void TabletReceiver::log(ReceiverLogLevel level, std::string text, bool mayName) {
    emit(ReceiverEvent::log(level, std::move(text), mayName));
}

void TabletReceiver::diagnostic(ReceiverDiagnostic value) {
    emit(ReceiverEvent::diagnostic(std::move(value)));
}

// The task holds a weak pointer, so a pending delay does not keep the receiver alive and does
// nothing once it is gone.
platform::executor::TaskHandle TabletReceiver::later(base::Duration delay,
                                                     std::function<void(TabletReceiver&)> body) {
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    return executor_.postAt(now() + delay, [weak, body = std::move(body)] {
        if (auto self = weak.lock()) {
            self->checkQueue();
            body(*self);
            // The body may have created work for a sleeping timer, so the timers are looked at
            // again after it.
            self->wakeSteps();
        }
    });
}

// Lifecycle.

void TabletReceiver::start() {
    // A suspended receiver cannot be started from here. resume() lifts the gate first and then
    // calls start().
    if (running_ || gate_.suspended()) {
        return;
    }
    running_ = true;
    diagnostic(ReceiverDiagnostic::started());
    // Without a permission callback, posting counts as allowed.
    const bool permitted = permissionCheck_ ? permissionCheck_() : true;
    if (permitted != postingAllowed_) {
        postingAllowed_ = permitted;
    }
    // Input follows the permission and the owner's pause from the first start on.
    inputChanged(ReceiverDiagnostic::InputReason::notPermitted);
    core_.setNaturalScrolling(naturalScrolling());
    // The keys are asked for off this queue, and may take as long as the
    // keyring takes to answer (or to time out): the routes that need them
    // wait, and the windows say so.
    if (!platform_.keyStore && !identity_) {
        // This does not end the start: without a key store the branch below is skipped and
        // finishStart() still runs, with the problem shown in the status.
        status_.trustProblem = "Link identity unavailable (no key store).";
        log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
    }
    // When a route is wanted, start() returns after asking for the keys, with running_ true and
    // started_ still false, and the rest waits for finishStart(). When both routes are off nothing
    // depends on the keys, so they are asked for and the start finishes at once.
    if (keysToOpen() && platform_.keyStore) {
        if (configuration_.wifi || configuration_.usb) {
            status_.startWait = ReceiverStatus::StartWait::keyring;
            if (configuration_.wifi) {
                status_.wifi = ReceiverStatus::Transport::starting();
            }
            if (configuration_.usb) {
                status_.usb = ReceiverStatus::Transport::starting();
            }
            // Published before the keys are asked for, so the handler learns of the wait while it
            // lasts.
            publishStatus();
            startLooking_ = true;
            runKeys(keeper_.start(now()));
            return;
        }
        runKeys(keeper_.start(now()));
    }
    finishStart();
}

void TabletReceiver::finishStart() {
    // The receiver may have been stopped or suspended while the keyring was still answering. Going
    // on would open transports on a stopped receiver.
    if (!running_) {
        return;
    }
    started_ = true;
    pairingAtStart();
    // A keyring that answered late is asked again: Wi-Fi waits for it.
    const bool keyringLate = keeper_.view().waitingForKeyring && !identity_;
    if (!configuration_.wifi) {
        stopWifi();
    } else if (!keyringLate) {
        startWifi();
    }
    if (configuration_.usb) {
        startUsb();
    } else {
        stopUsb();
    }
    startPathMonitor();
    // While the keyring is late the wait stays in the status, so it still explains why Wi-Fi is
    // not up. USB was started above without waiting.
    if (!keyringLate) {
        status_.startWait.reset();
    }
    publishStatus();
    wakeSteps();
}

void TabletReceiver::releaseAll() {
    dropPlayout(std::nullopt);
    const Release release = core_.stop();
    // The reason is passed only while running. Releasing an already stopped receiver still reports
    // failures, but does not log the line about the pen being lifted.
    handleRelease(release, running_ ? std::optional<std::string>("receiver stopped") : std::nullopt);
    (void)core_.takeTypingInterruption();
}

// Closes the links and timers but does not release input, so releaseAll() has to come first. A
// second call does no harm to the event stream: the stopped diagnostic is sent only if the
// receiver was running.
void TabletReceiver::stopTransports() {
    if (running_) {
        diagnostic(ReceiverDiagnostic::stopped());
    }
    // Cleared before publishStatus() at the end. That call goes through wakeSteps(), which would
    // otherwise start again the timers cancelled below.
    running_ = false;
    started_ = false;
    if (pathMonitor_) {
        pathMonitor_->stop();
        pathMonitor_.reset();
    }
    pathTracker_.reset();
    stopWifi();
    stopUsb();
    fastTimer_.cancel();
    slowTimer_.cancel();
    playoutTimer_.cancel();
    playoutTimerAt_.reset();
    timing_.clearLoss();
    publishStatus();
}

// Input is released while the links are still up, then the links close. The order matters because
// closing a link first would leave a key or button down for longer.
void TabletReceiver::stop() {
    releaseAll();
    stopTransports();
    if (trust_) {
        // An iPad told it is paired stays paired at the next start, though
        // the note that says so waited behind a keyring call that the end
        // leaves running: the note is a file beside the keys, written now.
        trust_->keepNote();
        // Where the note cannot be written (a full disk), the list keeps what
        // it could not: stored on the keyring's queue, which the end waits
        // for, though the receiver is gone by then.
        keyring().post([trust = trust_] { (void)trust->flush(); });
    }
}

// On the executor the stop and the callback both run before this returns; from another thread they
// are queued. The callback runs even if the receiver was destroyed in the meantime, so a caller
// waiting for it is not left hanging.
void TabletReceiver::stopThen(std::function<void()> stopped) {
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    auto body = [weak, stopped = std::move(stopped)] {
        if (auto self = weak.lock()) {
            self->checkQueue();
            self->stop();
        }
        if (stopped) {
            stopped();
        }
    };
    if (executor_.isCurrent()) {
        body();
    } else {
        executor_.post(std::move(body));
    }
}

namespace {

// Set once by the receiver's executor, waited for by another thread. Shared,
// so that a waiter that gave up leaves nothing behind for the executor to touch.
class Finished {
public:
    // The lock is let go before notifying, so the woken thread does not run straight into a mutex
    // that is still held.
    void set() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }
    // The predicate covers a set() that came before the wait and wakeups without cause. The result
    // is false if the bound passes first.
    bool waitFor(base::Duration bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::nanoseconds(bound.count()), [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

}  // namespace

// True means the stop has run. False is possible only with a bound, and means it had not finished
// in time; the queued stop stays queued and still runs later.
bool TabletReceiver::stopAndWait(std::optional<base::Duration> bound) {
    // Waiting here for the executor would be the executor waiting for itself, so the stop runs
    // inline.
    if (executor_.isCurrent()) {
        stop();
        return true;
    }
    if (!bound) {
        executor_.invokeSync([this] {
            checkQueue();
            stop();
        });
        return true;
    }
    auto finished = std::make_shared<Finished>();
    stopThen([finished] { finished->set(); });
    return finished->waitFor(*bound);
}

std::uint64_t TabletReceiver::suspendThen(std::optional<link_framing::MacAway::Reason> reason,
                                          std::function<void(std::uint64_t epoch)> suspended) {
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    // The lock covers both taking the number and posting the body. Without it two threads could
    // take 4 and 5 but queue 5 ahead of 4, and the gate's count would no longer match the order of
    // the requests.
    std::unique_lock lock(suspensionsMutex_);
    // fetch_add returns the old count, hence the added one: with 2 suspensions asked so far, this
    // call gets epoch 3. The caller hands that number to resume().
    const std::uint64_t epoch = suspensionsAsked_.fetch_add(1, std::memory_order_acq_rel) + 1;
    auto body = [weak, reason, epoch, suspended = std::move(suspended)] {
        if (auto self = weak.lock()) {
            self->checkQueue();
            (void)self->gate_.suspend();
            // The order is fixed: the gate closes first so that start() is refused, input is
            // released next, the goodbye goes out while the links can still carry it, and only
            // then do the transports close.
            self->releaseAll();
            if (reason && self->running_) {
                self->sayGoodbye(*reason);
            }
            self->stopTransports();
        }
        if (suspended) {
            suspended(epoch);
        }
    };
    if (executor_.isCurrent()) {
        // The body runs inline here and ends in the caller's callback. If that callback asks for
        // another suspension, it must not find this lock still held.
        lock.unlock();
        body();
    } else {
        executor_.post(std::move(body));
    }
    return epoch;
}

// Blocks until the suspension has taken effect. On the executor suspendThen() already ran it
// inline, so there is nothing to wait for.
std::uint64_t TabletReceiver::suspend(std::optional<link_framing::MacAway::Reason> reason) {
    const std::uint64_t epoch = suspendThen(reason, {});
    if (!executor_.isCurrent()) {
        // Queued behind the suspension: returns once it ran.
        executor_.invokeSync([] {});
    }
    return epoch;
}

namespace {

std::string_view awayReasonName(link_framing::MacAway::Reason reason) {
    switch (reason) {
        case link_framing::MacAway::Reason::locked:
            return "locked";
        case link_framing::MacAway::Reason::asleep:
            return "asleep";
        case link_framing::MacAway::Reason::switchedAway:
            return "switchedAway";
    }
    // Reached only for a value outside the named ones; the switch has no default, so a compiler
    // can warn when a new reason is added.
    return "locked";
}

}  // namespace

void TabletReceiver::sayGoodbye(link_framing::MacAway::Reason reason) {
    const Bytes payload = link_framing::MacAway{reason}.encode();
    // Read after releaseAll() has stopped the core, so the core has to keep these targets through
    // a stop.
    const auto targets = core_.awayNoticeTargets();
    if (targets.empty()) {
        awayNoticeQueued_ = false;
        return;
    }
    for (const ReceiverEndpoint& endpoint : targets) {
        if (const auto* peer = endpoint.wifiPeer()) {
            if (server_) {
                (void)server_->sendCommand(payload, *peer);
            }
        } else if (const auto* link = endpoint.usbLink()) {
            (void)sendToCable({payload}, *link);
        }
    }
    // Means the notice was handed to the links, not that it arrived: the results of the sends
    // above are ignored, and a Wi-Fi target is skipped when there is no server.
    awayNoticeQueued_ = true;
    const std::string who = targets.size() == 1 ? "the iPad" : std::to_string(targets.size()) + " links";
    info("Told " + who + " why the link closes (" + std::string(awayReasonName(reason)) + ").");
}

bool TabletReceiver::resume(std::uint64_t epoch) {
    // Only the newest suspension can be lifted. If 5 suspensions were asked for but the gate has
    // carried out 4, then 5 differs from 4 and the receiver stays suspended, so a late resume
    // cannot undo a suspension still in the queue.
    if (suspensionsAsked_.load(std::memory_order_acquire) != gate_.epoch() || !gate_.resume(epoch)) {
        return false;
    }
    // The displays may have changed during the suspension, so they are read before input starts
    // again. If the read fails, the last known geometry stays in use.
    if (auto geometry = platform_.displays.read()) {
        applyDisplays(*geometry, true);
        publishStatus();
    }
    start();
    return running_;
}

// A new geometry can make the core let go of held input. With handle false that release is ignored
// and its failures go unreported.
void TabletReceiver::applyDisplays(const DisplayGeometry& geometry, bool handle) {
    auto release = core_.setDisplays(geometry.main.x, geometry.main.y, geometry.main.width,
                                     geometry.main.height, geometry.all);
    if (handle) {
        handleRelease(release, "display changed");
    }
}

// Input enablement, configuration and the application catalogue.

void TabletReceiver::setConfiguration(ReceiverConfiguration configuration) {
    // The new configuration is in place before the comparisons, so everything called below already
    // reads the new values, while old serves only to find what changed.
    const ReceiverConfiguration old = std::exchange(configuration_, std::move(configuration));
    if (old.allowedApps != configuration_.allowedApps) {
        core_.setAllowedApps(configuration_.allowedApps);
    }
    if (old.allowedShortcuts != configuration_.allowedShortcuts) {
        core_.setAllowedShortcuts(configuration_.allowedShortcuts);
    }
    if (old.allowedChords != configuration_.allowedChords) {
        core_.setAllowedChords(configuration_.allowedChords);
    }
    // A running server keeps the old name, so Wi-Fi is closed here and switchRoutes() opens it
    // again under the new one. The same pattern serves the USB product setting below. On a
    // receiver that is not running, the route simply stays closed until the next start.
    if (old.serviceName != configuration_.serviceName && server_) {
        stopWifi();
    }
    if (old.usbAnyProduct != configuration_.usbAnyProduct) {
        stopUsb();
    }
    if (running_) {
        switchRoutes();
    }
    publishStatus();
}

// Runs on each configuration change while running, whether or not a route changed, so startWifi()
// and startUsb() have to accept a route that is already up.
void TabletReceiver::switchRoutes() {
    if (configuration_.wifi) {
        startWifi();
    } else {
        stopWifi();
    }
    if (configuration_.usb) {
        startUsb();
    } else {
        stopUsb();
    }
}

void TabletReceiver::setOwnerEnabled(bool enabled) {
    ownerEnabled_ = enabled;
    inputChanged(ReceiverDiagnostic::InputReason::paused);
}

void TabletReceiver::setPostingAllowed(bool allowed) {
    postingAllowed_ = allowed;
    inputChanged(ReceiverDiagnostic::InputReason::notPermitted);
}

// Input is on only when the owner and the permission both allow it, and the core holds the current
// answer. If the result is unchanged nothing is reported: pausing while the permission is missing
// sends no event, because input was already off.
void TabletReceiver::inputChanged(ReceiverDiagnostic::InputReason cause) {
    using Reason = ReceiverDiagnostic::InputReason;
    const bool enabled = ownerEnabled_ && postingAllowed_;
    if (enabled == core_.inputEnabled()) {
        return;
    }
    auto release = core_.setInputEnabled(enabled);
    // A missing permission outranks the cause passed in, since resuming by the owner alone would
    // not bring input back.
    const Reason reason = postingAllowed_ ? cause : Reason::notPermitted;
    const auto text = [](Reason r) -> std::string {
        switch (r) {
            case Reason::paused:
                return "paused by the owner";
            case Reason::notPermitted:
                return "Accessibility is off";
            case Reason::resumed:
                return "resumed";
        }
        return "resumed";
    };
    handleRelease(release, text(reason));
    reportTypingInterruption();
    diagnostic(ReceiverDiagnostic::input(enabled, enabled ? Reason::resumed : reason));
    info(enabled ? std::string("Input resumed.") : "Input off (" + text(reason) + ").");
    publishStatus();
}

bool TabletReceiver::naturalScrolling() {
    return platform_.scrolling.naturalScrolling();
}

void TabletReceiver::displaysChanged() {
    // A failed read keeps the previous geometry rather than leaving the core without displays.
    auto geometry = platform_.displays.read();
    if (!geometry) {
        return;
    }
    applyDisplays(*geometry, true);
    publishStatus();
}

void TabletReceiver::setCatalog(std::optional<Bytes> catalog) {
    constexpr std::size_t longest = 199'746;
    // The size is tested before decoding, so an oversized catalogue is not parsed at all; exactly
    // 199746 bytes still passes. A catalogue that fails either test also removes the earlier one
    // and sets the revision to 0, just as passing none does.
    if (catalog && catalog->size() <= longest && link_framing::AppCatalog::decode(*catalog)) {
        std::uint32_t revision = link_framing::AppCatalog::revision(*catalog);
        // Stored before the loop, because sendCatalog() reads catalog_ and not the argument. The
        // core picks the endpoints that need the new revision.
        catalog_ = std::move(catalog);
        for (const ReceiverEndpoint& endpoint : core_.setCatalogRevision(revision, now())) {
            sendCatalog(endpoint);
        }
        return;
    }
    catalog_.reset();
    (void)core_.setCatalogRevision(0, now());
}

void TabletReceiver::setInstalledPages(const std::optional<link_framing::InstalledAppList>& list) {
    if (list) {
        installedPages_ = list->encodePages();
    } else {
        installedPages_.reset();
    }
}

void TabletReceiver::sendAppIcon(const std::string& bundleID, const Bytes& png, const ReceiverPeer& peer) {
    auto chunks = link_framing::AppIcon::chunkFrames(bundleID, png);
    if (chunks.empty()) {
        return;
    }
    sendPickerRecords(chunks, peer.endpoint);
}

void TabletReceiver::setFrontApp(std::optional<std::string> bundleID) {
    // The core holds an invalid identifier as none.
    for (const ReceiverEndpoint& endpoint : core_.setFrontApp(bundleID, now())) {
        // Encodes what the core now holds, not the argument, because the two differ when the
        // identifier was invalid.
        sendTo(endpoint, core_.frontApp().encode());
    }
}

void TabletReceiver::sendAppList(const ReceiverEndpoint& endpoint) {
    // The core decides whether this endpoint may have the list now. setCatalog() goes straight to
    // sendCatalog() instead, as the core itself named those endpoints.
    if (core_.mayReceiveCatalog(endpoint, now())) {
        sendCatalog(endpoint);
    }
}

void TabletReceiver::sendCatalog(const ReceiverEndpoint& endpoint) {
    if (!catalog_) {
        return;
    }
    const auto chunks = link_framing::AppCatalog::chunkFrames(*catalog_, 240);
    const std::string size = std::to_string(catalog_->size());
    if (const auto* link = endpoint.usbLink()) {
        if (sendToCable(chunks, *link)) {
            info("Sent the app list (" + size + " bytes) over USB.");
        } else {
            log(ReceiverLogLevel::warning, "Could not queue the app list for " + link->description() + ".");
        }
        return;
    }
    // An endpoint without a USB link is a Wi-Fi one, which is what makes this dereference valid.
    // The peer is copied because it is needed again for the warning.
    const auto peer = *endpoint.wifiPeer();
    if (server_ && server_->sendBulk(chunks, peer, true)) {
        info("Sent the app list (" + size + " bytes, " + std::to_string(chunks.size()) +
             " records) over Wi-Fi.");
    } else {
        log(ReceiverLogLevel::warning, "Could not queue the app list for " + peer.description() + ".");
    }
}

void TabletReceiver::sendPickerRecords(const std::vector<Bytes>& records, const ReceiverEndpoint& endpoint) {
    // Stays false for a Wi-Fi endpoint when no server exists, so that case ends in the same
    // warning as a refused send.
    bool accepted = false;
    if (const auto* link = endpoint.usbLink()) {
        accepted = sendToCable(records, *link);
    } else if (server_) {
        accepted = server_->sendBulk(records, *endpoint.wifiPeer(), false);
    }
    if (!accepted) {
        log(ReceiverLogLevel::warning, "Could not queue " + std::to_string(records.size()) +
                                           " picker records for " + peerName(endpoint) + ".");
    }
}

void TabletReceiver::sendTo(const ReceiverEndpoint& endpoint, const Bytes& payload) {
    if (const auto* link = endpoint.usbLink()) {
        (void)sendToCable({payload}, *link);
    } else if (server_) {
        (void)server_->sendCommand(payload, *endpoint.wifiPeer());
    }
}

// Release handling and output attention.

void TabletReceiver::handleRelease(const std::optional<Release>& release, std::optional<std::string> reason) {
    if (!release) {
        return;
    }
    // Failures of pen or button actions and failures of keys are merged into one list, so both are
    // counted, logged and reported alike. Two failed actions and one failed key add 3 to
    // releaseFailures_, and lastOutputError_ ends up naming the key.
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& failure : release->failures) {
        failures.emplace_back(std::string(duroro_daved_core::rawValue(failure.action)), failure.reason);
    }
    for (const auto& failure : release->keys.failures) {
        failures.emplace_back(std::string(failure.input.name()), failure.reason);
    }
    for (const auto& [name, why] : failures) {
        ++releaseFailures_;
        lastOutputError_ = ReceiverStatus::releaseError(name);
        log(ReceiverLogLevel::error,
            "RELEASE FAILED: " + name + " (" + why + "). Click the physical mouse or trackpad once.");
        diagnostic(ReceiverDiagnostic::releaseFailed(name));
    }
    if (!failures.empty()) {
        // Noted once per release, however many parts of it failed.
        attention_.noteFailure(now());
    }
    // A release that was posted without error may still not have taken effect, so what was let go
    // is watched and compared with the system's own state a little later.
    const HeldInput released = release->releasedInput();
    if (!released.isEmpty()) {
        attention_.watch(released);
        scheduleHeldCheck();
    }
    // A release that posted no events changed nothing outside, so it gets no log line.
    if (reason && release->eventCount() >= 1) {
        info(*reason + ": pen lifted and out of proximity.");
    }
}

// For input that could not be posted in normal use. It raises the same attention as a failed
// release but leaves releaseFailures_ alone.
void TabletReceiver::noteOutputFailure(const std::string& name) {
    lastOutputError_ = ReceiverStatus::postingError(name);
    attention_.noteFailure(now());
    log(ReceiverLogLevel::error, "Posting " + name + " failed.");
    diagnostic(ReceiverDiagnostic::postFailed(name));
}

void TabletReceiver::scheduleHeldCheck() {
    // One check serves all releases made while it is pending; attention_ gathers what to watch.
    // The flag is cleared before checkHeld() runs, so a later release can schedule a new check.
    if (heldCheckScheduled_) {
        return;
    }
    heldCheckScheduled_ = true;
    heldCheckTask_ = later(heldCheckDelay, [](TabletReceiver& self) {
        self.heldCheckScheduled_ = false;
        self.checkHeld();
    });
}

void TabletReceiver::checkHeld() {
    using duroro_daved_core::OutputAttention;
    // A copy, not a reference: observe() below changes the attention, and the two states have to
    // be compared.
    const auto before = attention_.attention();
    // Saves asking the system for its held input when nothing is watched and no warning is
    // showing.
    if (attention_.watching().isEmpty() && !before) {
        return;
    }
    const HeldInput system = platform_.held.current();
    // What this receiver itself holds again since the release is not stuck.
    HeldInput own = core_.keysMayBeHeld();
    own.primaryButton = core_.pen().ownership().buttonMayBeDown;
    attention_.observe(system, own, now());
    const auto& after = attention_.attention();
    if (!after) {
        if (!before) {
            return;
        }
        // Sent only when a warning was showing and has now ended, so a release that went well is
        // silent.
        diagnostic(ReceiverDiagnostic::nothingHeld());
        publishStatus();
        return;
    }
    // The failure was already logged and reported where it was noted, so only the status is
    // refreshed, and only on the change into this state.
    if (std::holds_alternative<OutputAttention::OutputFailed>(after->value())) {
        if (before && std::holds_alternative<OutputAttention::OutputFailed>(before->value())) {
            return;
        }
        publishStatus();
        return;
    }
    const auto& held = std::get<OutputAttention::StillHeld>(after->value()).input;
    // The same held input is reported once, not at each slow tick. If the set changes, say from
    // two keys to one, it is reported again.
    if (before && before == after) {
        return;
    }
    log(ReceiverLogLevel::error, "Still held after release. Click the physical mouse or trackpad once.");
    diagnostic(ReceiverDiagnostic::stillHeld(
        held.primaryButton || held.secondaryButton,
        static_cast<std::int64_t>(duroro_daved_core::modifierKeys(held.modifiers).size())));
    publishStatus();
}

auto TabletReceiver::dropEndpoint(const ReceiverEndpoint& endpoint) -> std::optional<Release> {
    // Has to be read before the removal, after which the arbiter no longer knows this endpoint as
    // active.
    const bool wasController = core_.arbiter().active() == endpoint;
    auto release = core_.removeEndpoint(endpoint);
    // Counts as a loss only if the controller left and no other endpoint took its place; a
    // handover to a second link is not an interruption.
    if (wasController && !core_.arbiter().active()) {
        timing_.noteLoss(now());
    }
    return release;
}

// Timers and status.

ReceiverWork TabletReceiver::work() const {
    using duroro_daved_core::PenPhase;
    const base::Instant at = now();
    // Collects the reasons for the timers to run. State that needs a tick but is missing here
    // would let the timers go to sleep with that work undone, so new timed state has to be added
    // to one of these fields.
    ReceiverWork work;
    work.running = running_;
    work.linkOpenOrConnecting = !wifiPeers_.empty() || (server_ && !server_->peerIDs().empty()) ||
                                cables_.count() > 0 || !usbDevices_.empty();
    work.endpointsTracked = !core_.arbiter().entries().empty() || core_.arbiter().active().has_value();
    // Looks at the core, pen, keys, scroll and typing separately, because any one of them can be
    // active while the others are idle.
    work.inputHeld = core_.holdsSomething() || core_.pen().mayHoldSomething() ||
                     core_.pen().translator().phase != PenPhase::outOfProximity ||
                     !core_.keysMayBeHeld().isEmpty() || core_.pen().ownership().buttonMayBeDown ||
                     core_.scroll().isActive() || core_.typingOwner().has_value() ||
                     core_.keysOwner().has_value();
    work.releaseWatched = !attention_.watching().isEmpty() || attention_.attention().has_value();
    bool pairing = cables_.pendingOffer(at).has_value();
    if (trust_) {
        const auto availability = trust_->pairingAvailability(at);
        pairing = pairing ||
                  !std::holds_alternative<morvit_link::PairingAvailability::NoOffer>(availability.value()) ||
                  trust_->pendingAllow(at).has_value() || trust_->hasLiveAllowIntent(at);
    }
    work.pairingPending = pairing;
    work.linkStateDue = qualityController_.has_value() || peerToPeerPolicy_.nextDeadline().has_value() ||
                        qualityTracker_.reading().has_value();
    work.delayedStepPending = pendingSteps() > 0 || heldCheckScheduled_ || typingScheduled_ ||
                              scrollScheduled_ || playoutTimer_.isActive() || playoutTimerAt_.has_value();
    return work;
}

// Starts whichever timer is needed and not yet running. Each timer calls work() after its own step
// and cancels itself when nothing needs it, so an idle receiver has no periodic wakeups. Code that
// creates work therefore has to reach this method, directly or through publishStatus().
void TabletReceiver::wakeSteps() {
    if (!running_ || (fastTimer_.isActive() && slowTimer_.isActive())) {
        return;
    }
    const ReceiverWork due = work();
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    if (!fastTimer_.isActive() && needsFastStep(due)) {
        fastTimer_ = executor_.every(fastTick, [weak] {
            if (auto self = weak.lock()) {
                self->checkQueue();
                self->tick();
                if (!needsFastStep(self->work())) {
                    self->fastTimer_.cancel();
                }
            }
        });
    }
    if (!slowTimer_.isActive() && needsSlowStep(due)) {
        slowTimer_ = executor_.every(slowTick, [weak] {
            if (auto self = weak.lock()) {
                self->checkQueue();
                self->tickSlow();
                if (!needsSlowStep(self->work())) {
                    self->slowTimer_.cancel();
                }
            }
        });
        // Asleep, the permission was not followed: read it again before any input is judged by it.
        const bool permitted = permissionCheck_ ? permissionCheck_() : true;
        if (permitted != postingAllowed_) {
            postingAllowed_ = permitted;
            // This leads to publishStatus() and back into wakeSteps(). The slow timer was set
            // above, so the inner call finds it active and does not enter this block again.
            inputChanged(ReceiverDiagnostic::InputReason::notPermitted);
        }
    }
}

void TabletReceiver::tick() {
    const base::Instant at = now();
    if (server_) {
        // Re-admitting keeps each live peer from idle eviction. The core tracks
        // few endpoints, so a peer it no longer tracks is admitted again only
        // while there is room: from here an admission must never evict a live
        // link, or each tick would evict the next one.
        const auto& arbiter = core_.arbiter();
        for (const auto peer : server_->establishedPeers()) {
            const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
            // A peer the server has established but this receiver has not taken into wifiPeers_
            // must not be admitted by the timer.
            if (!wifiPeers_.contains(peer)) {
                continue;
            }
            if (arbiter.routeOf(endpoint) || arbiter.entries().size() < arbiter.maxEndpoints()) {
                (void)core_.admit(endpoint, at, duroro_daved_core::SpikeLinkRoute::wifi);
            }
        }
    }
    tickCableLinks();
    const auto step = core_.tick(at);
    for (const ReceiverEndpoint& endpoint : step.evicted) {
        // A cable endpoint is dropped here directly. A Wi-Fi endpoint is closed through the
        // server, which is given a timeout as the reason.
        if (endpoint.usbLink()) {
            disconnectEndpoint(endpoint, "idle, dropped");
        } else if (server_) {
            server_->disconnect(*endpoint.wifiPeer(), morvit_link::ControlRecord::GoodbyeReason::timeout);
        }
    }
    handleRelease(step.release, std::nullopt);
    // The fast timer does not publish on every step; other changes are picked up by the slow timer
    // or by the code that makes them.
    if (!step.evicted.empty()) {
        publishStatus();
    }
}

// Polls the permission so that a change nobody announced still takes effect. It comes first, so
// the steps below already work with the right input state, and publishing comes last, so the
// snapshot contains their results.
void TabletReceiver::tickSlow() {
    const bool permitted = permissionCheck_ ? permissionCheck_() : true;
    if (permitted != postingAllowed_) {
        postingAllowed_ = permitted;
        inputChanged(ReceiverDiagnostic::InputReason::notPermitted);
    }
    // Reading the desktop's scroll direction wakes its settings service, so it is
    // read only while an iPad is linked, the only time a scroll can be posted.
    if (!wifiPeers_.empty() || cables_.count() > 0) {
        core_.setNaturalScrolling(naturalScrolling());
    }
    checkHeld();
    reportPenStream();
    assessLinkQuality();
    applyPeerToPeerPolicy();
    publishStatus();
}

void TabletReceiver::publishStatus() {
    using duroro_daved_core::PenPhase;
    // Done before the snapshot is built, because waking can re-read the permission and change the
    // input state shown below.
    wakeSteps();
    const base::Instant at = now();
    // Starts from a copy, so fields set elsewhere, such as the transport states and the start
    // wait, are carried over. Fields derived here are overwritten or reset each time, or an old
    // value would stay visible.
    ReceiverStatus next = status_;
    next.running = running_;
    next.usbDevices = static_cast<std::int64_t>(usbDevices_.size());
    // A cable link counts once admitted: one that waits for the owner to answer its
    // pairing offer (or has not proved itself yet) connects nothing.
    std::size_t admittedCables = 0;
    for (const auto& link : cables_.links()) {
        admittedCables += cables_.isAdmitted(link) ? 1 : 0;
    }
    // With one Wi-Fi peer and two cable links of which one is admitted, this gives 2.
    next.links = static_cast<std::int64_t>(wifiPeers_.size() + admittedCables);
    next.inputEnabled = core_.inputEnabled();
    switch (core_.pen().translator().phase) {
        case PenPhase::outOfProximity:
            next.pen = ReceiverStatus::Pen::away;
            break;
        case PenPhase::hovering:
            next.pen = ReceiverStatus::Pen::hovering;
            break;
        case PenPhase::contact:
            next.pen = ReceiverStatus::Pen::touching;
            break;
    }
    const auto& active = core_.arbiter().active();
    if (active) {
        ReceiverStatus::Controller controller;
        controller.route = active->route();
        if (auto peer = core_.controllerPeer()) {
            controller.label = peer->label;
            controller.preset = peer->preset;
        }
        next.controller = controller;
        next.linkQuality = qualityTracker_.reading();
        if (active->wifiPeer()) {
            // With Wi-Fi playout switched off nothing is smoothed, so the lowest delay is shown
            // whatever playout_ is set to. Over a cable the field stays empty.
            next.smoothing =
                configuration_.wifiPlayout ? playout_.smoothing() : morvit_link::PenSmoothing::lowestDelay;
        } else {
            next.smoothing.reset();
        }
    } else {
        next.controller.reset();
        next.linkQuality.reset();
        next.smoothing.reset();
    }
    next.wifiPen.reset();
    // Null when there is no controller or it is on a cable; the Wi-Fi pen figures are then left
    // out.
    const morvit_quic::LinkPeerID* activePeer = active ? active->wifiPeer() : nullptr;
    std::optional<morvit_link::LinkMetrics> metrics;
    if (activePeer && server_) {
        metrics = server_->metrics(*activePeer);
    }
    if (metrics) {
        ReceiverStatus::WifiPen pen;
        if (auto shown = penDelayMemory_.update(*activePeer, server_->penDelaySummary(*activePeer))) {
            pen.delayMedianNanos = shown->summary.medianNanos;
            pen.delayWorstNanos = shown->summary.worstNanos;
            pen.delayIsEarlier = shown->earlier;
        }
        const auto& counters = metrics->datagrams;
        // A sample recovered too late counts as lost. With 2 late, 3 lost and 1 recovered late
        // this is 6, while those recovered in time are counted apart as filled.
        pen.lostSamples = counters.late + counters.lost + counters.recoveredLate;
        pen.filledSamples = counters.recovered;
        next.wifiPen = pen;
    } else {
        // Forgets the remembered delay, so figures from a link that ended are not shown as earlier
        // values of the next one.
        penDelayMemory_.reset();
    }
    {
        const auto& mapper = core_.pen().mapper();
        // A mapping that waits for the pen to lift is shown already, marked by waitingForLift, so
        // the user sees the choice just made and not the one still in effect.
        const auto& settings = mapper.pending() ? *mapper.pending() : mapper.settings();
        ReceiverStatus::Mapping mapping;
        mapping.mode = settings.mode;
        mapping.gain = settings.gain;
        // Keeping the shape needs the size of the tablet's surface, so it is reported only once
        // both are known.
        mapping.aspectCorrect = settings.keepsShape && settings.surface.has_value();
        mapping.waitingForLift = mapper.pending().has_value();
        mapping.area = core_.placementValue().area;
        mapping.allDisplays = core_.placementValue().displays == tablet_mapping::MapDisplays::all;
        next.mapping = mapping;
    }
    const auto& stats = core_.stats();
    next.packets = stats.received;
    next.eventsPosted = stats.posted;
    next.malformed = stats.malformed;
    next.postFailures = stats.postFailures;
    next.keyActions = stats.keyActions;
    next.keyActionsRefused = stats.keyActionsRefused;
    next.launches = stats.launches;
    next.launchesRefused = stats.launchesRefused;
    next.catalogsSent = stats.catalogsSent;
    next.releaseFailures = releaseFailures_;
    next.lastError = lastOutputError_;
    next.attention.reset();
    if (const auto& attention = attention_.attention()) {
        using duroro_daved_core::OutputAttention;
        if (const auto* held = std::get_if<OutputAttention::StillHeld>(&attention->value())) {
            // The held keys are named for the user as this desktop names them ("Ctrl+Shift").
            next.attention = ReceiverStatus::Attention::stillHeld(
                held->input.primaryButton || held->input.secondaryButton,
                tablet_protocol::linuxModifierNames(held->input.modifiers));
        } else {
            next.attention = ReceiverStatus::Attention::outputFailed();
        }
    }
    next.timing = timing_;
    next.macFingerprint.reset();
    next.macFingerprintHex.reset();
    if (identity_) {
        next.macFingerprint = identity_->fingerprint().shortText();
        next.macFingerprintHex = identity_->fingerprint().hex();
    }
    // Cleared on each build and filled again only from a live offer, so a code disappears from the
    // status once its offer has ended.
    next.pairingSecondsLeft.reset();
    next.pairingCode.reset();
    next.pairingQR.reset();
    next.pairingAttemptsLeft.reset();
    next.wifiAllow.reset();
    next.trustedIPads.clear();
    // Tells an empty list apart from one that could not be read yet: both leave trustedIPads
    // empty.
    next.trustedListRead = trust_ != nullptr;
    if (trust_) {
        if (auto offer = trust_->offerDisplay(at)) {
            next.pairingSecondsLeft = ReceiverStatus::secondsLeft(offer->expiresAt, at);
            next.pairingCode = offer->code;
            next.pairingQR = offer->qrText;
            next.pairingAttemptsLeft = offer->attemptsLeft;
        }
        // A question without a code is not shown, since the owner would have nothing to compare.
        if (auto question = trust_->pendingAllow(at); question && question->code) {
            next.wifiAllow =
                WifiAllowQuestion{question->label, question->code->text(), question->fingerprint.hex()};
        }
        for (const auto& record : trust_->records()) {
            next.trustedIPads.push_back(TrustedDevice::trusted(record));
        }
    }
    next.cableOffer.reset();
    if (auto offer = cables_.pendingOffer(at)) {
        next.cableOffer =
            TrustedDevice::offering(offer->announcement.label(), offer->announcement.fingerprint());
    }
    status_ = std::move(next);
    // Fields written where things happen live in status_ too, so a change is
    // judged against what was last sent, not against status_.
    if (published_ && *published_ == status_ && running_) {
        return;
    }
    // Recorded before emitting, so a handler that causes another publish with the same values does
    // not get the status twice while running.
    published_ = status_;
    emit(ReceiverEvent::status(status_));
}

}  // namespace morvit_receiver
