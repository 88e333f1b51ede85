#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <span>

#include "Platform/Crypto/Random.h"

namespace receiver_peers {

// A TEST FIXTURE ONLY: random bytes drawn from a seed, the same on every
// build and machine (the engine's output is fixed by the standard), for a
// test that replays a run: keys, fingerprints, pairing codes and nonces come
// out the same each time. Never a source of secrets.
class SeededRandom final : public platform::crypto::RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}

    [[nodiscard]] bool fill(std::span<std::uint8_t> out) override {
        const std::lock_guard lock(mutex_);
        for (auto& byte : out) {
            byte = static_cast<std::uint8_t>(engine_() >> 56);
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

}  // namespace receiver_peers
