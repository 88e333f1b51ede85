/*
 * Encodes and decodes pen samples as small datagrams that can repeat a few earlier ones. make()
 * checks values from the sender's side, and decodeView() applies matching rules to received bytes
 * without copying; decode() builds on that view and copies the samples out. The sequence of an
 * earlier sample is not sent but follows from its place, and its time travels as an age, so both
 * paths insist on consecutive sequences and bounded ages.
 */
#include "MorvitLink/PenDatagram.h"

#include <algorithm>

namespace morvit_link {

namespace {

std::int64_t signedSize(std::size_t size) {
    return static_cast<std::int64_t>(size);
}

LinkResult<PenDatagram::PenState> penStateFrom(ByteView bytes) {
    if (bytes.size() != PenDatagram::penStateSize) {
        return fail(
            LinkWireError::wrongLength(signedSize(PenDatagram::penStateSize), signedSize(bytes.size())));
    }
    PenDatagram::PenState state{};
    std::copy(bytes.begin(), bytes.end(), state.begin());
    return state;
}

// The little-endian integers at offset, which the caller has checked are in
// bytes; written out so the compiler reads each with a single load.
std::uint32_t littleEndian32(ByteView bytes, std::size_t offset) {
    // Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not
    // overflow a signed int. The bytes 01 02 00 00 give 0x0201.
    const std::uint8_t* p = bytes.data() + offset;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The low half comes first, so this reads eight bytes from offset.
std::uint64_t littleEndian64(ByteView bytes, std::size_t offset) {
    return std::uint64_t{littleEndian32(bytes, offset)} | std::uint64_t{littleEndian32(bytes, offset + 4)}
                                                              << 32;
}

}  // namespace

LinkResult<PenDatagram::Earlier> PenDatagram::Earlier::make(std::uint64_t sequence, std::uint64_t sentAt,
                                                            ByteView penState) {
    // Sequences start at 1. How an entry relates to its datagram cannot be judged here;
    // PenDatagram::make() checks that.
    if (sequence == 0) {
        return fail(LinkWireError::invalidField("sequence"));
    }
    auto state = penStateFrom(penState);
    if (!state) {
        return fail(state.error());
    }
    return Earlier{sequence, sentAt, *state};
}

LinkResult<PenDatagram> PenDatagram::make(std::uint64_t sequence, std::uint64_t sentAt, ByteView penState,
                                          std::optional<std::vector<Earlier>> history) {
    if (sequence == 0) {
        return fail(LinkWireError::invalidField("sequence"));
    }
    auto state = penStateFrom(penState);
    if (!state) {
        return fail(state.error());
    }
    if (history) {
        // Fewer entries than the sequence number keeps sequence - k at 1 or more: datagram 3 may
        // carry samples 2 and 1, but not a third.
        if (history->size() > maxHistory || history->size() >= sequence) {
            return fail(LinkWireError::invalidField("history count"));
        }
        for (std::size_t k = 1; k <= history->size(); ++k) {
            const Earlier& entry = (*history)[k - 1];
            // The encoding drops this number and the reader recomputes it, so a gap would give the
            // sample a wrong sequence on the other side.
            if (entry.sequence != sequence - k) {
                return fail(LinkWireError::invalidField("history sequence"));
            }
            // The order matters: ruling out a later sentAt first keeps the unsigned subtraction
            // from wrapping. The last test compares with the newer entry before this one; equal
            // times pass.
            if (entry.sentAt > sentAt || sentAt - entry.sentAt > maxHistoryAgeNanos ||
                (k >= 2 && entry.sentAt > (*history)[k - 2].sentAt)) {
                return fail(LinkWireError::invalidField("history age"));
            }
        }
    }
    PenDatagram datagram;
    datagram.sequence_ = sequence;
    datagram.sentAt_ = sentAt;
    datagram.penState_ = *state;
    datagram.history_ = std::move(history);
    return datagram;
}

std::size_t PenDatagram::encodedSize(std::optional<std::size_t> historyCount) {
    // No history gives 56 bytes and an empty one 57, for its count byte; three entries give 57 + 3
    // * 40 = 177.
    return historyCount ? historyBaseSize + earlierSize * *historyCount : plainSize;
}

void PenDatagram::encodeInto(Bytes& out) const {
    // Bytes already in out are kept. The write pointer is taken after the resize, which may move
    // the buffer.
    const std::size_t start = out.size();
    out.resize(start + encodedSize(history_ ? std::optional(history_->size()) : std::nullopt));
    std::uint8_t* p = out.data() + start;
    // Lowest byte first, so 0x0102 goes out as 02 01 and six zeros. The pointer is captured by
    // reference and moves on with each byte.
    const auto put64 = [&p](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            *p++ = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    *p++ = magic[0];
    *p++ = magic[1];
    *p++ = history_ ? versionWithHistory : versionPlain;
    *p++ = kindPen;
    put64(sequence_);
    put64(sentAt_);
    p = std::copy(penState_.begin(), penState_.end(), p);
    if (history_) {
        *p++ = static_cast<std::uint8_t>(history_->size());
        for (const Earlier& entry : *history_) {
            // make() keeps every age within 50 ms, so it fits 32 bits.
            const auto age = static_cast<std::uint32_t>(sentAt_ - entry.sentAt);
            for (int i = 0; i < 4; ++i) {
                *p++ = static_cast<std::uint8_t>(age >> (8 * i));
            }
            p = std::copy(entry.penState.begin(), entry.penState.end(), p);
        }
    }
}

Bytes PenDatagram::encode() const {
    Bytes bytes;
    // Reserving the full size first lets the resize in encodeInto() work without a second
    // allocation.
    bytes.reserve(encodedSize(history_ ? std::optional(history_->size()) : std::nullopt));
    encodeInto(bytes);
    return bytes;
}

LinkResult<PenDatagram::View> PenDatagram::decodeView(ByteView bytes) {
    const std::size_t n = bytes.size();
    // Both bounds are tested before any byte is read. Too long an input also reports 56 as the
    // expected length.
    if (n < plainSize || n > maxSize) {
        return fail(LinkWireError::wrongLength(signedSize(plainSize), signedSize(n)));
    }
    if (bytes[0] != magic[0] || bytes[1] != magic[1]) {
        return fail(LinkWireError::badMagic());
    }
    const std::uint8_t version = bytes[2];
    if (version == 0 || version > versionWithHistory) {
        return fail(LinkWireError::unsupportedVersion(version));
    }
    if (bytes[3] != kindPen) {
        return fail(LinkWireError::unknownType(bytes[3]));
    }
    // At least plainSize bytes are there, so the header reads in place.
    View view;
    view.bytes_ = bytes;
    // The header is read before the version rules are applied, since both versions place these
    // fields alike: sequence at 4, send time at 12, pen state at 20.
    view.sequence_ = littleEndian64(bytes, 4);
    view.sentAt_ = littleEndian64(bytes, 12);
    if (version == versionPlain) {
        if (n != plainSize) {
            return fail(LinkWireError::wrongLength(signedSize(plainSize), signedSize(n)));
        }
        if (view.sequence_ == 0) {
            return fail(LinkWireError::invalidField("sequence"));
        }
        return view;
    }
    if (n == plainSize) {
        // No room for the history count.
        return fail(LinkWireError::truncated());
    }
    const std::uint8_t count = bytes[plainSize];
    // This limit also keeps the loop below inside ages_, which has three places.
    if (count > maxHistory) {
        return fail(LinkWireError::invalidField("history count"));
    }
    // The length must fit the count exactly: a count of 2 needs 57 + 80 = 137 bytes, and spare
    // bytes at the end are refused.
    const std::size_t expected = historyBaseSize + earlierSize * count;
    if (n != expected) {
        return fail(LinkWireError::wrongLength(signedSize(expected), signedSize(n)));
    }
    // For version 2 a zero sequence is reported as a history count error, even with no entries.
    // Otherwise the rule is that of make(): the oldest sample must still have sequence 1 or more.
    if (view.sequence_ == 0 || (count != 0 && view.sequence_ <= count)) {
        return fail(LinkWireError::invalidField("history count"));
    }
    // Each entry is sent at most 50 ms before the datagram and no later than
    // the entry after it (the entries run newest first); its sequence follows
    // from its place.
    for (std::size_t i = 0; i < count; ++i) {
        const auto age = littleEndian32(bytes, historyBaseSize + earlierSize * i);
        // An age above sentAt_ would make earlierSentAt() wrap below zero. Ages may not shrink
        // along the list: 8, 16, 16 ms pass, while 16, 8 ms fail.
        if (age > view.sentAt_ || age > maxHistoryAgeNanos || (i >= 1 && age < view.ages_[i - 1])) {
            return fail(LinkWireError::invalidField("history age"));
        }
        view.ages_[i] = age;
    }
    view.hasHistory_ = true;
    view.historyCount_ = count;
    return view;
}

LinkResult<PenDatagram> PenDatagram::decode(ByteView bytes) {
    const auto view = decodeView(bytes);
    if (!view) {
        return fail(view.error());
    }
    PenDatagram datagram;
    datagram.sequence_ = view->sequence();
    datagram.sentAt_ = view->sentAt();
    const ByteView state = view->penState();
    std::copy(state.begin(), state.end(), datagram.penState_.begin());
    if (view->hasHistory()) {
        // The vector is created even for a count of zero, so an empty version 2 datagram is
        // encoded as version 2 again.
        auto& history = datagram.history_.emplace();
        history.reserve(view->historyCount());
        for (std::size_t k = 0; k < view->historyCount(); ++k) {
            Earlier entry{view->earlierSequence(k), view->earlierSentAt(k), {}};
            const ByteView earlier = view->earlierPenState(k);
            // The states are copied, so the datagram does not depend on the input bytes as the
            // view does.
            std::copy(earlier.begin(), earlier.end(), entry.penState.begin());
            history.push_back(entry);
        }
    }
    return datagram;
}

bool PenDatagram::isReleasingState(ByteView penState) {
    // The size is tested first, which makes reading the kind byte at offset 8 valid for an input
    // of any length.
    return penState.size() == penStateSize && std::find(releasingKinds.begin(), releasingKinds.end(),
                                                        penState[kindOffset]) != releasingKinds.end();
}

}  // namespace morvit_link
