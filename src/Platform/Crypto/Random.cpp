/*
 * Fills byte spans from libcrypto's generator or, for tests, from a queue of scripted bytes
 * followed by a running counter, and turns a failed fill into an empty optional.
 */
#include "Platform/Crypto/Random.h"

#include <openssl/rand.h>

#include <climits>

namespace platform::crypto {

bool SystemRandom::fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_bytes takes an int, so a larger span is filled in pieces of at most INT_MAX bytes.
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
            return false;
        }
        done += chunk;
    }
    return true;
}

RandomSource& systemRandom() {
    static SystemRandom source;
    return source;
}

std::optional<std::vector<std::uint8_t>> randomBytes(RandomSource& source, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (!source.fill(out)) {
        return std::nullopt;
    }
    return out;
}

bool ScriptedRandom::fill(std::span<std::uint8_t> out) {
    // Refused calls count too, and failAfter_ is compared with this total since construction.
    ++fills_;
    if (failing_ || (failAfter_ && fills_ > *failAfter_)) {
        return false;
    }
    for (auto& byte : out) {
        if (!scripted_.empty()) {
            byte = scripted_.front();
            scripted_.pop_front();
        } else {
            byte = counter_++;
        }
    }
    return true;
}

}  // namespace platform::crypto
