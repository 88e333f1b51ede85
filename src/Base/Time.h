#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace base {

// A span of monotonic time in nanoseconds. Never negative: arithmetic
// saturates at zero and at the largest count instead of wrapping.
class Duration {
public:
    constexpr Duration() = default;

    static constexpr Duration nanoseconds(std::uint64_t count) { return Duration(count); }
    static constexpr Duration microseconds(std::uint64_t count) { return Duration(scaled(count, 1'000)); }
    static constexpr Duration milliseconds(std::uint64_t count) { return Duration(scaled(count, 1'000'000)); }
    static constexpr Duration seconds(std::uint64_t count) { return Duration(scaled(count, 1'000'000'000)); }
    // Seconds as a real number, rounded to the nearest nanosecond; NaN and
    // negative values give zero, values too large for the count saturate.
    static constexpr Duration fromSeconds(double seconds) {
        if (!(seconds > 0)) {
            return Duration();
        }
        const double nanos = seconds * 1e9 + 0.5;
        if (nanos >= 18446744073709551615.0) {
            return max();
        }
        return Duration(static_cast<std::uint64_t>(nanos));
    }
    static constexpr Duration zero() { return Duration(); }
    static constexpr Duration max() { return Duration(std::numeric_limits<std::uint64_t>::max()); }

    constexpr std::uint64_t count() const { return nanos_; }
    constexpr double inSeconds() const { return static_cast<double>(nanos_) / 1e9; }
    constexpr double inMilliseconds() const { return static_cast<double>(nanos_) / 1e6; }

    constexpr Duration operator+(Duration other) const {
        const std::uint64_t sum = nanos_ + other.nanos_;
        return Duration(sum < nanos_ ? std::numeric_limits<std::uint64_t>::max() : sum);
    }
    constexpr Duration operator-(Duration other) const {
        return Duration(nanos_ > other.nanos_ ? nanos_ - other.nanos_ : 0);
    }
    constexpr Duration operator*(std::uint64_t factor) const { return Duration(scaled(nanos_, factor)); }
    constexpr Duration operator/(std::uint64_t divisor) const {
        return Duration(divisor == 0 ? 0 : nanos_ / divisor);
    }
    constexpr Duration& operator+=(Duration other) { return *this = *this + other; }
    constexpr Duration& operator-=(Duration other) { return *this = *this - other; }

    constexpr auto operator<=>(const Duration&) const = default;

private:
    constexpr explicit Duration(std::uint64_t nanos) : nanos_(nanos) {}

    static constexpr std::uint64_t scaled(std::uint64_t count, std::uint64_t factor) {
        if (factor != 0 && count > std::numeric_limits<std::uint64_t>::max() / factor) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        return count * factor;
    }

    std::uint64_t nanos_ = 0;
};

constexpr Duration operator*(std::uint64_t factor, Duration duration) {
    return duration * factor;
}

// One instant of CLOCK_MONOTONIC in nanoseconds (it stops while the machine
// sleeps). Pure code is handed instants and never reads a clock itself.
class Instant {
public:
    constexpr Instant() = default;

    static constexpr Instant fromNanoseconds(std::uint64_t nanos) { return Instant(nanos); }
    static constexpr Instant max() { return Instant(std::numeric_limits<std::uint64_t>::max()); }

    constexpr std::uint64_t nanoseconds() const { return nanos_; }

    // The time from earlier to this instant; zero when earlier is later.
    constexpr Duration since(Instant earlier) const {
        return Duration::nanoseconds(nanos_ > earlier.nanos_ ? nanos_ - earlier.nanos_ : 0);
    }
    constexpr Duration operator-(Instant earlier) const { return since(earlier); }

    constexpr Instant operator+(Duration duration) const {
        const std::uint64_t sum = nanos_ + duration.count();
        return Instant(sum < nanos_ ? std::numeric_limits<std::uint64_t>::max() : sum);
    }
    constexpr Instant operator-(Duration duration) const {
        return Instant(nanos_ > duration.count() ? nanos_ - duration.count() : 0);
    }
    constexpr Instant& operator+=(Duration duration) { return *this = *this + duration; }

    constexpr auto operator<=>(const Instant&) const = default;

private:
    constexpr explicit Instant(std::uint64_t nanos) : nanos_(nanos) {}

    std::uint64_t nanos_ = 0;
};

// The overflow-safe sum of two raw nanosecond counts, for wire fields that
// stay plain integers.
constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}
constexpr std::uint64_t saturatingSub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

namespace literals {
constexpr Duration operator""_ns(unsigned long long count) {
    return Duration::nanoseconds(count);
}
constexpr Duration operator""_us(unsigned long long count) {
    return Duration::microseconds(count);
}
constexpr Duration operator""_ms(unsigned long long count) {
    return Duration::milliseconds(count);
}
constexpr Duration operator""_s(unsigned long long count) {
    return Duration::seconds(count);
}
}  // namespace literals

}  // namespace base
