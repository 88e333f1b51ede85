#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "MorvitLink/LinkWireReader.h"

namespace morvit_link {

// One pen sample as an unreliable datagram: "QD", version, kind 1, sequence,
// send time and the 36-byte pen packet; version 2 also repeats up to three
// earlier samples (newest first) so a lost datagram can be filled in from the
// next one. Little-endian throughout.
class PenDatagram {
public:
    using PenState = std::array<std::uint8_t, 36>;

    struct Earlier {
        std::uint64_t sequence = 0;
        std::uint64_t sentAt = 0;
        PenState penState{};

        static LinkResult<Earlier> make(std::uint64_t sequence, std::uint64_t sentAt, ByteView penState);
        bool operator==(const Earlier&) const = default;
    };

    static constexpr std::array<std::uint8_t, 2> magic = {'Q', 'D'};
    static constexpr std::uint8_t versionPlain = 1;
    static constexpr std::uint8_t versionWithHistory = 2;
    static constexpr std::uint8_t kindPen = 1;
    static constexpr std::size_t headerSize = 20;
    static constexpr std::size_t penStateSize = 36;
    static constexpr std::size_t plainSize = 56;
    static constexpr std::size_t historyBaseSize = 57;
    static constexpr std::size_t earlierSize = 40;
    static constexpr std::size_t maxHistory = 3;
    static constexpr std::size_t maxSize = 177;
    static constexpr std::uint64_t maxHistoryAgeNanos = 50'000'000;
    static constexpr std::size_t kindOffset = 8;
    // The pen packet kinds lift and exit-proximity.
    static constexpr std::array<std::uint8_t, 2> releasingKinds = {2, 3};

    // A datagram checked where it lies: the same checks and errors as decode,
    // with the pen states left as views into the bytes it was read from (valid
    // as long as those bytes are), so nothing is copied or allocated.
    class View {
    public:
        std::uint64_t sequence() const { return sequence_; }
        std::uint64_t sentAt() const { return sentAt_; }
        // The 36-byte pen state.
        ByteView penState() const { return bytes_.subspan(headerSize, penStateSize); }
        // Version 2, whose history may be empty.
        bool hasHistory() const { return hasHistory_; }
        std::size_t historyCount() const { return historyCount_; }
        // The k-th earlier sample (0: the newest), k < historyCount().
        std::uint64_t earlierSequence(std::size_t k) const { return sequence_ - (k + 1); }
        std::uint64_t earlierSentAt(std::size_t k) const { return sentAt_ - ages_[k]; }
        ByteView earlierPenState(std::size_t k) const {
            return bytes_.subspan(historyBaseSize + earlierSize * k + 4, penStateSize);
        }

    private:
        friend class PenDatagram;

        ByteView bytes_;
        std::uint64_t sequence_ = 0;
        std::uint64_t sentAt_ = 0;
        bool hasHistory_ = false;
        std::size_t historyCount_ = 0;
        std::array<std::uint32_t, maxHistory> ages_{};
    };

    // Checks, first failure wins: sequence, pen state length, history count,
    // then each entry's sequence and age.
    static LinkResult<PenDatagram> make(std::uint64_t sequence, std::uint64_t sentAt, ByteView penState,
                                        std::optional<std::vector<Earlier>> history);

    Bytes encode() const;
    // Appends the encoding to out, which it grows by exactly encodedSize().
    void encodeInto(Bytes& out) const;
    static std::size_t encodedSize(std::optional<std::size_t> historyCount);
    static LinkResult<PenDatagram> decode(ByteView bytes);
    static LinkResult<View> decodeView(ByteView bytes);
    // Exactly 36 bytes whose kind byte is lift or exit-proximity.
    static bool isReleasingState(ByteView penState);

    std::uint64_t sequence() const { return sequence_; }
    std::uint64_t sentAt() const { return sentAt_; }
    const PenState& penState() const { return penState_; }
    // Absent for version 1; present (even empty) for version 2.
    const std::optional<std::vector<Earlier>>& history() const { return history_; }

    bool operator==(const PenDatagram&) const = default;

private:
    PenDatagram() = default;

    std::uint64_t sequence_ = 0;
    std::uint64_t sentAt_ = 0;
    PenState penState_{};
    std::optional<std::vector<Earlier>> history_;
};

}  // namespace morvit_link
