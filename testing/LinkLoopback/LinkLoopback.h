#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "MorvitLink/LaneScheduler.h"
#include "MorvitLink/LinkClientSession.h"
#include "MorvitLink/LinkServerSession.h"
#include "MorvitLink/PairingOffer.h"
#include "MorvitLink/TrustGate.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Executor/ManualExecutor.h"

namespace link_loopback {

using morvit_link::Bytes;

// A fingerprint whose 32 bytes are all `seed`.
inline morvit_link::PeerFingerprint seededFingerprint(std::uint8_t seed) {
    std::array<std::uint8_t, morvit_link::PeerFingerprint::length> bytes{};
    bytes.fill(seed);
    return morvit_link::PeerFingerprint(bytes);
}

// A TEST FIXTURE ONLY: one Wi-Fi link without a network. The computer's
// LinkServerSession and the iPad's LinkClientSession are joined in virtual
// time (a ManualExecutor): each side sends through its own lane scheduler,
// control records arrive reliably and in order after a short delay (optionally
// cut into small chunks), and pen datagrams travel unreliably, each with a
// fate the test plans (delivered, lost, duplicated, held back behind the next).
// Each side acts on its session's events as its real driver would, with a real
// trust gate in memory: the computer answers pairing and allow questions and
// admits or refuses the iPad; the iPad signs with its ticket and checks the
// computer's confirmation. Both sessions tick every 100 ms. Everything either
// side saw is kept for the test to read.
class LinkLoopback {
public:
    enum class Fate { deliver, lose, duplicate, holdBack };

    struct Options {
        base::ClosedRange<std::uint8_t> macVersions{1, 7};
        base::ClosedRange<std::uint8_t> padVersions{1, 7};
        int macMaxDatagramPayload = 1200;
        int padMaxDatagramPayload = 1200;
        // 0: each control record arrives in one chunk; otherwise chunks of this many bytes.
        std::size_t controlChunk = 0;
        base::Duration controlDelay = base::Duration::milliseconds(1);
        base::Duration datagramDelay = base::Duration::milliseconds(3);
        std::string macName = "Studio";
        std::string padName = "Drawing iPad";
    };

    // What the computer's side saw and decided.
    struct Mac {
        morvit_link::TrustGate gate;
        morvit_link::PeerFingerprint fingerprint = seededFingerprint(0xAA);
        bool admits = true;
        std::vector<Bytes> pens;  // in posting order, datagram samples and lift copies alike
        std::vector<std::optional<morvit_link::PenSampleTiming>> timings;  // one per pen
        std::vector<morvit_link::LinkServerSession::DatagramOutcome> outcomes;
        std::vector<Bytes> commands;
        std::vector<morvit_link::LinkNegotiated> admissionsAsked;
        std::vector<morvit_link::PairingVerdict> verdicts;
        std::optional<morvit_link::AllowCode> promptedCode;
        std::string promptedName;
        int pairedEvents = 0;
        std::optional<morvit_link::LinkCloseReason> closed;
        morvit_link::LinkMetrics finalMetrics;
    };

    // What the iPad's side saw.
    struct Pad {
        morvit_link::TrustGate gate;
        morvit_link::PeerFingerprint fingerprint = seededFingerprint(0xBB);
        std::optional<morvit_link::LinkNegotiated> established;
        std::optional<morvit_link::AllowCode> shownCode;
        std::vector<morvit_link::TrustRecord> paired;
        std::vector<Bytes> commands;
        std::optional<morvit_link::LinkCloseReason> closed;
    };

    LinkLoopback();
    explicit LinkLoopback(Options options);
    ~LinkLoopback();
    LinkLoopback(const LinkLoopback&) = delete;
    LinkLoopback& operator=(const LinkLoopback&) = delete;

    // Opens a connection: binds the channel (trusted when the computer's book
    // holds the iPad) and starts the iPad with a plain hello, or with a pairing
    // start when `method` is given (the iPad needs a ticket for that).
    void connect(std::optional<morvit_link::PairingMethod> method = std::nullopt);
    // Opens a connection on which the iPad asks to be allowed.
    void connectAsking();
    // Ends the connection and makes a new one on the same two sides (the
    // sessions start over; books, offers and tickets stay).
    void reconnect(std::optional<morvit_link::PairingMethod> method = std::nullopt);

    // The computer's user opens a pairing offer; the iPad's user types its code
    // or scans its QR invitation.
    morvit_link::PairingOffer openOffer();
    void typeCode(const morvit_link::PairingOffer& offer, std::string_view typo = {});
    void scanInvitation(const morvit_link::PairingOffer& offer);

    // Allowing: listening on the computer, the iPad user's intent and code
    // check, and the computer user's answer.
    void listenForNewIPads(bool on);
    void confirmCodeOnPad();
    void decideOnMac(bool allowed);

    // One pen state from the iPad, through its session, lanes and the network.
    std::optional<morvit_link::PenSend> pen(std::uint8_t kind, std::uint8_t tag);
    void planDatagrams(std::vector<Fate> fates);
    void sendCommandFromMac(const Bytes& bytes);
    void sendCommandFromPad(const Bytes& bytes);
    void changeMacPath();
    void changePadPath();
    // Control records sent from then on are lost (a dead path), across reconnections too.
    void cutControl(bool cut) { controlCut_ = cut; }
    void closeFromMac(morvit_link::ControlRecord::GoodbyeReason reason);
    void closeFromPad(morvit_link::ControlRecord::GoodbyeReason reason);

    void advance(base::Duration duration);
    base::Instant now() const;

    morvit_link::LinkServerSession& server() { return *server_; }
    morvit_link::LinkClientSession& client() { return *client_; }
    Mac& mac() { return mac_; }
    Pad& pad() { return pad_; }
    platform::executor::ManualExecutor& executor() { return executor_; }

    // A pen state of this kind whose bytes are all `tag` otherwise.
    static Bytes penState(std::uint8_t kind, std::uint8_t tag);

private:
    using ServerEvents = morvit_link::LinkServerSession::Events;
    using ClientEvents = morvit_link::LinkClientSession::Events;

    void start();
    void stopTicks();
    Bytes drawNonce();
    morvit_link::PairingChannel padChannel() const;
    void macAct(ServerEvents events);
    void padAct(ClientEvents events);
    void pumpMac();
    void pumpPad();
    void deliverToPad(Bytes bytes);
    void deliverToMac(Bytes bytes);
    void sendDatagram(Bytes bytes);
    void receiveDatagram(const Bytes& bytes);
    Fate nextFate();

    Options options_;
    platform::executor::ManualExecutor executor_;
    platform::crypto::ScriptedRandom random_;
    Mac mac_;
    Pad pad_;
    Bytes binding_;
    std::optional<morvit_link::LinkServerSession> server_;
    std::optional<morvit_link::LinkClientSession> client_;
    morvit_link::LaneScheduler macLanes_;
    morvit_link::LaneScheduler padLanes_;
    std::deque<Fate> fates_;
    std::optional<Bytes> heldBack_;
    bool controlCut_ = false;
    std::uint64_t connection_ = 0;
    std::vector<platform::executor::TaskHandle> ticks_;
    // Deliveries in flight; a handle that is dropped cancels its delivery.
    std::vector<platform::executor::TaskHandle> pending_;
};

}  // namespace link_loopback
