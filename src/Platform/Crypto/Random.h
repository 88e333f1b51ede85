#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

// Secure random bytes. Every caller takes the source by reference so tests can
// fix nonces and secrets or make the source fail; a failed fill gives no value,
// never zeroed or partial bytes.
namespace platform::crypto {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills all of out and returns true, or returns false; on false the
    // contents of out are unspecified and must not be used.
    [[nodiscard]] virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's secure random source (OpenSSL's DRBG seeded from getrandom).
class SystemRandom final : public RandomSource {
public:
    [[nodiscard]] bool fill(std::span<std::uint8_t> out) override;
};

// The process-wide system source.
RandomSource& systemRandom();

std::optional<std::vector<std::uint8_t>> randomBytes(RandomSource& source, std::size_t count);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> randomArray(RandomSource& source) {
    std::array<std::uint8_t, N> out{};
    if (!source.fill(out)) {
        return std::nullopt;
    }
    return out;
}

// A test double: hands out scripted bytes first, then a counter pattern
// (or fails, once told to). Each fill takes its bytes from the front of the script.
class ScriptedRandom final : public RandomSource {
public:
    [[nodiscard]] bool fill(std::span<std::uint8_t> out) override;

    // Bytes handed out before the counter pattern, in order.
    void script(std::span<const std::uint8_t> bytes) {
        scripted_.insert(scripted_.end(), bytes.begin(), bytes.end());
    }
    // Every fill fails from now on (true) or succeeds again (false).
    void setFailing(bool failing) { failing_ = failing; }
    // The next `count` fills succeed, later ones fail.
    void failAfter(std::size_t count) { failAfter_ = count; }
    std::size_t fills() const { return fills_; }

private:
    std::deque<std::uint8_t> scripted_;
    std::uint8_t counter_ = 1;
    bool failing_ = false;
    std::optional<std::size_t> failAfter_;
    std::size_t fills_ = 0;
};

}  // namespace platform::crypto
