/*
 * Turns the command line into a list of benchmark modes plus a picture size and length, runs the
 * modes one after another, and prints what came of each. Control goes from run to parse, then to
 * the line naming the encoder, then to the benchmark itself. Each measured result is kept until
 * the last mode has finished, so the table is printed once, after the progress lines. Bad
 * arguments travel back as text in the unexpected half of parse's return value, and run alone
 * turns outcomes into output and exit statuses.
 */
#include "CodecBenchCommand.h"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "Platform/Video/VideoEncoderSession.h"

namespace codec_bench_tool {

namespace {

using vadoruv_eze::CodecBench::Mode;
using vadoruv_eze::CodecBench::Result;

// The whole text has to be a number: from_chars stops at the first character it can't use, so
// "10s" leaves end short of the text's end and is refused. Empty text, a leading plus or blank,
// and a value too large for 64 bits are refused as well. A minus sign is accepted, which leaves
// negative values to the caller's range check.
std::optional<std::int64_t> number(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// to_chars writes a point as the decimal mark whatever the locale, and rounds to the given
// decimals: 0.9876 with 3 gives "0.988". It adds no terminator, so the string is built from the
// start and end pointers. A value too long for the buffer becomes "-".
std::string fixed(double value, int decimals) {
    char text[64] = {};
    const auto [end, error] =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("-");
}

// The text left-aligned in a column of the width, always followed by at least
// one blank so that a text wider than its column never runs into the next one.
std::string padded(std::string text, std::size_t width) {
    // "mode" in a column of 36 gets 32 blanks; a text of 27 in a column of 26 gets one, and the
    // rest of that line moves right.
    text.append(text.size() < width ? width - text.size() : 1, ' ');
    return text;
}

}  // namespace

std::string usage() {
    return "usage: vesk-codec-bench [--mode N|all]... [--seconds N] [--size WxH]\n"
           "  modes: 1 H.264 4:2:0 changed frames only (default), 2 HEVC 4:2:0 changed frames only,\n"
           "         3 HEVC 4:4:4 changed frames only, 4 H.264 4:2:0 every frame, 5 HEVC 4:4:4 every frame\n";
}

std::expected<Arguments, std::string> parse(std::span<const std::string> arguments) {
    // The defaults come from Arguments itself; the loop overwrites what the command line names, so
    // a repeated --seconds or --size takes its last value.
    Arguments parsed;
    const auto all = Mode::all();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            // Help takes no value and doesn't end the loop, so an error in a later argument still
            // wins over the help text.
            parsed.help = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            return std::unexpected("missing value after " + argument);
        }
        // Every option from here on takes exactly one value; stepping i here keeps the loop from
        // reading that value as an option.
        const std::string& value = arguments[++i];
        if (argument == "--mode") {
            if (value == "all") {
                // Replaces what earlier --mode options chose, while a later --mode N is added to
                // the list: "--mode all --mode 2" runs mode 2 twice.
                parsed.modes.assign(all.begin(), all.end());
                continue;
            }
            const auto index = number(value);
            if (!index || *index < 1 || *index > static_cast<std::int64_t>(all.size())) {
                return std::unexpected("--mode takes 1 to 5 or all");
            }
            // Modes count from 1 on the command line and from 0 in the array, so "5" picks all[4].
            // The range check above has to come first, as the index is used unchecked.
            parsed.modes.push_back(all[static_cast<std::size_t>(*index - 1)]);
        } else if (argument == "--seconds") {
            const auto seconds = number(value);
            if (!seconds || *seconds < 0 || *seconds > 60) {
                return std::unexpected("--seconds takes 0 to 60");
            }
            parsed.seconds = *seconds;
        } else if (argument == "--size") {
            const auto x = value.find('x');
            // Without an x neither half is parsed and both stay empty, which the check below
            // refuses. The split is at the first x, so "1280x720x2" leaves "720x2" as the height,
            // and that isn't a number.
            const auto width = x == std::string::npos ? std::nullopt : number(value.substr(0, x));
            const auto height = x == std::string::npos ? std::nullopt : number(value.substr(x + 1));
            if (!width || !height || *width < 16 || *height < 16 || *width > 8192 || *height > 8192 ||
                *width % 2 != 0 || *height % 2 != 0) {
                return std::unexpected("--size takes even WxH between 16 and 8192");
            }
            parsed.width = *width;
            parsed.height = *height;
        } else {
            return std::unexpected("unknown option " + argument);
        }
    }
    // The default is filled in after the loop, so that a mode given by the user replaces it rather
    // than joining it.
    if (parsed.modes.empty()) {
        parsed.modes.push_back(Mode::h264ChangedOnly());
    }
    return parsed;
}

std::string encoderLine() {
    const auto& vaapi = platform::video::vaapiEncodeSupport();
    // An answer from the driver isn't enough: it also has to encode at least one of the two
    // codecs.
    if (vaapi.status == platform::video::VaapiEncodeSupport::Status::answered && (vaapi.h264 || vaapi.hevc)) {
        return "Hardware encoder: VAAPI on " + vaapi.node + ".";
    }
    // A driver that answered but encodes neither codec gets its reason worded here; in the other
    // states the support record's own reason is used.
    const std::string reason = vaapi.status == platform::video::VaapiEncodeSupport::Status::answered
                                   ? "the VAAPI driver on " + vaapi.node + " encodes neither H.264 nor HEVC"
                                   : vaapi.reason;
    return "No hardware encoder (" + reason + "): running the software encoders (libx264, libx265).";
}

std::vector<std::string> table(std::span<const Result> results) {
    std::vector<std::string> lines;
    // These widths have to match those of the result lines below, or the headings stand over the
    // wrong figures. The last column isn't padded, as nothing follows it.
    lines.push_back(padded("mode", 36) + padded("stream", 26) + padded("frames", 8) + padded("keys", 6) +
                    padded("MB/min", 9) + padded("p50 ms", 8) + padded("p95 ms", 8) +
                    padded("still Y/R/B dB SSIM", 26) + "moving Y/R/B dB SSIM");
    for (const Result& r : results) {
        // A quality measured on no picture is no figure: a dash, not zeros.
        const auto quality = [](const vadoruv_eze::CodecBench::Quality& q,
                                std::int64_t samples) -> std::string {
            if (samples < 1) {
                return "\u2014";
            }
            return fixed(q.lumaPSNR, 1) + "/" + fixed(q.redPSNR, 1) + "/" + fixed(q.bluePSNR, 1) + " " +
                   fixed(q.lumaSSIM, 3);
        };
        lines.push_back(padded(r.mode.description(), 36) + padded(r.streamLabel, 26) +
                        padded(std::to_string(r.framesEncoded), 8) + padded(std::to_string(r.keyframes), 6) +
                        padded(fixed(r.megabytesPerMinute(), 2), 9) + padded(fixed(r.encodeMillisP50, 2), 8) +
                        padded(fixed(r.encodeMillisP95, 2), 8) +
                        padded(quality(r.still, r.stillSamples), 26) + quality(r.moving, r.movingSamples));
    }
    return lines;
}

int run(std::span<const std::string> arguments) {
    const auto parsed = parse(arguments);
    if (!parsed) {
        std::cerr << "vesk-codec-bench: " << parsed.error() << "\n" << usage();
        // Status 2 marks a command line that was refused, apart from the 1 for a run that measured
        // nothing.
        return 2;
    }
    if (parsed->help) {
        std::cout << usage();
        return 0;
    }
    std::cout << encoderLine() << "\n";
    std::vector<Result> results;
    for (const auto& mode : parsed->modes) {
        // The seconds are handed on as the optional they were parsed into, so an option not given
        // arrives as empty, not as a number chosen here.
        auto result = vadoruv_eze::CodecBench::run(mode, parsed->width, parsed->height, parsed->seconds);
        if (!result) {
            // A mode this machine cannot measure as named is left out, with its reason.
            std::cout << mode.description() << ": left out, " << result.error().describe() << "\n";
            // One mode's failure doesn't end the run; the modes after it are still tried.
            continue;
        }
        // The encoder's name has to be printed before the result is moved into the list on the
        // next line.
        std::cout << mode.description() << ": " << result->encoder << "\n";
        results.push_back(std::move(*result));
    }
    if (results.empty()) {
        std::cerr << "vesk-codec-bench: no mode could be measured\n";
        return 1;
    }
    for (const auto& line : table(results)) {
        std::cout << line << "\n";
    }
    return 0;
}

}  // namespace codec_bench_tool
