/*
 * Runs a client session (the pad) and a server session (the Mac) against one another in one
 * process, on an executor whose clock moves through advance. Events a session returns go to padAct
 * or macAct, which answer them from that side's gate, note them for the test, or queue bytes on
 * its lanes. The pumps empty the lanes into delayed tasks that feed the other session, whose
 * events start the next round. A connect call has to come before calls that use a session, since
 * start creates both. Delivery and tick tasks carry the number of their connection and do nothing
 * once it has changed.
 */
#include "testing/LinkLoopback/LinkLoopback.h"

#include <algorithm>

#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/PairingTicket.h"

namespace link_loopback {

using namespace morvit_link;
using namespace base::literals;

namespace {

constexpr base::Duration tickInterval = base::Duration::milliseconds(100);
// The claim, the code attached to it and the withdrawal at close pass this same token to the gate.
constexpr std::uint64_t allowToken = 1;
constexpr base::Instant startTime = base::Instant::fromNanoseconds(1'000'000'000'000);

}  // namespace

// The tag fills the whole state before the kind is written over its one byte, so a test can tell
// states apart by any byte except the one at kindOffset.
Bytes LinkLoopback::penState(std::uint8_t kind, std::uint8_t tag) {
    Bytes state(PenDatagram::penStateSize, tag);
    state[PenDatagram::kindOffset] = kind;
    return state;
}

LinkLoopback::LinkLoopback() : LinkLoopback(Options{}) {}

LinkLoopback::LinkLoopback(Options options)
    : options_(std::move(options)), executor_(startTime), binding_(32, 0) {}

LinkLoopback::~LinkLoopback() {
    // The ticks capture this, so they are cancelled before the members they use go away.
    stopTicks();
}

base::Instant LinkLoopback::now() const {
    return executor_.now();
}

void LinkLoopback::advance(base::Duration duration) {
    executor_.advanceBy(duration);
    // Handles of tasks that are no longer active are dropped after the clock has moved, so
    // pending_ does not grow with the traffic; deliveries still waiting keep theirs.
    std::erase_if(pending_, [](const platform::executor::TaskHandle& handle) { return !handle.isActive(); });
}

Bytes LinkLoopback::drawNonce() {
    Bytes nonce(32, 0);
    if (!random_.fill(nonce)) {
        // A failed draw gives an empty nonce, so it can be told from 32 bytes that were drawn.
        nonce.clear();
    }
    return nonce;
}

// Both ends must describe the same channel: start binds the server with these two fingerprints and
// this binding, so the result is current only after start has drawn the binding.
PairingChannel LinkLoopback::padChannel() const {
    return PairingChannel{pad_.fingerprint, mac_.fingerprint, binding_};
}

void LinkLoopback::stopTicks() {
    for (auto& tick : ticks_) {
        tick.cancel();
    }
    ticks_.clear();
}

// Begins a new connection with fresh sessions, lanes and datagram plan. The gates and the notes in
// mac_ and pad_ stay, so a pairing made earlier still counts and a test can look back over several
// connections. A cut of the control stream stays in force too.
void LinkLoopback::start() {
    stopTicks();
    // Raised before anything new is scheduled, so bytes still under way from the previous
    // connection find a different number on arrival and are dropped.
    ++connection_;
    macLanes_ = LaneScheduler();
    padLanes_ = LaneScheduler();
    fates_.clear();
    heldBack_.reset();
    binding_ = drawNonce();
    server_.emplace(now(), options_.macMaxDatagramPayload, options_.macVersions,
                    DatagramFreshness::Policy::standard());
    client_.emplace(options_.padMaxDatagramPayload, options_.padVersions);
    // Trust is looked up once, as the connection starts: a pad with a record in the Mac's book is
    // trusted from the outset, one paired later in this connection is not trusted by this lookup.
    const bool trusted = mac_.gate.book().record(pad_.fingerprint) != nullptr;
    server_->bindChannel(mac_.fingerprint, pad_.fingerprint, binding_, trusted);
    // The tasks hold this copy by value; comparing the member with itself would not show a
    // reconnect.
    const std::uint64_t connection = connection_;
    ticks_.push_back(executor_.every(tickInterval, [this, connection] {
        if (connection != connection_ || server_->isClosed()) {
            return;
        }
        // An allow request that has run out is answered before the session's own tick, so the
        // expired result is handed over first.
        if (mac_.gate.expireAllow(now())) {
            macAct(server_->sendAllowResult(AllowResult::expired(), now()));
        }
        macAct(server_->tick(now()));
    }));
    ticks_.push_back(executor_.every(tickInterval, [this, connection] {
        if (connection == connection_) {
            padAct(client_->tick(now()));
        }
    }));
}

void LinkLoopback::connect(std::optional<PairingMethod> method) {
    // Must come first: padChannel reads the binding that start draws, and a pairing start made
    // earlier would carry the previous one.
    start();
    std::optional<PairingStart> pairing;
    if (method) {
        pairing = PairingStart{*method, drawNonce(), padChannel()};
    }
    padAct(client_->startPairing(now(), pairing));
}

void LinkLoopback::connectAsking() {
    start();
    // The intent is placed in the pad's gate before the session starts asking, and its lifetime
    // counts from the current loopback time.
    pad_.gate.setAllowIntent(now() + AllowIntent::lifetime);
    const auto asking = AllowStart::make(random_, options_.padName, padChannel());
    padAct(client_->startAllow(now(), *asking));
}

// Ends the sessions that are still open before connect replaces them, so their closing events are
// still acted on: the reasons are noted and the Mac's gate withdraws its allow claim.
void LinkLoopback::reconnect(std::optional<PairingMethod> method) {
    if (server_ && !server_->isClosed()) {
        macAct(server_->transportClosed("connection replaced"));
    }
    if (client_ && !client_->isClosed()) {
        padAct(client_->transportFailed("connection replaced"));
    }
    connect(method);
}

PairingOffer LinkLoopback::openOffer() {
    auto offer = PairingOffer::open(mac_.fingerprint, options_.macName, random_, now());
    // The gate and the caller hold the same offer, so the caller can type its code or scan its
    // invitation and be checked against it.
    mac_.gate.setOffer(*offer);
    return *offer;
}

void LinkLoopback::typeCode(const PairingOffer& offer, std::string_view typo) {
    // An empty typo means the offer's true code. A given typo replaces the whole text and must
    // still parse as a code: it stands for a wrong code, not a malformed one.
    const std::string text = typo.empty() ? offer.code.text() : std::string(typo);
    const auto code = PairingCode::parse(text);
    pad_.gate.setTicket(PairingTicket::make(PairingTicket::Source::code(*code), options_.macName, now()));
}

void LinkLoopback::scanInvitation(const PairingOffer& offer) {
    // Goes through the QR text and back, so the pad works from what a scan would yield and not
    // from the offer's own object.
    const auto invitation = PairingInvitation::parse(offer.invitation.qrText());
    pad_.gate.setTicket(PairingTicket::make(PairingTicket::Source::qr(*invitation), options_.macName, now()));
}

void LinkLoopback::listenForNewIPads(bool on) {
    // The gate is changed even with no session; the pad is told only if the gate returns a token
    // and there is a server to send through.
    if (auto token = mac_.gate.setAllowListening(on); token && server_) {
        macAct(server_->sendAllowResult(AllowResult::notListening(), now()));
    }
}

void LinkLoopback::confirmCodeOnPad() {
    padAct(client_->confirmAllowCode(now()));
}

void LinkLoopback::decideOnMac(bool allowed) {
    const AllowDecision decision = mac_.gate.decideAllow(pad_.fingerprint, allowed, now());
    if (decision.is<AllowDecision::Allowed>()) {
        // No result means no refusal, so the session goes on with the allowing. A decision that is
        // neither allowed nor refused sends nothing.
        macAct(server_->sendAllowResult(std::nullopt, now()));
    } else if (const auto* refused = decision.as<AllowDecision::Refused>()) {
        macAct(server_->sendAllowResult(refused->result, now()));
    }
}

// Carries out the server's events until none are left, including those that its answers bring
// about. A queue is used in place of recursion, so follow-ups have a fixed place in the order.
void LinkLoopback::macAct(ServerEvents events) {
    std::deque<LinkServerSession::Event> work(std::make_move_iterator(events.begin()),
                                              std::make_move_iterator(events.end()));
    const auto then = [&](ServerEvents more) {
        // Follow-ups go to the front: if A of the batch A, B yields C and D, the order is A, C, D,
        // B, so an answer's consequences are complete before the next event.
        work.insert(work.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    while (!work.empty()) {
        LinkServerSession::Event event = std::move(work.front());
        work.pop_front();
        using E = LinkServerSession::Event;
        if (const auto* send = event.as<E::Send>()) {
            macLanes_.enqueueControl(send->bytes);
            pumpMac();
        } else if (const auto* asked = event.as<E::PairingRequested>()) {
            (void)asked;
            then(server_->answerPairingRequest(mac_.gate.pairingAvailability(now()), drawNonce()));
        } else if (const auto* verify = event.as<E::VerifyPairing>()) {
            const PairingVerdict verdict =
                mac_.gate.verifyPairing(pad_.fingerprint, options_.padName, verify->method,
                                        verify->transcript.bytes, verify->proof, now());
            mac_.verdicts.push_back(verdict);
            then(server_->finishPairing(verdict));
        } else if (const auto* asking = event.as<E::AllowRequested>()) {
            const auto refusal =
                mac_.gate.claimAllow(allowToken, pad_.fingerprint, asking->request.name, now());
            then(server_->answerAllowRequest(refusal, drawNonce()));
        } else if (const auto* prompt = event.as<E::AllowPrompt>()) {
            // The prompt is noted before the gate accepts the code, so a test sees it even when
            // attaching fails and the pad is told busy.
            mac_.promptedName = prompt->name;
            mac_.promptedCode = prompt->code;
            if (!mac_.gate.attachAllowCode(allowToken, prompt->code, now())) {
                then(server_->sendAllowResult(AllowResult::busy(), now()));
            }
        } else if (const auto* admission = event.as<E::RequestAdmission>()) {
            mac_.admissionsAsked.push_back(admission->negotiated);
            then(server_->admit(mac_.admits, now()));
        } else if (const auto* command = event.as<E::Command>()) {
            mac_.commands.push_back(command->bytes);
        } else if (const auto* pen = event.as<E::Pen>()) {
            mac_.pens.push_back(pen->penState);
            // Pen states that come as events have no timing; the empty entry keeps pens and
            // timings at the same index.
            mac_.timings.push_back(std::nullopt);
        } else if (const auto* closed = event.as<E::Closed>()) {
            mac_.closed = closed->reason;
            // Metrics are copied at the close because the next start replaces the session that
            // holds them.
            mac_.finalMetrics = server_->metrics();
            mac_.gate.withdrawAllow(allowToken, now());
        } else if (event.is<E::Paired>()) {
            ++mac_.pairedEvents;
        }
    }
}

// The pad's counterpart of macAct, with the same order: follow-ups run before the rest of the
// batch.
void LinkLoopback::padAct(ClientEvents events) {
    std::deque<LinkClientSession::Event> work(std::make_move_iterator(events.begin()),
                                              std::make_move_iterator(events.end()));
    const auto then = [&](ClientEvents more) {
        work.insert(work.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    while (!work.empty()) {
        LinkClientSession::Event event = std::move(work.front());
        work.pop_front();
        using E = LinkClientSession::Event;
        if (const auto* send = event.as<E::Send>()) {
            padLanes_.enqueueControl(send->bytes);
            pumpPad();
        } else if (const auto* sign = event.as<E::SignPairing>()) {
            const auto proof = pad_.gate.pairingProof(sign->transcript.bytes, mac_.fingerprint, now());
            // A gate without a proof is reported as no value, so the session gets an answer in
            // either case.
            then(client_->signPairing(proof ? std::optional<Bytes>(Bytes(proof->begin(), proof->end()))
                                            : std::nullopt));
        } else if (const auto* confirmed = event.as<E::PairingConfirmed>()) {
            then(client_->finishPairing(pad_.gate.completePairing(
                mac_.fingerprint, confirmed->transcript.bytes, confirmed->confirmation, now())));
        } else if (const auto* code = event.as<E::ShowAllowCode>()) {
            pad_.shownCode = code->code;
        } else if (const auto* allowed = event.as<E::AllowConfirmed>()) {
            then(client_->finishPairing(
                pad_.gate.completeAllow(mac_.fingerprint, options_.macName, allowed->transcript.bytes,
                                        allowed->transcript.binding, allowed->confirmation, now())));
        } else if (const auto* paired = event.as<E::Paired>()) {
            pad_.paired.push_back(paired->record);
        } else if (const auto* established = event.as<E::Established>()) {
            pad_.established = established->negotiated;
        } else if (const auto* command = event.as<E::Command>()) {
            pad_.commands.push_back(command->bytes);
        } else if (const auto* closed = event.as<E::Closed>()) {
            pad_.closed = closed->reason;
        }
    }
}

// Every item handed out is written at once, so its send completes at once.
void LinkLoopback::pumpMac() {
    // Nothing here offers a pen to the Mac's lanes, so each item is delivered as control bytes.
    while (auto item = macLanes_.next(now())) {
        deliverToPad(item->bytes());
        macLanes_.controlCompleted();
    }
}

void LinkLoopback::pumpPad() {
    while (auto item = padLanes_.next(now())) {
        // Pen items travel as datagrams and are subject to the planned fates; other items take the
        // control stream, which keeps their bytes unless it is cut.
        if (item->isPen()) {
            sendDatagram(item->bytes());
            padLanes_.penCompleted();
        } else {
            deliverToMac(item->bytes());
            padLanes_.controlCompleted();
        }
    }
}

void LinkLoopback::deliverToPad(Bytes bytes) {
    // A cut drops bytes as they are sent, without telling the session; those scheduled before the
    // cut still arrive.
    if (controlCut_) {
        return;
    }
    const std::uint64_t connection = connection_;
    // A chunk setting of 0 delivers the bytes whole. With 10 bytes and a setting of 4, the session
    // receives pieces of 4, 4 and 2, which tests that it joins split records.
    const std::size_t chunk = options_.controlChunk == 0 ? bytes.size() : options_.controlChunk;
    pending_.push_back(executor_.postAt(now() + options_.controlDelay, [=, this] {
        if (connection != connection_) {
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const ByteView piece = ByteView(bytes).subspan(at, std::min(chunk, bytes.size() - at));
            padAct(client_->receiveControl(piece, now()));
        }
    }));
}

void LinkLoopback::deliverToMac(Bytes bytes) {
    if (controlCut_) {
        return;
    }
    const std::uint64_t connection = connection_;
    const std::size_t chunk = options_.controlChunk == 0 ? bytes.size() : options_.controlChunk;
    pending_.push_back(executor_.postAt(now() + options_.controlDelay, [=, this] {
        if (connection != connection_) {
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const ByteView piece = ByteView(bytes).subspan(at, std::min(chunk, bytes.size() - at));
            // Events are acted on after each piece, so a reply to an early piece is queued before
            // the next piece is read.
            macAct(server_->receiveControl(piece, now()));
        }
    }));
}

LinkLoopback::Fate LinkLoopback::nextFate() {
    if (fates_.empty()) {
        return Fate::deliver;
    }
    const Fate fate = fates_.front();
    fates_.pop_front();
    return fate;
}

void LinkLoopback::planDatagrams(std::vector<Fate> fates) {
    // Replaces what is left of an earlier plan. One fate is used per datagram sent, and later ones
    // are delivered; start clears the plan, so it has to be set after connecting.
    fates_.assign(fates.begin(), fates.end());
}

void LinkLoopback::sendDatagram(Bytes bytes) {
    const Fate fate = nextFate();
    if (fate == Fate::lose) {
        return;
    }
    if (fate == Fate::holdBack) {
        // There is room for one held datagram: another held back before one gets through takes its
        // place. A lost datagram does not release it.
        heldBack_ = std::move(bytes);
        return;
    }
    // Built in order of arrival: if A is held back and B duplicated, the Mac receives B, B, A.
    std::vector<Bytes> out = {bytes};
    if (fate == Fate::duplicate) {
        out.push_back(bytes);
    }
    if (heldBack_) {
        // The held-back datagram arrives right after the one that overtook it.
        out.push_back(std::move(*heldBack_));
        heldBack_.reset();
    }
    const std::uint64_t connection = connection_;
    // One task delivers the whole group, so its order does not depend on how the executor ranks
    // tasks due at the same time.
    pending_.push_back(executor_.postAt(now() + options_.datagramDelay, [=, this] {
        if (connection != connection_) {
            return;
        }
        for (const Bytes& datagram : out) {
            receiveDatagram(datagram);
        }
    }));
}

void LinkLoopback::receiveDatagram(const Bytes& bytes) {
    auto outcome = server_->receiveDatagram(bytes, now());
    const auto payloads = outcome.payloads();
    const auto& timings = server_->lastTimings();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        mac_.pens.push_back(payloads[i]);
        // One datagram can yield several payloads and fewer timings; the missing ones are filled
        // with empty entries to keep both lists in step.
        mac_.timings.push_back(i < timings.size() ? std::optional(timings[i]) : std::nullopt);
    }
    // Moved away last, after its payloads have been read.
    mac_.outcomes.push_back(std::move(outcome));
}

// Sends one pen state from the pad and returns what the session made of it, or nothing, with the
// lanes untouched, when the session declines to send.
std::optional<PenSend> LinkLoopback::pen(std::uint8_t kind, std::uint8_t tag) {
    auto send = client_->sendPen(penState(kind, tag), now());
    if (!send) {
        return std::nullopt;
    }
    padLanes_.offerPen(send->datagram);
    if (send->transition) {
        // Queued before the pump runs, so the scheduler sees the datagram and the transition
        // together and decides which leaves first.
        padLanes_.enqueueTransition(*send->transition);
    }
    pumpPad();
    // Comes after the pump, so the counters the session takes over include this send.
    client_->syncLaneCounters(padLanes_);
    return send;
}

void LinkLoopback::sendCommandFromMac(const Bytes& bytes) {
    // When the session gives no record for the command, nothing is queued and the test gets no
    // sign of it here.
    if (auto record = server_->commandRecord(bytes)) {
        macLanes_.enqueueControl(*record);
        pumpMac();
    }
}

void LinkLoopback::sendCommandFromPad(const Bytes& bytes) {
    if (auto record = client_->commandRecord(bytes)) {
        padLanes_.enqueueControl(*record);
        pumpPad();
    }
}

void LinkLoopback::changeMacPath() {
    macAct(server_->probePath(now()));
}

void LinkLoopback::changePadPath() {
    padAct(client_->pathChanged(now()));
}

void LinkLoopback::closeFromMac(ControlRecord::GoodbyeReason reason) {
    // The closing events go through macAct like others, so bytes the session still wants to send
    // are queued and its end is noted.
    macAct(server_->close(reason));
}

void LinkLoopback::closeFromPad(ControlRecord::GoodbyeReason reason) {
    padAct(client_->close(reason));
}

}  // namespace link_loopback
