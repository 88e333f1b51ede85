/*
 * Simulates an iPad that reaches the receiver over Wi-Fi, using an in-memory QUIC transport in
 * place of a network. WifiRoad builds and starts the receiver, and its methods run the WifiPad
 * calls through rig.on, carrying results out in captured locals. A pad has to connect before it
 * can send pen datagrams or pings, since connecting fills in the group and control stream that
 * both go through.
 */
#pragma once

#include <memory>
#include <string>

#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/SelfSignedCertificate.h"
#include "Platform/Quic/MemoryTransport.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace receiver_peers {

using morvit_link::Bytes;
using morvit_link::ControlRecord;
using platform::quic::ConnectionState;
using platform::quic::ListenerState;
using platform::quic::MemoryConnectionGroup;
using platform::quic::MemoryStream;

// An iPad on the Wi-Fi route as the QUIC transport double sees it: its
// certificate at the handshake, its control stream with a hello, and pen
// datagrams carrying the send time.
struct WifiPad {
    WifiPad(key_store_doubles::MemoryKeyStore& store, const std::string& name)
        : identity(
              *morvit_quic::LinkIdentityStore::create(store, name, name, platform::crypto::systemRandom())) {}
    // The iPad whose certificate is made for this key, as on the cable.
    WifiPad(const platform::crypto::P256PrivateKey& key, const std::string& name)
        : identity(withKey(key, name)) {}

    // Signs the certificate body with the key whose public half it carries, and takes the
    // fingerprint from that same public key, so all parts of the identity agree. The serial is
    // fixed, so certificates made here differ by key and name, not by serial.
    static morvit_quic::LinkIdentity withKey(const platform::crypto::P256PrivateKey& key,
                                             const std::string& name) {
        const Bytes serial{0x01, 0x02, 0x03};
        const Bytes tbs =
            *morvit_quic::SelfSignedCertificate::tbsCertificate(serial, name, key.publicKey().x963());
        const Bytes certificate = *morvit_quic::SelfSignedCertificate::certificate(tbs, *key.sign(tbs));
        return morvit_quic::LinkIdentity(
            key, certificate, *morvit_link::UsbAuthTranscript::fingerprint(key.publicKey().x963()), name);
    }

    bool connect(platform::quic::MemoryListener& listener) {
        group = listener.arrive(identity.certificate());
        // Set before the ready report, so whatever reacts to that state already finds the exporter
        // in place.
        group->exporter = Bytes(32, 0x5A);
        group->reportState(ConnectionState::ready);
        control = group->peerOpensStream();
        return control->deliver(*ControlRecord::hello({{1, 7}, 1200}).encode());
    }
    bool pen(duroro_daved_core::SpikePacket::Kind kind, float x, float y, base::Instant sentAt) {
        // The counter advances before the delivery check, so a failed send still uses up a number.
        // The first call puts 1 in both the packet and the datagram around it.
        const Bytes packet = ReceiverRig::pen(kind, ++sequence, x, y);
        morvit_link::PenDatagram::PenState state{};
        // The packet must fit in PenState, as the copy has no bound of its own; a shorter one
        // leaves zeros behind it.
        std::copy(packet.begin(), packet.end(), state.begin());
        auto datagram = morvit_link::PenDatagram::make(sequence, sentAt.nanoseconds(), state, std::nullopt);
        return group && group->flow && group->flow->deliver(datagram->encode());
    }

    // The iPad's side of the control lane's liveness: what the computer sent
    // is taken in, and a ping goes out.
    bool keepAlive(base::Instant now) {
        if (!control) {
            return false;
        }
        // Completes sends until none is left, before the record of sent data is cleared.
        while (control->completeSend()) {
        }
        control->sent.clear();
        return control->deliver(*ControlRecord::ping(++pings, now.nanoseconds()).encode());
    }

    morvit_quic::LinkIdentity identity;
    std::uint32_t pings = 0;
    std::shared_ptr<MemoryConnectionGroup> group;
    std::shared_ptr<MemoryStream> control;
    std::uint32_t sequence = 0;
};

struct WifiRoad {
    explicit WifiRoad(bool withDaemon = false) : rig(withDaemon) {
        // When make fails the rig is left unstarted, so tests check rig.receiver first.
        if (rig.make(rig.configuration(true, withDaemon))) {
            rig.start();
            rig.settle();
        }
    }
    // The newest listener; one must exist already.
    platform::quic::MemoryListener& listener() { return *rig.transport.listeners.back(); }
    void trust(const WifiPad& pad) {
        rig.on([&] {
            (void)rig.receiver->trust()->pinWired(pad.identity.fingerprint(), "Drawing iPad", false);
        });
    }
    bool connect(WifiPad& pad) {
        bool ok = false;
        rig.on([&] { ok = pad.connect(listener()); });
        return ok;
    }
    bool pen(WifiPad& pad, duroro_daved_core::SpikePacket::Kind kind, float x, float y) {
        bool ok = false;
        rig.on([&] { ok = pad.pen(kind, x, y, rig.executor.now()); });
        return ok;
    }
    std::size_t peers() {
        std::size_t n = 0;
        rig.on([&] { n = rig.receiver->wifiPeers().size(); });
        return n;
    }

    ReceiverRig rig;
    key_store_doubles::MemoryKeyStore padKeys;
};

}  // namespace receiver_peers
