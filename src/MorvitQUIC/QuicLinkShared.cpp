/*
 * Holds the values and small conversions that the QUIC link code shares. It fixes the transport
 * and TLS options, runs the caller's verifier on the peer's leaf certificate, and turns transport
 * reports and interfaces into the link's own types. The verify step and the later look at a
 * connection group both build their result with PeerCertificate::from, so the same bytes give the
 * same fingerprint in both places. Apart from the two content contexts, made on first use, no
 * state is kept here.
 */
#include "MorvitQUIC/QuicLinkShared.h"

#include <cmath>
#include <vector>

#include "MorvitLink/LinkLabels.h"
#include "MorvitLink/LinkProtocol.h"

namespace morvit_quic {

using platform::quic::ContentContext;
using platform::quic::PathInterface;

// A certificate whose fingerprint cannot be formed gives nothing, so a result from here can be
// looked up by fingerprint without a further check.
std::optional<PeerCertificate> PeerCertificate::from(ByteView certificateDer) {
    auto fingerprint = LinkFingerprint::of(certificateDer);
    if (!fingerprint) {
        return std::nullopt;
    }
    return PeerCertificate{*fingerprint, LinkIdentityStore::subjectSummary(certificateDer)};
}

// The contexts are never destroyed: the receiver's queue may read them while
// the process ends.
const ContentContext& quicControlContentContext() {
    // A local static is initialised once even when several threads make the first call together.
    static const ContentContext* const context = new ContentContext{"morvit.control", 0, 0.5};
    return *context;
}

const ContentContext& quicPenContentContext() {
    static const ContentContext* const context = new ContentContext{"morvit.pen", 40, 1.0};
    return *context;
}

platform::quic::QuicOptions linkQuicOptions() {
    platform::quic::QuicOptions options;
    options.alpn = {std::string(morvit_link::LinkProtocol::alpn)};
    options.idleTimeout = morvit_link::LinkProtocol::idleTimeout;
    options.maxDatagramFrameSize = 1200;
    options.initialMaxStreamsBidi = 4;
    options.initialMaxStreamDataBidiRemote = 1'048'576;
    options.initialMaxData = 4'194'304;
    return options;
}

platform::quic::TlsOptions linkTlsOptions(const LinkIdentity& identity, platform::quic::PeerVerifier verify) {
    platform::quic::TlsOptions tls;
    tls.identity = platform::quic::TlsIdentity{identity.privateKeyPkcs8(), identity.certificate()};
    tls.verify = std::move(verify);
    return tls;
}

WifiLinkInterfaces WifiLinkInterfaces::apply(bool peerToPeer, bool wifiOnly,
                                             std::optional<std::string> interface) {
    WifiLinkInterfaces result;
    // A named interface turns peer-to-peer on whatever the flag says, and wifiOnly then has no
    // effect. For example apply(false, true, "wlan0") gives includePeerToPeer true,
    // requiredInterface "wlan0" and requiresWifi false.
    result.includePeerToPeer = peerToPeer || interface.has_value();
    if (interface) {
        result.requiredInterface = std::move(interface);
    } else {
        result.requiresWifi = wifiOnly;
    }
    return result;
}

bool verifyPeerTrust(const std::optional<Bytes>& leaf,
                     const std::function<bool(const std::optional<PeerCertificate>&)>& verifier) {
    std::optional<PeerCertificate> certificate;
    // An empty leaf counts as no leaf. The verifier is called in either case, so it must give its
    // own answer for a peer without a usable certificate.
    if (leaf && !leaf->empty()) {
        certificate = PeerCertificate::from(*leaf);
    }
    return verifier(certificate);
}

std::optional<PeerCertificate> peerCertificate(const platform::quic::ConnectionGroup& group) {
    const auto leaf = group.peerCertificate();
    if (!leaf || leaf->empty()) {
        return std::nullopt;
    }
    return PeerCertificate::from(*leaf);
}

Bytes channelBinding(const platform::quic::ConnectionGroup& group) {
    Bytes secret = group.exporterSecret(morvit_link::LinkLabels::tlsExporter, 32);
    // A secret of the wrong length is replaced by an empty one, so callers need to test only for
    // empty before they bind to it.
    if (secret.size() != 32) {
        return {};
    }
    return secret;
}

base::Duration durationFromSeconds(double seconds) {
    // NaN needs the isfinite test, because every ordered comparison with it is false and it would
    // pass the second one.
    if (!std::isfinite(seconds) || seconds <= 0) {
        return base::Duration::zero();
    }
    // The cap comes before the conversion, since turning a double too large for the integer type
    // is undefined. At the cap the product is 3.6e12, which fits easily; 0.25 s gives 250,000,000
    // ns.
    const double capped = std::min(seconds, 3600.0);
    return base::Duration::nanoseconds(static_cast<std::uint64_t>(capped * 1'000'000'000.0));
}

morvit_link::TransportPathSample pathSample(const platform::quic::TransferReport& report) {
    // The fields are filled by position, so this order must follow the declaration of
    // TransportPathSample. The three durations share a type, and a swap would still compile.
    return morvit_link::TransportPathSample{
        durationFromSeconds(report.smoothedRtt),
        durationFromSeconds(report.minimumRtt),
        durationFromSeconds(report.rttVariance),
        report.sentBytes,
        report.retransmittedBytes,
    };
}

std::optional<morvit_link::WifiPathChooser::Path> classifyPath(std::span<const PathInterface> interfaces) {
    using Kind = morvit_link::NetworkPath::InterfaceKind;
    std::vector<morvit_link::NetworkPath::Interface> converted;
    for (const auto& interface : interfaces) {
        switch (interface.kind) {
            case PathInterface::Kind::loopback:
                // This continues the for loop and so skips the interface, while the breaks below
                // only leave the switch.
                continue;
            case PathInterface::Kind::wifi:
                converted.push_back({interface.name, Kind::wifi});
                break;
            case PathInterface::Kind::wiredEthernet:
                converted.push_back({interface.name, Kind::wiredEthernet});
                break;
            case PathInterface::Kind::cellular:
                converted.push_back({interface.name, Kind::cellular});
                break;
            case PathInterface::Kind::other:
                converted.push_back({interface.name, Kind::other});
                break;
        }
    }
    // This machine has no peer-to-peer Wi-Fi: a name that looks like one counts by its kind.
    return morvit_link::WifiPathChooser::classifyLocal(converted);
}

}  // namespace morvit_quic
