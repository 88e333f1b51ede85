#pragma once

#include "Base/ClosedRange.h"
#include "Base/Time.h"

#include <cstdint>
#include <string_view>

namespace morvit_link {

// The constants every part of the Wi-Fi link agrees on. A feature is used when
// the negotiated version is at least its version constant.
namespace LinkProtocol {

inline constexpr std::string_view alpn = "morvit/1";
inline constexpr std::string_view bonjourServiceType = "_morvit._udp";
inline constexpr base::ClosedRange<std::uint8_t> versions{1, 7};
inline constexpr std::uint8_t pairingVersion = 2;
inline constexpr std::uint8_t penTransitionVersion = 3;
inline constexpr std::uint8_t penHistoryVersion = 4;
inline constexpr std::uint8_t qualityReportVersion = 5;
inline constexpr std::uint8_t preferencesVersion = 6;
inline constexpr std::uint8_t allowVersion = 7;
inline constexpr std::uint16_t maxDatagramPayload = 1200;
inline constexpr base::Duration pingInterval = base::Duration::seconds(1);
inline constexpr base::Duration handshakeTimeout = base::Duration::seconds(5);
inline constexpr base::Duration controlTimeout = base::Duration::seconds(5);
inline constexpr base::Duration clientControlTimeout = base::Duration::seconds(3);
inline constexpr base::Duration probeDeadline = base::Duration::seconds(2);
inline constexpr base::Duration pathReportInterval = base::Duration::seconds(2);
inline constexpr base::Duration idleTimeout = base::Duration::milliseconds(10'000);
inline constexpr base::Duration penExpiration = base::Duration::milliseconds(40);

}  // namespace LinkProtocol

// A wait told to a peer in whole seconds: rounded up (1 ns counts as one
// second) and capped at 255.
constexpr std::uint8_t waitSeconds(base::Duration wait) {
    constexpr std::uint64_t second = 1'000'000'000;
    const std::uint64_t seconds = wait.count() / second + (wait.count() % second != 0 ? 1 : 0);
    return static_cast<std::uint8_t>(seconds < 255 ? seconds : 255);
}

// When the iPad gives up a connection attempt.
namespace DialTimeout {

inline constexpr base::Duration cap = base::Duration::seconds(5);

// Expired once elapsed reaches 5 s when the Mac's certificate has been judged
// (answered), otherwise the smaller of unansweredLimit and 5 s.
constexpr bool hasExpired(base::Duration elapsed, bool answered, base::Duration unansweredLimit) {
    const base::Duration limit = answered ? cap : (unansweredLimit < cap ? unansweredLimit : cap);
    return elapsed >= limit;
}

}  // namespace DialTimeout

}  // namespace morvit_link
