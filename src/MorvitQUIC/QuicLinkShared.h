#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "Base/Time.h"
#include "MorvitLink/LinkMetrics.h"
#include "MorvitLink/NetworkPath.h"
#include "MorvitLink/PeerFingerprint.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/LinkPeerID.h"
#include "Platform/Quic/QuicTransport.h"

namespace morvit_quic {

// The content contexts of the link: control records never expire and yield
// to pen datagrams, which expire after 40 ms.
const platform::quic::ContentContext& quicControlContentContext();
const platform::quic::ContentContext& quicPenContentContext();

// The QUIC transport values both ends use: ALPN "morvit/1", idle time-out
// 10 s, datagram frames up to 1200 bytes, 4 bidirectional streams, 1 MiB per
// stream and 4 MiB per connection. TLS is always 1.3 with certificates on both
// sides and no resumption or tickets; the transport offers nothing else.
platform::quic::QuicOptions linkQuicOptions();
// This machine's identity for the TLS layer and the verify step.
platform::quic::TlsOptions linkTlsOptions(const LinkIdentity& identity, platform::quic::PeerVerifier verify);

// Which interfaces a listener or dial may use. Peer-to-peer Wi-Fi does not
// exist on Linux, so only the choice is kept; the transport binds to all
// interfaces.
struct WifiLinkInterfaces {
    bool includePeerToPeer = false;
    std::optional<std::string> requiredInterface;
    bool requiresWifi = false;

    static WifiLinkInterfaces apply(bool peerToPeer, bool wifiOnly, std::optional<std::string> interface);
    bool operator==(const WifiLinkInterfaces&) const = default;
};

// The TLS verify step of both ends: the leaf certificate (absent when the
// peer showed none) becomes a PeerCertificate, absent when unusable, and the
// caller's verifier answers.
bool verifyPeerTrust(const std::optional<Bytes>& leaf,
                     const std::function<bool(const std::optional<PeerCertificate>&)>& verifier);
std::optional<PeerCertificate> peerCertificate(const platform::quic::ConnectionGroup& group);
// The 32-byte channel binding of a connection (the TLS exporter secret for
// the link's label), or empty when none of that length can be had.
Bytes channelBinding(const platform::quic::ConnectionGroup& group);

// Zero unless finite and positive; at most 3600 s; truncated to the nanosecond.
base::Duration durationFromSeconds(double seconds);
morvit_link::TransportPathSample pathSample(const platform::quic::TransferReport& report);

// The link's Wi-Fi path for a connection's interfaces; loopback is left out.
std::optional<morvit_link::WifiPathChooser::Path> classifyPath(
    std::span<const platform::quic::PathInterface> interfaces);

}  // namespace morvit_quic
