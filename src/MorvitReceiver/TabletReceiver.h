#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/ExtendLifecycle.h"
#include "DuroroDavedCore/OutputAttention.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "DuroroDavedCore/SuspendGate.h"
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/MacAway.h"
#include "MorvitDiagnostics/PenArrivalLog.h"
#include "MorvitDiagnostics/PenTimingLog.h"
#include "MorvitDiagnostics/ReceiverTiming.h"
#include "MorvitLink/ControllerOwnership.h"
#include "MorvitLink/LinkCoach.h"
#include "MorvitLink/LinkPreferences.h"
#include "MorvitLink/LinkQualityTracker.h"
#include "MorvitLink/NetworkPath.h"
#include "MorvitLink/PenPlayout.h"
#include "MorvitLink/PenStreamStats.h"
#include "MorvitLink/PlayoutDelayMeter.h"
#include "MorvitLink/StallCover.h"
#include "MorvitQUIC/CableLinks.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/NetworkPathMonitor.h"
#include "MorvitQUIC/QuicLinkServer.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitReceiver/KeysKeeper.h"
#include "MorvitReceiver/PenDelayMemory.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "MorvitReceiver/ReceiverEndpoint.h"
#include "MorvitReceiver/ReceiverEvent.h"
#include "MorvitReceiver/ReceiverPlatform.h"
#include "MorvitReceiver/ReceiverStatus.h"
#include "MorvitReceiver/ReceiverSteps.h"
#include "MorvitUSB/UsbLinkService.h"

namespace morvit_receiver {

// One Wi-Fi pen sample as the smoothing playout holds it. Pen packets have one
// size, so the bytes are held inline, without an allocation per sample.
struct PlayoutItem {
    std::array<std::uint8_t, duroro_daved_core::SpikePacket::byteCount> bytes;
    morvit_quic::LinkPeerID peer;
    base::Instant receivedAt;
    std::optional<morvit_link::PenSampleTiming> timing;
};

// The newest status for a consumer outside the receiver's queue: the receiver may
// publish many statuses a second, and a reader only ever wants the last one.
class LatestStatus {
public:
    void put(const ReceiverStatus& status);
    // The status put since the last take, if any.
    std::optional<ReceiverStatus> take();

private:
    std::mutex mutex_;
    std::optional<ReceiverStatus> status_;
};

// The whole input side of this computer: the receiver core with its sink, the
// cable route through usbmuxd with cable authentication, the Wi-Fi route as a
// QUIC server with the link identity and trusted-iPad list, controller
// ownership, the smoothing playout, link quality, the pen timing records and
// the status shown to the owner. Confined to one executor: every operation,
// timer and transport callback runs there. Events go out through one callback,
// called on that executor.
class TabletReceiver : public std::enable_shared_from_this<TabletReceiver> {
public:
    using Core = duroro_daved_core::SpikeReceiverCore<ReceiverEndpoint>;
    using Release = duroro_daved_core::SpikePenOutput::Release;
    using EventHandler = std::function<void(const ReceiverEvent&)>;
    using PermissionCheck = std::function<bool()>;
    using SessionCheck = std::function<duroro_daved_core::SystemSuspension::Observed()>;
    using WindowCheck = std::function<bool(double x, double y)>;
    using Cables = morvit_quic::CableLinks<morvit_usb::UsbLinkID>;
    using Step = Cables::Step<ReceiverEndpoint>;

    static constexpr std::uint16_t cableProtocolVersion = 2;
    static constexpr base::Duration fastTick = base::Duration::milliseconds(100);
    static constexpr base::Duration slowTick = base::Duration::milliseconds(500);
    static constexpr base::Duration heldCheckDelay = base::Duration::milliseconds(150);
    static constexpr std::array<base::Duration, 8> wifiRetryDelays{
        base::Duration::seconds(1),  base::Duration::seconds(2),  base::Duration::seconds(4),
        base::Duration::seconds(8),  base::Duration::seconds(15), base::Duration::seconds(30),
        base::Duration::seconds(30), base::Duration::seconds(30)};

    // Fails with the reason the main display cannot be read.
    static std::expected<std::shared_ptr<TabletReceiver>, std::string> make(
        ReceiverConfiguration configuration, ReceiverPlatform platform, PermissionCheck permissionCheck,
        SessionCheck sessionCheck, EventHandler onEvent);

    ~TabletReceiver();
    TabletReceiver(const TabletReceiver&) = delete;
    TabletReceiver& operator=(const TabletReceiver&) = delete;

    // Lifecycle. All run on the receiver's executor. From another thread,
    // stopThen and suspendThen hand the work over and return at once; the
    // thread that must not wait (the windows') uses them. stopAndWait and
    // suspend hand it over and wait for it, stopAndWait at most the bound given.
    void start();
    void stop();
    void releaseAll();
    void stopTransports();
    // Queues the stop; stopped runs on the executor once everything is released
    // and the transports are closed (also when the receiver is gone by then).
    void stopThen(std::function<void()> stopped);
    // Whether the stop ran within the bound; without one it waits as long as it takes.
    bool stopAndWait(std::optional<base::Duration> bound = std::nullopt);
    // Queues a suspension and returns its epoch at once. Suspensions are
    // numbered in the order they are asked and queued in that order, so the
    // epoch is the one the suspension gets, and any input the executor handles
    // after it is not posted. suspended runs on the executor once it ran.
    std::uint64_t suspendThen(std::optional<link_framing::MacAway::Reason> reason,
                              std::function<void(std::uint64_t epoch)> suspended);
    // The same, waiting until the suspension ran.
    std::uint64_t suspend(std::optional<link_framing::MacAway::Reason> reason);
    // Resumes only under the current epoch, and never while a newer suspension
    // is already asked for but still queued behind this resume.
    bool resume(std::uint64_t epoch);

    // Input enablement, configuration and what iPads may ask for.
    void setConfiguration(ReceiverConfiguration configuration);
    void setOwnerEnabled(bool enabled);
    void setPostingAllowed(bool allowed);
    void displaysChanged();
    void setCatalog(std::optional<morvit_link::Bytes> catalog);
    void setInstalledPages(const std::optional<link_framing::InstalledAppList>& list);
    void sendAppIcon(const std::string& bundleID, const morvit_link::Bytes& png, const ReceiverPeer& peer);
    void setFrontApp(std::optional<std::string> bundleID);
    void sendAppList(const ReceiverEndpoint& endpoint);

    // Pairing and trust.
    void retryKeychain();
    // For the row the owner answered (nothing: whichever is shown); a word
    // for a question no longer shown is not taken.
    void renewPairingKey(std::optional<ReceiverStatus::KeychainLock> answered = std::nullopt);
    // The owner takes the other identity the store answers with for the one
    // in use (keyringOtherKey, keyFilesOtherKey); the iPads paired with the
    // one in use before must pair again.
    void useFoundPairingKey();
    // The owner goes on without the locked keyrings that may hold a newer
    // copy of the trusted list (keychainLockedCopies): the list the open one
    // holds is stored above them, so that they hold back no later start.
    void goOnWithoutLockedCopy();
    // The keyring beside the key files in use holds another identity of this
    // program's (keyFoundElsewhere): the owner uses it (the keyring becomes
    // the key store; iPads paired with the key files' identity pair again),
    // or keeps the key in use (the other is not offered again).
    void useKeyFoundElsewhere();
    void keepKeyInUse();
    // The key store says it may have changed by other means (a keyring
    // unlocked or locked, another keyring program taking the name on the bus,
    // one coming back): asks who answers and what the store says, never
    // prompting, and looks at the keys again when either changed. A keyring
    // that answers with the identity in use lets every write go on there;
    // one that answers empty, with another identity, locked, or none at all
    // holds the pairing key back until the owner or the keyring mends it.
    void keyStoreChanged();
    void openPairing();
    void closePairing();
    void setAllowListening(bool on);
    void answerWifiAllow(const std::string& fingerprintHex, const std::string& code, bool allow);
    void pairOverUsb(const morvit_usb::UsbLinkID& link);
    void declineCableOffer(const morvit_usb::UsbLinkID& link);
    // The same answers naming the offer by the iPad's fingerprint, as the
    // settings window shows it; an offer of another iPad is left alone.
    void pairOverUsb(const std::string& fingerprintHex);
    void declineCableOffer(const std::string& fingerprintHex);
    void forgetTrusted(const std::string& fingerprintHex);
    void forgetAllTrusted();

    // Display mode.
    void sendDisplayReply(const display_core::DisplayReply& reply, const ReceiverEndpoint& to);
    void sendDisplaySources(const std::vector<morvit_link::Bytes>& encodedPages, const ReceiverEndpoint& to);
    void sendDisplayBytes(const morvit_link::Bytes& bytes, const ReceiverEndpoint& to);
    std::shared_ptr<platform::quic::Stream> videoStream(const ReceiverEndpoint& endpoint);
    void setDisplayTarget(const std::optional<tablet_mapping::MapRect>& target);
    void setDisplayWindowCheck(WindowCheck check);
    std::optional<platform::crypto::SymmetricKey> cableVideoKey(const ReceiverEndpoint& endpoint) const;

    // Reading, on the executor.
    const ReceiverStatus& status() const { return status_; }
    const Core& core() const { return core_; }
    bool isRunning() const { return running_; }
    const ReceiverConfiguration& configuration() const { return configuration_; }
    std::shared_ptr<morvit_quic::TrustAuthority> trust() const { return trust_; }
    std::shared_ptr<const morvit_quic::LinkIdentity> identity() const { return identity_; }
    std::shared_ptr<morvit_quic::QuicLinkServer> server() const { return server_; }
    const morvit_diagnostics::ReceiverTiming& timing() const { return timing_; }
    morvit_diagnostics::PenArrivalLog& penArrivals() { return penArrivals_; }
    morvit_diagnostics::PenTimingLog& penTimings() { return penTimings_; }
    const Cables& cables() const { return cables_; }
    const std::map<morvit_quic::LinkPeerID, morvit_quic::PeerCertificate>& wifiPeers() const {
        return wifiPeers_;
    }
    bool holdsLatencyActivity() const { return latencyActivity_; }
    const std::optional<morvit_link::RadioReading>& radio() const { return radio_; }
    // How many delayed steps (held check, typing, scroll momentum) are pending: at most one of each.
    std::size_t pendingSteps() const {
        return static_cast<std::size_t>(heldCheckTask_.isActive()) +
               static_cast<std::size_t>(typingTask_.isActive()) +
               static_cast<std::size_t>(scrollTask_.isActive());
    }

    // What the periodic steps have to do now; with nothing they do not run.
    ReceiverWork work() const;
    // Whether the fast and the slow periodic step are scheduled.
    bool fastStepRunning() const { return fastTimer_.isActive(); }
    bool slowStepRunning() const { return slowTimer_.isActive(); }

    // The central input handler: every input payload of either route ends here.
    void handleDatagram(morvit_link::ByteView bytes, const ReceiverEndpoint& from, base::Instant now);

private:
    class ServerDelegate;
    friend class ServerDelegate;

    TabletReceiver(ReceiverConfiguration configuration, ReceiverPlatform platform,
                   PermissionCheck permissionCheck, SessionCheck sessionCheck, EventHandler onEvent,
                   DisplayGeometry geometry);

    base::Instant now() const { return executor_.now(); }
    void checkQueue() const;
    // mayName: the line may name iPads or applications (ReceiverEvent::Log).
    void log(ReceiverLogLevel level, std::string text, bool mayName = true);
    void info(std::string text) { log(ReceiverLogLevel::info, std::move(text)); }
    void diagnostic(ReceiverDiagnostic diagnostic);
    void emit(ReceiverEvent event);
    // Runs body later on the executor while the receiver still exists.
    platform::executor::TaskHandle later(base::Duration delay, std::function<void(TabletReceiver&)> body);
    void applyDisplays(const DisplayGeometry& geometry, bool handle);

    // Lifecycle helpers.
    void sayGoodbye(link_framing::MacAway::Reason reason);
    void inputChanged(ReceiverDiagnostic::InputReason cause);
    bool naturalScrolling();

    // Pairing and trust. Every call of the key store runs on keyring(), never
    // here: this queue is the pen's road. What to look at and when is the
    // keeper's (KeysKeeper); the calls are made here, at its edge.
    struct KeysLook;
    // The queue key store calls run on: the platform's, else this one.
    platform::executor::Executor& keyring();
    // Runs work on keyring(); what it returns then runs here, while the
    // receiver exists.
    void viaKeyring(std::function<std::function<void(TabletReceiver&)>()> work);
    // What a change the owner asked for came to: what runs here, and the line
    // that says so, logged through the platform's end log instead when the
    // receiver is gone by then (the program ended while the keyring worked).
    struct Told {
        std::function<void(TabletReceiver&)> then;
        std::string line;
    };
    void viaKeyringTold(std::function<Told()> work);
    // The list in force changed other than by one forget (a newer copy taken):
    // iPads it no longer trusts lose their Wi-Fi links, and the cable links
    // look at their trust again.
    void trustChanged();
    // The list's owner tells its warnings (a note that could not be written) here.
    // A look at the keyring beside the key files, on the key store's queue,
    // and the owner's word to pass over what it found, noted there.
    void lookElsewhere();
    void notePassed(const morvit_link::PeerFingerprint& identity);
    void hearTrustWarnings();
    // The gate over the key store, kept for as long as the store: it holds
    // the identity's home. Used on keyring() only.
    std::shared_ptr<morvit_quic::LinkKeychainGate> keyGate();
    // Finishes a start once the keys were looked at.
    void finishStart();
    void pairingAtStart();
    // Whether the link identity and the trusted list are still to be opened from the key
    // store (not asked yet, nor waiting for the owner).
    bool keysToOpen() const;
    // Whether the pairing key is held back (the owner's word or the keyring is awaited).
    bool keysHeld() const { return keeper_.held(); }
    // Why writes are held back, for the owner; nothing while they are not.
    std::optional<std::string> heldReason() const { return keeper_.heldReason(); }
    // Takes the keeper's steps.
    void runKeys(const KeysKeeper::Steps& steps);
    void startLook(const KeysKeeper::Look& look);
    void keysLooked(KeysLook& look);
    void checkHands(bool withState);
    void armKeys(KeysKeeper::Timer which, base::Duration after);
    // The keeper's view in the status.
    void showKeys();
    // Lets the routes and the cable links follow the keys: the Wi-Fi listener
    // starts again only with another identity than before.
    void keysFollow(bool hadKeys, const std::optional<morvit_link::PeerFingerprint>& previous);
    // Follows the key store's notices from now on.
    void followKeyStore();
    // A change of the book the store refused as it is now: it is looked at again.
    void writeRefused(const morvit_quic::TrustStoreError& error);
    // The owner's request that could not be done, and why, for the window it was asked in.
    void refuse(ReceiverStatus::Refusal::What what, std::string reason,
                std::optional<std::string> fingerprintHex = std::nullopt, bool offerCable = false);
    void cablePinned(const std::shared_ptr<morvit_quic::TrustAuthority>& trust,
                     const morvit_link::PeerFingerprint& fingerprint,
                     const morvit_quic::TrustStoreResult<morvit_link::WiredPin>& pinned);
    void forgotten(const morvit_link::TrustRecord& record, const morvit_quic::TrustStoreResult<void>& result);
    // withoutList: the empty list was stored while no list was in force
    // (through the keys' gate, not the list's owner). A failure whose outcome
    // is unknown may have been stored all the same.
    void forgottenAll(std::optional<morvit_quic::TrustStoreError> failure, bool withoutList = false);
    void noteTrustDecision(const std::optional<morvit_link::TrustDecision>& decision,
                           const std::optional<morvit_quic::PeerCertificate>& certificate);
    void notePairingVerdict(const morvit_link::PairingVerdict& verdict,
                            const morvit_quic::PeerCertificate& certificate,
                            const morvit_quic::KeptRecord& kept);
    void notePairingAbandoned(const std::optional<morvit_link::PairingVerdict>& verdict,
                              const morvit_quic::PeerCertificate& certificate,
                              const morvit_quic::LeftRecord& left);
    void noteAllowQuestion(const std::string& label, const morvit_link::PeerFingerprint& fingerprint);
    void switchRoutes();

    // Wi-Fi route.
    void startWifi();
    void stopWifi();
    void listenerStateChanged(platform::quic::ListenerState state,
                              const std::shared_ptr<morvit_quic::QuicLinkServer>& from,
                              const std::string& serviceName);
    void advertiseStateChanged(const platform::dnssd::AdvertiseState& state,
                               const std::shared_ptr<morvit_quic::QuicLinkServer>& from,
                               const std::string& serviceName);
    void wifiFailed(const std::string& reason);
    void retryWifi();
    void tearDownServer();
    void startPathMonitor();
    void pathChanged(const morvit_link::NetworkPath& path);
    bool admitWifiPeer(morvit_quic::LinkPeerID peer, const morvit_quic::PeerCertificate& certificate);
    void handleWifiCommand(morvit_link::ByteView bytes, morvit_quic::LinkPeerID peer, base::Instant at);
    void wifiPeerClosed(morvit_quic::LinkPeerID peer, const morvit_link::LinkCloseReason& reason,
                        const morvit_link::LinkMetrics& metrics);
    void updateLatencyActivity();
    void receivePenDatagram(morvit_link::ByteView bytes, morvit_quic::LinkPeerID peer,
                            base::Instant receivedAt,
                            const std::optional<morvit_link::PenSampleTiming>& timing);
    void deliverWifiPen(const PlayoutItem& item);
    // Posts one pen packet of an admitted peer while running.
    void postWifiPen(morvit_link::ByteView bytes, morvit_quic::LinkPeerID peer, base::Instant receivedAt,
                     const std::optional<morvit_link::PenSampleTiming>& timing);
    void followPathSwitch(morvit_link::ByteView bytes, morvit_quic::LinkPeerID peer);
    void schedulePlayoutTimer();
    void releasePlayout();
    void dropPlayout(std::optional<morvit_quic::LinkPeerID> peer);
    void updateStallCover(bool touching);
    void applySmoothing(morvit_link::PenSmoothing mode);
    void handleLinkPreferences(morvit_link::ByteView bytes, morvit_quic::LinkPeerID peer, base::Instant at);
    void removePreferences(morvit_quic::LinkPeerID peer);

    // Link quality.
    void reportPenStream();
    void assessLinkQuality();
    void assessWifiLink(morvit_quic::LinkPeerID peer, base::Instant at);
    void sendQualityReport(const morvit_link::LinkQualityReading& reading, morvit_quic::LinkPeerID peer,
                           base::Instant at);
    void refreshRadio(base::Instant at);
    void applyPeerToPeerPolicy();
    bool penTouches() const;

    // Central handler helpers.
    void sendTo(const ReceiverEndpoint& endpoint, const morvit_link::Bytes& payload);
    void controllerChanged(const Core::NewSession& change, const ReceiverEndpoint& from);
    void scheduleTyping(base::Duration delay);
    void runTyping();
    void scheduleScrollMomentum(base::Instant due, base::Instant at);
    void runScrollMomentum();
    void reportTypingInterruption();
    std::string peerName(const ReceiverEndpoint& endpoint) const;
    void sendCatalog(const ReceiverEndpoint& endpoint);
    void sendPickerRecords(const std::vector<morvit_link::Bytes>& records, const ReceiverEndpoint& endpoint);

    // USB route.
    void startUsb();
    void stopUsb();
    void handleUsbEvent(const morvit_usb::UsbLinkEvent& event);
    void cableLinkOpened(const morvit_usb::UsbLinkID& link);
    void applyCableStep(const Step& step, const morvit_usb::UsbLinkID& link);
    void tickCableLinks();
    void closeCableLink(const morvit_usb::UsbLinkID& link, const std::string& reason, bool refuse);
    bool forgetCableLink(const morvit_usb::UsbLinkID& link);
    void disconnectEndpoint(const ReceiverEndpoint& endpoint, const std::string& reason);
    bool sendToCable(const std::vector<morvit_link::Bytes>& payloads, const morvit_usb::UsbLinkID& link);
    static std::string closeReasonText(const Cables::Close& close);
    // The failure with the system's words for its error number, and what to do about it.
    static std::string listenFailureText(const morvit_usb::UsbListenFailure& failure);
    static ReceiverDiagnostic::ConstantText usbFailureText(std::string_view reason);

    // Display mode.
    void handleDisplayMessage(morvit_link::ByteView bytes, const ReceiverEndpoint& endpoint,
                              base::Instant at);
    bool isCableAdmitted(const morvit_usb::UsbLinkID& link) const;
    bool mayControl(const ReceiverEndpoint& endpoint, base::Instant at) const;

    // Release handling.
    void handleRelease(const std::optional<Release>& release, std::optional<std::string> reason);
    void noteOutputFailure(const std::string& name);
    void scheduleHeldCheck();
    void checkHeld();
    std::optional<Release> dropEndpoint(const ReceiverEndpoint& endpoint);

    // Timers and status.
    // Starts each periodic step that is asleep and has work; called after every
    // event. Only a step itself puts itself to sleep, at its end.
    void wakeSteps();
    // Wakes the steps when the event it spans, whichever way it returns, leaves work for them.
    class StepsWake {
    public:
        explicit StepsWake(TabletReceiver& receiver) : receiver_(receiver) {}
        ~StepsWake() { receiver_.wakeSteps(); }
        StepsWake(const StepsWake&) = delete;
        StepsWake& operator=(const StepsWake&) = delete;

    private:
        TabletReceiver& receiver_;
    };
    void tick();
    void tickSlow();
    void publishStatus();

    platform::executor::Executor& executor_;
    ReceiverPlatform platform_;
    EventHandler onEvent_;
    ReceiverConfiguration configuration_;
    PermissionCheck permissionCheck_;
    SessionCheck sessionCheck_;

    Core core_;
    bool running_ = false;
    bool ownerEnabled_ = true;
    duroro_daved_core::SuspendGate gate_;
    // Suspensions asked for, counted by the asking thread before they queue:
    // ahead of the gate's epoch while one waits behind other work here.
    std::atomic<std::uint64_t> suspensionsAsked_{0};
    // Numbering a suspension and queueing it are one step under this lock.
    std::mutex suspensionsMutex_;
    bool postingAllowed_ = false;
    platform::executor::TaskHandle fastTimer_;
    platform::executor::TaskHandle slowTimer_;
    ReceiverStatus status_;
    std::optional<ReceiverStatus> published_;
    std::int64_t releaseFailures_ = 0;
    duroro_daved_core::OutputAttentionTracker attention_;
    bool heldCheckScheduled_ = false;
    bool typingScheduled_ = false;
    bool scrollScheduled_ = false;
    // The one pending delayed step of each kind (the flags above say which are due).
    platform::executor::TaskHandle heldCheckTask_;
    platform::executor::TaskHandle typingTask_;
    platform::executor::TaskHandle scrollTask_;
    std::optional<std::string> lastOutputError_;
    WindowCheck displayWindowCheck_;
    display_core::DisplayStrokeGate strokeGate_;

    // Wi-Fi route.
    std::shared_ptr<morvit_quic::QuicLinkServer> server_;
    std::shared_ptr<ServerDelegate> serverDelegate_;
    bool awayNoticeQueued_ = false;
    std::shared_ptr<const morvit_quic::LinkIdentity> identity_;
    std::shared_ptr<morvit_quic::TrustAuthority> trust_;
    int wifiAttempts_ = 0;
    platform::executor::TaskHandle wifiRetry_;
    std::map<morvit_quic::LinkPeerID, morvit_quic::PeerCertificate> wifiPeers_;
    bool pairingOpenedAtStart_ = false;
    bool allowListening_ = false;
    // Whether the last start got past its look at the keys.
    bool started_ = false;
    // A start waits for its first look at the keys.
    bool startLooking_ = false;
    // The keys: what to look at and when, the gate (used on keyring() only),
    // the store's change notices, the look whose steps are taken (its
    // identity and list), and the keeper's timers.
    KeysKeeper keeper_;
    std::shared_ptr<morvit_quic::LinkKeychainGate> keyGate_;
    std::shared_ptr<platform::keystore::KeyStoreWatch> keyStoreWatch_;
    std::shared_ptr<platform::keystore::KeyStoreWatch> elsewhereWatch_;
    KeysLook* lookTaken_ = nullptr;
    // Whether the refusal shown was for keys held back (it goes when they
    // answer again) rather than for what the keyring said of one change.
    bool refusalForHold_ = false;
    // A hold ended an open pairing invitation.
    bool pairingHeldBack_ = false;
    // Forgets the keyring did not answer in time: the next look that reads
    // the list says, by name, whether each was kept.
    std::vector<morvit_link::TrustRecord> forgetsToCheck_;
    // ... and a Forget all the same way.
    bool forgetAllToCheck_ = false;
    platform::executor::TaskHandle askAgainTask_;
    platform::executor::TaskHandle newKeyWaitTask_;
    std::unique_ptr<morvit_quic::NetworkPathMonitor> pathMonitor_;
    morvit_link::NetworkPathTracker pathTracker_;
    PenDelayMemory<morvit_quic::LinkPeerID> penDelayMemory_;
    morvit_link::PenStreamStats penStream_;
    morvit_link::MacPeerToPeerPolicy peerToPeerPolicy_;
    morvit_link::PenPlayout<PlayoutItem> playout_{morvit_link::PenSmoothing::automatic};
    morvit_link::PeerLinkPreferences<morvit_quic::LinkPeerID> peerPreferences_;
    morvit_link::PlayoutDelayMeter delayMeter_;
    morvit_link::StallCover stallCover_;
    morvit_link::LinkQualitySampler qualitySampler_;
    morvit_link::LinkQualityTracker qualityTracker_;
    morvit_link::LinkCoach coach_;
    std::optional<ReceiverEndpoint> qualityController_;
    std::optional<base::Instant> qualityAssessedAt_;
    std::optional<morvit_link::RadioReading> radio_;
    std::optional<base::Instant> radioReadAt_;
    platform::executor::TaskHandle playoutTimer_;
    std::optional<base::Instant> playoutTimerAt_;
    bool latencyActivity_ = false;

    // USB route.
    std::shared_ptr<morvit_usb::UsbLinkService> usb_;
    Cables cables_;
    std::set<std::int64_t> usbDevices_;
    std::map<std::int64_t, std::int64_t> usbFailures_;
    // The listen failure last reported; the same failure again retries quietly.
    std::optional<std::string> usbListenFailure_;

    // Shared.
    morvit_link::ControllerOwnership<ReceiverEndpoint> ownership_;
    morvit_diagnostics::ReceiverTiming timing_;
    morvit_diagnostics::PenArrivalLog penArrivals_;
    morvit_diagnostics::PenTimingLog penTimings_;
    std::optional<morvit_link::Bytes> catalog_;
    std::optional<std::vector<morvit_link::Bytes>> installedPages_;
};

}  // namespace morvit_receiver
