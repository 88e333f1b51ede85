#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VadoruvEze/CodecBench.h"

// vesk-codec-bench: runs the codec benchmark and prints its result table.
namespace codec_bench_tool {

struct Arguments {
    // Indexes into CodecBench modes (1...5 on the command line); empty = the default mode.
    std::vector<vadoruv_eze::CodecBench::Mode> modes;
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    std::optional<std::int64_t> seconds;
    bool help = false;
};

// --mode N (1...5, repeatable) or --mode all, --seconds N, --size WxH, --help.
std::expected<Arguments, std::string> parse(std::span<const std::string> arguments);
std::string usage();

// "No hardware encoder (<reason>): running the software encoders (libx264, libx265)."
// or "Hardware encoder: VAAPI on <node>."
std::string encoderLine();
// A header line and one line per result.
std::vector<std::string> table(std::span<const vadoruv_eze::CodecBench::Result> results);

// Runs the benchmark; prints to stdout, errors to stderr; the process's exit status.
// A mode that cannot be measured as named is left out with its reason; the status
// is 1 when no mode could be measured.
int run(std::span<const std::string> arguments);

}  // namespace codec_bench_tool
