#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "VadoruvEze/LoopbackReceiver.h"

// vesk-display-loopback: streams the test pattern or the screen through the
// display streamer into a loopback receiver in this process, over a socket
// pair, and prints what the receiver saw.
namespace display_loopback_tool {

struct Arguments {
    enum class Source : std::uint8_t { testPattern, screen };

    Source source = Source::testPattern;
    // The test pattern's size; the screen keeps its own.
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    std::int64_t seconds = 5;
    bool h264 = false;
    bool help = false;
};

inline constexpr std::int64_t maxSeconds = 600;
inline constexpr std::int64_t maxSide = 8192;

// --screen, --size WxH, --seconds N, --h264, --help.
std::expected<Arguments, std::string> parse(std::span<const std::string> arguments);
std::string usage();

// The receiver's summary as lines: frames, decode errors, format, one line per
// stage in milliseconds, the clock offset's uncertainty.
std::vector<std::string> summaryLines(const vadoruv_eze::LoopbackReceiver::Summary& summary);

// Runs the loop; progress and errors go to stderr, the summary to stdout; the
// process's exit status.
int run(std::span<const std::string> arguments);

}  // namespace display_loopback_tool
