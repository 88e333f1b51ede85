#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ClosedRange.h"
#include "Base/EnumCases.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoProof.h"
#include "Platform/Crypto/Random.h"

namespace display_core {

// Why a Display mode session ended or was refused; the raw value is the case's
// position. Inside an optional reason the raw value 22 stands for none.
enum class DisplayStopReason : std::uint8_t {
    none = 0,
    iPadStopped = 1,
    disconnected = 2,
    asleep = 3,
    screenLocked = 4,
    sessionInactive = 5,
    permissionRevoked = 6,
    captureFailed = 7,
    encoderFailed = 8,
    videoStreamFailed = 9,
    displayChanged = 10,
    notAllowed = 11,
    busy = 12,
    permissionNotAsked = 13,
    permissionDenied = 14,
    macStopped = 15,
    pausedOnMac = 16,
    sourceGone = 17,
    sourceHidden = 18,
    inputPaused = 19,
    extendUnavailable = 20,
    windowNotFront = 21,
};

inline constexpr std::uint8_t noStopReasonRaw = 22;

// The case's name, as log lines print it ("iPadStopped").
std::string_view caseName(DisplayStopReason reason);
std::string describe(DisplayStopReason reason);

// Proofs drawn from a secure random source; nothing when it fails.
std::optional<VideoProof> randomVideoProof(
    platform::crypto::RandomSource& source = platform::crypto::systemRandom());
std::optional<VideoProofs> randomVideoProofs(
    platform::crypto::RandomSource& source = platform::crypto::systemRandom());

// The iPad's 64-byte request to start or stop showing a Mac display or window.
class DisplayRequest {
public:
    enum class Op : std::uint8_t { start = 1, stop = 2 };

    static constexpr std::uint32_t magic = 0x4D52'5656;  // "VVRM"
    static constexpr std::size_t size = 64;
    static constexpr base::ClosedRange<std::int64_t> maxSizeSides{64, 8192};

    // Fails for session 0 or a maxSize side outside 64...8192. A stop keeps op,
    // codec, maxSize and session and stores the canonical stop fields; a start
    // keeps hiDPI only with the virtual display. Proofs are not checked here.
    static std::optional<DisplayRequest> make(Op op, std::uint32_t session, PixelSize maxSize,
                                              VideoCodecKind codec, VideoProofs proofs, DisplaySource source,
                                              DisplayCrop crop, DisplayQuality quality, bool hiDPI);
    static std::optional<DisplayRequest> makeStart(std::uint32_t session, PixelSize maxSize,
                                                   VideoProofs proofs, VideoCodecKind codec,
                                                   DisplaySource source, DisplayCrop crop,
                                                   DisplayQuality quality, bool hiDPI);
    // The canonical stop: h264, 1920 x 1080, zero proofs, the main display,
    // the full crop, drawing, no hiDPI; nothing for session 0.
    static std::optional<DisplayRequest> stop(std::uint32_t session);

    std::vector<std::uint8_t> encode() const;
    // At least four bytes and the request magic; a match may still not decode.
    static bool matches(std::span<const std::uint8_t> payload);
    static std::optional<DisplayRequest> decodeResult(std::span<const std::uint8_t> payload);

    Op op() const { return op_; }
    VideoCodecKind codec() const { return codec_; }
    PixelSize maxSize() const { return maxSize_; }
    std::uint32_t session() const { return session_; }
    const VideoProofs& proofs() const { return proofs_; }
    DisplaySource source() const { return source_; }
    DisplayCrop crop() const { return crop_; }
    DisplayQuality quality() const { return quality_; }
    bool hiDPI() const { return hiDPI_; }

    bool operator==(const DisplayRequest&) const = default;

private:
    DisplayRequest(Op op, VideoCodecKind codec, PixelSize maxSize, std::uint32_t session, VideoProofs proofs,
                   DisplaySource source, DisplayCrop crop, DisplayQuality quality, bool hiDPI)
        : op_(op),
          codec_(codec),
          maxSize_(maxSize),
          session_(session),
          proofs_(proofs),
          source_(source),
          crop_(crop),
          quality_(quality),
          hiDPI_(hiDPI) {}

    Op op_;
    VideoCodecKind codec_;
    PixelSize maxSize_;
    std::uint32_t session_;
    VideoProofs proofs_;
    DisplaySource source_;
    DisplayCrop crop_;
    DisplayQuality quality_;
    bool hiDPI_;
};

// The Mac's 36-byte answer about one session.
class DisplayReply {
public:
    enum class State : std::uint8_t { starting = 1, streaming = 2, permissionNeeded = 3, stopped = 4 };

    static constexpr std::uint32_t magic = 0x4D52'5644;  // "DVRM"
    static constexpr std::size_t size = 36;
    static constexpr base::ClosedRange<double> displaySides{1, 65536};

    // Starting and streaming need display sides in 1...65536; refusals and
    // stops need display and native (0, 0). Video and native sides lie in
    // 0...65535. The display size is stored rounded to single precision.
    static std::optional<DisplayReply> make(State state, DisplayStopReason reason, std::uint32_t session,
                                            double displayWidth, double displayHeight, PixelSize video,
                                            DisplaySource source, PixelSize native);

    std::vector<std::uint8_t> encode() const;
    static bool matches(std::span<const std::uint8_t> payload);
    static std::optional<DisplayReply> decode(std::span<const std::uint8_t> payload);

    State state() const { return state_; }
    DisplayStopReason reason() const { return reason_; }
    std::uint32_t session() const { return session_; }
    double displayWidth() const { return displayWidth_; }
    double displayHeight() const { return displayHeight_; }
    PixelSize video() const { return video_; }
    DisplaySource source() const { return source_; }
    PixelSize native() const { return native_; }

    bool operator==(const DisplayReply&) const = default;

private:
    DisplayReply(State state, DisplayStopReason reason, std::uint32_t session, float displayWidth,
                 float displayHeight, PixelSize video, DisplaySource source, PixelSize native)
        : state_(state),
          reason_(reason),
          session_(session),
          displayWidth_(displayWidth),
          displayHeight_(displayHeight),
          video_(video),
          source_(source),
          native_(native) {}

    State state_;
    DisplayStopReason reason_;
    std::uint32_t session_;
    // Single precision, as the wire carries them. Held as float rather than a
    // double rounded through float: g++ 12.2's SLP vectoriser at -O2 and above
    // drops such a round trip of two neighbouring values, and the reply would keep
    // the unrounded sides (src/LinkFraming/tests/compiler/FloatRoundTrip.cpp shows it).
    float displayWidth_;
    float displayHeight_;
    PixelSize video_;
    DisplaySource source_;
    PixelSize native_;
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::DisplayStopReason> {
    using R = display_core::DisplayStopReason;
    static constexpr std::array all{R::none,
                                    R::iPadStopped,
                                    R::disconnected,
                                    R::asleep,
                                    R::screenLocked,
                                    R::sessionInactive,
                                    R::permissionRevoked,
                                    R::captureFailed,
                                    R::encoderFailed,
                                    R::videoStreamFailed,
                                    R::displayChanged,
                                    R::notAllowed,
                                    R::busy,
                                    R::permissionNotAsked,
                                    R::permissionDenied,
                                    R::macStopped,
                                    R::pausedOnMac,
                                    R::sourceGone,
                                    R::sourceHidden,
                                    R::inputPaused,
                                    R::extendUnavailable,
                                    R::windowNotFront};
};

template <>
struct base::EnumCases<display_core::DisplayRequest::Op> {
    static constexpr std::array all{display_core::DisplayRequest::Op::start,
                                    display_core::DisplayRequest::Op::stop};
};

template <>
struct base::EnumCases<display_core::DisplayReply::State> {
    using S = display_core::DisplayReply::State;
    static constexpr std::array all{S::starting, S::streaming, S::permissionNeeded, S::stopped};
};
