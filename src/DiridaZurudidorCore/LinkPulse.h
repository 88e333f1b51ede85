#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MorvitLink/LinkQuality.h"

namespace dirida_zurudidor_core {

using morvit_link::LinkGrade;
using morvit_link::LinkQualityReading;
using morvit_link::LinkQualityRoute;

// The menu's chip for the pen link: route, round trip and grade.
struct PulseChip {
    std::string route;
    std::optional<std::string> ms;
    std::optional<int> milliseconds;
    std::string word;
    LinkGrade grade = LinkGrade::excellent;

    static PulseChip make(const LinkQualityReading& reading);
    // "Wi-Fi · 12 ms · Good".
    std::string text() const;
    // What a screen reader says: "Wi-Fi, 12 millisecond round trip, Good".
    std::string accessibilityText() const;

    bool operator==(const PulseChip&) const = default;
};

// "USB", "Wi-Fi", "Direct"; "Excellent", "Good", "Fair", "Poor".
std::string routeWord(LinkQualityRoute route);
std::string gradeWord(LinkGrade grade);

struct PulseStyle {
    PulseStyle() = delete;
    static constexpr std::uint32_t idleTick = 0x5B5B62;
    static std::uint32_t color(LinkGrade grade);
    static std::optional<std::uint32_t> warningColor(LinkGrade grade);
    // Red, green and blue as fractions of 255.
    static std::array<double, 3> components(std::uint32_t rgb);
};

struct PulseTick {
    std::uint64_t age = 0;  // ns
    double lift = 0;        // 0 ... 1
    bool operator==(const PulseTick&) const = default;
};

struct PulseFrame {
    std::vector<PulseTick> ticks;
    double flash = 0;
    bool operator==(const PulseFrame&) const = default;
};

// The strip of ticks drawn from pen arrival stamps (monotonic ns).
struct PulseStrip {
    PulseStrip() = delete;
    static constexpr std::uint64_t minBucket = 40'000'000;
    static constexpr std::uint64_t liftFrom = 20'000'000;
    static constexpr std::uint64_t liftUntil = 250'000'000;
    static constexpr std::uint64_t liftSpan = 60'000'000;
    static constexpr std::uint64_t flashNanos = 140'000'000;
    static constexpr std::size_t maxTicks = 96;

    static double lift(std::uint64_t gap);
    static std::uint64_t window(double roundTripMs);
    static PulseFrame frame(std::span<const std::uint64_t> stamps, std::uint64_t now, std::uint64_t window,
                            std::uint64_t bucket);
};

// A fixed twelve-tick pattern per grade.
struct PulseWide {
    PulseWide() = delete;
    static std::vector<PulseTick> ticks(std::optional<LinkGrade> grade, std::uint64_t span);
};

struct PulseCadence {
    PulseCadence() = delete;
    static std::uint64_t interval(double rate);
    static double duration(double level, double base, double scale, double total);

    // Redraw times in seconds: start, start + interval, ...; one only when single.
    struct Dates {
        double start = 0;
        double interval = 0;
        bool single = false;
        std::int64_t index = 0;

        static Dates make(double start, bool single, double rate);
        std::optional<double> next();
        bool operator==(const Dates&) const = default;
    };
};

// Synthetic pen stamps with a link's rhythm, for a demonstration.
struct PulseSynth {
    PulseSynth() = delete;
    struct Rhythm {
        std::uint64_t intervalNanos = 0;
        std::uint64_t stallNanos = 0;
        std::uint64_t jitterNanos = 0;
        bool operator==(const Rhythm&) const = default;
    };
    static Rhythm rhythm(const LinkQualityReading& reading);
    static std::vector<std::uint64_t> stamps(const Rhythm& rhythm, std::uint64_t from, std::uint64_t to);
};

// Words a change of route or grade as a one-line notice.
struct PulseNoticeTracker {
    struct Key {
        LinkQualityRoute route = LinkQualityRoute::usb;
        LinkGrade grade = LinkGrade::excellent;
        bool operator==(const Key&) const = default;
    };
    std::optional<Key> shown;
    std::optional<LinkQualityReading> pending;

    std::optional<std::string> observe(const std::optional<LinkQualityReading>& reading, bool hold);
    std::optional<std::string> flush();
    static std::string notice(const LinkQualityReading& reading, bool switched);
};

}  // namespace dirida_zurudidor_core
