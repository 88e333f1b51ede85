/*
 * Streams a test pattern or the main screen through the real display streamer to a receiver in the
 * same process, then prints how many frames arrived and how long each stage took. Both ends share
 * a socket pair and one freshly drawn set of secrets, so no network or second device is needed.
 * The streamer reports through an event handler, which can end the run early by way of a small
 * latch; otherwise the chosen length ends it. The streamer is stopped before the receiver, and the
 * summary is read after both. Arguments are checked in full before anything is opened.
 */
#include "LoopbackCommand.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Crypto/Crypto.h"
#include "Platform/Crypto/Random.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/ShareTarget.h"
#include "VadoruvEze/SocketPair.h"
#include "VadoruvEze/StreamerOptions.h"

namespace display_loopback_tool {

using vadoruv_eze::LoopbackReceiver;

namespace {

// Refuses text with anything left over after the number, such as "5s", as well as empty text and
// values beyond 64 bits. "-5" does parse and is left to the caller's range check.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Two decimals whatever the locale.
std::string milliseconds(std::uint64_t nanoseconds) {
    char buffer[32];
    // Even the largest 64-bit count of nanoseconds comes to 17 characters here, so the buffer
    // can't be too small and the error code isn't looked at. 1,500,000 gives "1.50 ms".
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(nanoseconds) / 1e6,
                                       std::chars_format::fixed, 2);
    return std::string(buffer, written.ptr) + " ms";
}

// The stream's security: a fresh key and proofs for this run, the same on both ends.
std::optional<display_core::VideoSecurity> sessionSecurity() {
    auto& random = platform::crypto::systemRandom();
    const auto key = platform::crypto::randomArray<platform::crypto::SymmetricKey::kSize>(random);
    const auto session = platform::crypto::randomArray<4>(random);
    const auto macProof = platform::crypto::randomBytes(random, 16);
    const auto iPadProof = platform::crypto::randomBytes(random, 16);
    // A failed draw of any of the four leaves no security at all, and run then gives up rather
    // than streaming with a partial set.
    if (!key || !session || !macProof || !iPadProof) {
        return std::nullopt;
    }
    platform::crypto::Digest raw{};
    // SymmetricKey is built from a Digest, so the random bytes are first copied into one.
    std::copy(key->begin(), key->end(), raw.begin());
    // The first byte is the lowest: bytes 1, 2, 3, 4 give 0x04030201. Each is widened before its
    // shift, since a plain byte would be promoted to int and a high one shifted by 24 could reach
    // the sign bit.
    const std::uint32_t sessionID = static_cast<std::uint32_t>((*session)[0]) |
                                    static_cast<std::uint32_t>((*session)[1]) << 8 |
                                    static_cast<std::uint32_t>((*session)[2]) << 16 |
                                    static_cast<std::uint32_t>((*session)[3]) << 24;
    return display_core::VideoSecurity::derive(platform::crypto::SymmetricKey(raw), sessionID, *macProof,
                                               *iPadProof);
}

// Waits for the run's length or the streamer's end, whichever comes first.
class Finish {
public:
    // Called from the streamer's event handler. Signalling twice does no harm, as the flag simply
    // stays set.
    void signal() {
        {
            // The inner block frees the lock before the notify, so the woken thread doesn't at
            // once have to wait for it.
            const std::lock_guard guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
    }
    void waitFor(std::chrono::seconds length) {
        std::unique_lock guard(lock_);
        // The condition is tested before sleeping and after each wake-up. An end signalled before
        // the wait began is therefore not lost, and a spurious wake-up doesn't cut the run short.
        changed_.wait_for(guard, length, [this] { return done_; });
    }

private:
    // Guards done_, which one thread may set while another is waiting on it.
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
};

}  // namespace

std::expected<Arguments, std::string> parse(std::span<const std::string> arguments) {
    Arguments result;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Fetches the value of the current option and moves index past it, so the loop doesn't
        // take it for an option. It is called just in the branches that need a value, which leaves
        // flags free to come last.
        const auto value = [&]() -> std::expected<std::string, std::string> {
            if (index + 1 >= arguments.size()) {
                return std::unexpected(argument + " needs a value");
            }
            return arguments[++index];
        };
        if (argument == "--help" || argument == "-h") {
            result.help = true;
        } else if (argument == "--screen") {
            result.source = Arguments::Source::screen;
        } else if (argument == "--h264") {
            result.h264 = true;
        } else if (argument == "--seconds") {
            const auto text = value();
            if (!text) {
                return std::unexpected(text.error());
            }
            const auto seconds = wholeNumber(*text);
            // The range is checked on the 64-bit number, and its upper end is the constant that
            // the message shows.
            if (!seconds || *seconds < 1 || *seconds > maxSeconds) {
                return std::unexpected("--seconds takes a whole number from 1 to " + std::to_string(maxSeconds));
            }
            result.seconds = *seconds;
        } else if (argument == "--size") {
            const auto text = value();
            if (!text) {
                return std::unexpected(text.error());
            }
            const auto cross = text->find('x');
            // "1280x720" is cut at the first x into "1280" and "720". With no x both stay empty
            // and the check below refuses them.
            const auto width = cross == std::string::npos ? std::nullopt : wholeNumber(text->substr(0, cross));
            const auto height = cross == std::string::npos ? std::nullopt : wholeNumber(text->substr(cross + 1));
            if (!width || !height || *width < 16 || *height < 16 || *width > maxSide || *height > maxSide) {
                return std::unexpected("--size takes WIDTHxHEIGHT, each from 16 to " + std::to_string(maxSide));
            }
            // The size matters to the test pattern alone; with --screen, run doesn't use it.
            result.width = *width;
            result.height = *height;
        } else {
            return std::unexpected("unknown argument: " + argument);
        }
    }
    return result;
}

std::string usage() {
    return "usage: vesk-display-loopback [--screen] [--size WxH] [--seconds N] [--h264]\n"
           "  Streams the test pattern (or, with --screen, the main X display) through the\n"
           "  display streamer into a loopback receiver in this process and prints its summary.\n"
           "  --size WxH   the test pattern's size (default 1920x1080)\n"
           "  --seconds N  how long to stream, 1 to 600 (default 5)\n"
           "  --h264       always H.264; without it the stream is HEVC where this machine has a\n"
           "               hardware HEVC encoder, else H.264\n";
}

std::vector<std::string> summaryLines(const LoopbackReceiver::Summary& summary) {
    std::vector<std::string> lines;
    // Counts presented frames and, apart, those whose timing was incomplete, which tells how far
    // the stage figures below speak for the run.
    lines.push_back("frames presented: " + std::to_string(summary.presented) + " (without a complete timing: " +
                    std::to_string(summary.unmeasured) + ")");
    lines.push_back("decode errors: " + std::to_string(summary.decodeErrors));
    // The format is empty when the receiver accepted none, so it is tested before its fields are
    // read.
    if (summary.format) {
        lines.push_back("format: " + std::string(display_core::displayName(summary.format->codec())) + " " +
                        std::to_string(summary.format->width()) + "x" + std::to_string(summary.format->height()) +
                        " at " + std::to_string(summary.format->framesPerSecond()) + " fps");
    } else {
        lines.push_back("format: none accepted");
    }
    // One line for each stage in the summary, with its own frame count, as stages needn't have the
    // same number of measurements.
    for (const auto& [stage, latency] : summary.stages) {
        lines.push_back(std::string(display_core::label(stage)) + ": p50 " + milliseconds(latency.p50()) +
                        ", p95 " + milliseconds(latency.p95()) + ", max " + milliseconds(latency.max()) + " (" +
                        std::to_string(latency.count()) + " frames)");
    }
    lines.push_back(summary.offsetUncertainty
                        ? "clock offset uncertainty: " + milliseconds(*summary.offsetUncertainty)
                        : std::string("clock offset: no estimate"));
    return lines;
}

int run(std::span<const std::string> arguments) {
    const auto parsed = parse(arguments);
    if (!parsed) {
        std::cerr << "vesk-display-loopback: " << parsed.error() << "\n" << usage();
        // 2 stands for a refused command line, 1 for a run that couldn't start or showed no frame,
        // 0 for success and help.
        return 2;
    }
    if (parsed->help) {
        std::cout << usage();
        return 0;
    }
    const bool screen = parsed->source == Arguments::Source::screen;
    // Optional because each branch below builds the source in its own way; by the end of the if it
    // is filled.
    std::optional<vadoruv_eze::FrameSourceKind> source;
    if (screen) {
        const auto target = vadoruv_eze::ShareTargets::mainTarget();
        if (!target) {
            std::cerr << "vesk-display-loopback: no X display to capture\n";
            return 1;
        }
        source = vadoruv_eze::FrameSourceKind::screen(*target, display_core::CaptureScale::native);
    } else {
        source = vadoruv_eze::FrameSourceKind::synthetic({parsed->width, parsed->height});
    }
    auto pair = vadoruv_eze::SocketPair::make();
    // Made once and given to both the receiver and the streamer's options; with two separate calls
    // the ends would hold different keys.
    const auto security = sessionSecurity();
    if (!pair || !security) {
        std::cerr << "vesk-display-loopback: cannot make the socket pair or the session key\n";
        return 1;
    }
    // Takes the second end of the pair; the first is kept for the streamer's connect callback.
    auto receiver = LoopbackReceiver::make(std::move(pair->second), *security,
                                           display_core::VideoDecodeCapabilities::hevc444);

    // The streamer takes its end once; a second attempt finds it used.
    auto senderEnd = std::make_shared<std::optional<platform::files::UniqueFd>>(std::move(pair->first));
    // Shared, like the descriptor's slot, so that copies of the callback use the same lock and see
    // the same used-up state.
    auto senderLock = std::make_shared<std::mutex>();
    // The streamer sends the screen only on an iPad's route, never to the
    // simulator's local port; this pair never leaves the process, so the
    // screen rides it as the cable's stream would.
    const auto route = screen ? vadoruv_eze::VideoRoute::usb : vadoruv_eze::VideoRoute::simulator;
    vadoruv_eze::StreamerOptions::Connect connect =
        [senderEnd, senderLock, route]() -> std::expected<vadoruv_eze::ConnectedVideoSocket, vadoruv_eze::VideoConnectError> {
        // Held from the test to the reset, so two calls at once can't both take the descriptor.
        const std::lock_guard guard(*senderLock);
        if (!*senderEnd) {
            return std::unexpected(vadoruv_eze::VideoConnectError::socket("the loopback pair was used"));
        }
        auto fd = std::move(**senderEnd);
        // Moving the descriptor out leaves the optional filled with an emptied object; it is this
        // reset that makes the next call find the pair used.
        senderEnd->reset();
        return vadoruv_eze::ConnectedVideoSocket(std::move(fd), route, "loopback receiver in this process");
    };
    // HEVC is the request made without --h264; the usage text tells when the stream is H.264 all
    // the same.
    vadoruv_eze::StreamerOptions options(*source,
                                         parsed->h264 ? display_core::VideoCodecKind::h264
                                                      : display_core::VideoCodecKind::hevc,
                                         std::nullopt, false, std::nullopt, std::move(connect));
    // Has to be set before the options are moved into the streamer below.
    options.security = *security;

    // Shared with the event handler, so the latch lives as long as either of them holds it.
    auto finish = std::make_shared<Finish>();
    auto streamer = vadoruv_eze::DisplayStreamer::make(std::move(options), [finish](const vadoruv_eze::StreamerEvent& event) {
        // Statistics and reports are left out to keep stderr to the events that tell of the
        // stream's course.
        if (event.is<vadoruv_eze::StreamerEvent::Stats>() || event.is<vadoruv_eze::StreamerEvent::Report>()) {
            return;
        }
        std::cerr << event.describe() << "\n";
        // Either event means no more frames will come, so the wait below ends before the full
        // length.
        if (event.is<vadoruv_eze::StreamerEvent::Fatal>() || event.is<vadoruv_eze::StreamerEvent::Ended>()) {
            finish->signal();
        }
    });
    // The receiver starts first, so that it is already running when the streamer begins to send.
    receiver->start();
    streamer->start();
    finish->waitFor(std::chrono::seconds(parsed->seconds));
    // The receiver is stopped after this returns, so its end stays in service for as long as the
    // streamer is working.
    streamer->stopAndWait();
    receiver->stop();

    const auto summary = receiver->summary();
    for (const auto& line : summaryLines(summary)) {
        std::cout << line << "\n";
    }
    if (const auto reason = receiver->closedReason()) {
        std::cout << "receiver closed: " << *reason << "\n";
    }
    // A run can go through without an error and still show nothing. The summary is printed in that
    // case too, and the status tells a calling script that it failed.
    if (summary.presented == 0) {
        std::cerr << "vesk-display-loopback: no frame was presented\n";
        return 1;
    }
    return 0;
}

}  // namespace display_loopback_tool
