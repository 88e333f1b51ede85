#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvit_link {

// The fixed ASCII texts that separate the link's key derivations, transcripts
// and commitments from one another. This computer and the iPad use these same
// values; changing one breaks pairing, allowing or cable authentication with
// every peer, so they never change. Only their lengths are fixed by the wire.
struct LinkLabels {
    // Pairing by code or QR text: the HKDF salt of all three derivations and their infos.
    static constexpr std::string_view pairingSalt = "morvit-pair-v1";
    static constexpr std::string_view pairingCheck = "pair-check";
    static constexpr std::string_view pairingProof = "pair-proof";
    static constexpr std::string_view pairingConfirmation = "pair-finish";
    static constexpr std::string_view pairingTranscript = "morvit-pair";
    // Allow on Wi-Fi.
    static constexpr std::string_view allowTranscript = "morvit-allow";
    static constexpr std::string_view allowCommitment = "morvit-allow-commit-v1";
    static constexpr std::string_view allowCode = "morvit-allow-code-v1";
    static constexpr std::string_view allowSalt = "morvit-allow-v1";
    static constexpr std::string_view allowAcceptance = "allow-okay";
    // Cable authentication and its keys.
    static constexpr std::string_view cableTranscript = "morvit-usb-v1";
    static constexpr std::string_view cableFrameKey = "morvit-usb-frame-key1";
    static constexpr std::string_view cableVideoKey = "morvit-usb-video-k1";
    // The TLS exporter label of the Wi-Fi channel binding (RFC 5705 keeps
    // labels beginning "EXPORTER" for private use).
    static constexpr std::string_view tlsExporter = "EXPORTER-morvit-link-v1";

    static constexpr std::array<std::string_view, 14> all = {
        pairingSalt,     pairingCheck,    pairingProof,  pairingConfirmation, pairingTranscript,
        allowTranscript, allowCommitment, allowCode,     allowSalt,           allowAcceptance,
        cableTranscript, cableFrameKey,   cableVideoKey, tlsExporter,
    };

    // A label as the bytes that enter a derivation or transcript.
    static std::span<const std::uint8_t> bytes(std::string_view label) {
        return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
    }
};

static_assert(LinkLabels::pairingSalt.size() == 14);
static_assert(LinkLabels::pairingCheck.size() == 10);
static_assert(LinkLabels::pairingProof.size() == 10);
static_assert(LinkLabels::pairingConfirmation.size() == 11);
static_assert(LinkLabels::pairingTranscript.size() == 11);
static_assert(LinkLabels::allowTranscript.size() == 12);
static_assert(LinkLabels::allowCommitment.size() == 22);
static_assert(LinkLabels::allowCode.size() == 20);
static_assert(LinkLabels::allowSalt.size() == 15);
static_assert(LinkLabels::allowAcceptance.size() == 10);
static_assert(LinkLabels::cableTranscript.size() == 13);
static_assert(LinkLabels::cableFrameKey.size() == 21);
static_assert(LinkLabels::cableVideoKey.size() == 19);
static_assert(LinkLabels::tlsExporter.size() == 23);

}  // namespace morvit_link
