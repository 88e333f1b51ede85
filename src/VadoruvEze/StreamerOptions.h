#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Base/Time.h"
#include "DisplayCore/BitrateController.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/VideoSecurity.h"
#include "Platform/Executor/Executor.h"
#include "VadoruvEze/EncoderFactory.h"
#include "VadoruvEze/StreamerTypes.h"
#include "VadoruvEze/VideoRoute.h"

namespace vadoruv_eze {

using display_core::ThermalLevel;

// What the display controller gives one streamer. The closures may be called
// from any thread.
struct StreamerOptions {
    using Connect = std::function<std::expected<ConnectedVideoSocket, VideoConnectError>()>;

    StreamerOptions(FrameSourceKind source, VideoCodecKind codec, std::optional<std::filesystem::path> logPath,
                    bool reconnect, std::optional<std::function<bool()>> permission, Connect connect);

    FrameSourceKind source;
    VideoCodecKind codec;
    // The JSON-lines log; none writes no log.
    std::optional<std::filesystem::path> logPath;
    // Opens the video stream; blocks, so it never runs on the streamer's queue.
    Connect connect;
    // After a link failure, connect again after 1 s instead of ending.
    bool reconnect;
    // The screen-recording check: X11's for a screen source, always true for
    // the test pattern and injected sources, unless one is given.
    std::function<bool()> permission;
    std::function<EncodeResult(EncodeResult)> encoderResultFilter;
    display_core::VideoSecurity security = display_core::VideoSecurity::unsecured();
    // The stream is the link's shared Wi-Fi stream.
    bool sharedStream = false;
    base::Duration encoderDeadline = base::Duration::seconds(5);
    // Replaces VideoEncoder::make.
    std::optional<EncoderFactory::Creation> encoderFactory;
    std::optional<PixelSize> sizeLimit;
    // The route whose presets drive adaptation; none adapts nothing.
    std::optional<display_core::DisplayRoutePreset::Route> adaptiveBitrate;
    display_core::DisplayQuality quality = display_core::DisplayQuality::drawing;
    bool adaptiveResolution = true;
    display_core::DisplayCrop crop = display_core::DisplayCrop::full();
    std::function<ThermalLevel()> thermal = defaultThermal;

    // The machine's thermal state: the hottest thermal zone against its
    // passive, hot and critical trip points.
    static ThermalLevel defaultThermal();
    // Raw levels 0...3 in order; anything else counts as serious.
    static ThermalLevel thermalFromRaw(std::int64_t raw);
};

// Where a streamer runs. Defaults serve the application; tests put the
// streamer in virtual time.
struct StreamerEnvironment {
    // The streamer's serial queue; none creates "com.ferrowgate.morvit.display.sender".
    std::shared_ptr<platform::executor::Executor> queue;
    // Runs a blocking connection attempt off the queue once the delay has
    // passed; none starts a thread of its own for each attempt.
    std::function<void(base::Duration delay, std::function<void()> attempt)> runConnect;
    // Whether HEVC and HEVC 4:4:4 encode here; none asks the shared probe.
    std::function<void(base::Duration deadline, std::function<void(display_core::EncoderSupport)>)> encoderSupport;
    // The wall clock of the log's time stamps.
    std::function<std::chrono::system_clock::time_point()> wallClock;
};

}  // namespace vadoruv_eze
