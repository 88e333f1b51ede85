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

}  // namespace

LinkResult<PenDatagram::Earlier> PenDatagram::Earlier::make(std::uint64_t sequence, std::uint64_t sentAt,
                                                            ByteView penState) {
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
        if (history->size() > maxHistory || history->size() >= sequence) {
            return fail(LinkWireError::invalidField("history count"));
        }
        for (std::size_t k = 1; k <= history->size(); ++k) {
            const Earlier& entry = (*history)[k - 1];
            if (entry.sequence != sequence - k) {
                return fail(LinkWireError::invalidField("history sequence"));
            }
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
    return historyCount ? historyBaseSize + earlierSize * *historyCount : plainSize;
}

void PenDatagram::encodeInto(Bytes& out) const {
    const std::size_t start = out.size();
    out.resize(start + encodedSize(history_ ? std::optional(history_->size()) : std::nullopt));
    std::uint8_t* p = out.data() + start;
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
    bytes.reserve(encodedSize(history_ ? std::optional(history_->size()) : std::nullopt));
    encodeInto(bytes);
    return bytes;
}

LinkResult<PenDatagram> PenDatagram::decode(ByteView bytes) {
    const std::size_t n = bytes.size();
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
    LinkWireReader reader(bytes, 4);
    const auto sequence = reader.uint64();
    const auto sentAt = reader.uint64();
    const auto penState = reader.view(penStateSize);
    if (!sequence || !sentAt || !penState) {
        return fail(LinkWireError::truncated());
    }
    std::optional<std::vector<Earlier>> history;
    if (version == versionPlain) {
        if (n != plainSize) {
            return fail(LinkWireError::wrongLength(signedSize(plainSize), signedSize(n)));
        }
    } else {
        const auto count = reader.uint8();
        if (!count) {
            return fail(count.error());
        }
        if (*count > maxHistory) {
            return fail(LinkWireError::invalidField("history count"));
        }
        const std::size_t expected = historyBaseSize + earlierSize * *count;
        if (n != expected) {
            return fail(LinkWireError::wrongLength(signedSize(expected), signedSize(n)));
        }
        if (*sequence == 0 || (*count != 0 && *sequence <= *count)) {
            return fail(LinkWireError::invalidField("history count"));
        }
        history.emplace();
        history->reserve(*count);
        for (std::uint64_t i = 0; i < *count; ++i) {
            const auto age = reader.uint32();
            if (!age) {
                return fail(age.error());
            }
            if (*age > *sentAt) {
                return fail(LinkWireError::invalidField("history age"));
            }
            const auto state = reader.view(penStateSize);
            if (!state) {
                return fail(state.error());
            }
            Earlier entry{*sequence - (i + 1), *sentAt - *age, {}};
            std::copy(state->begin(), state->end(), entry.penState.begin());
            history->push_back(entry);
        }
    }
    auto datagram = make(*sequence, *sentAt, *penState, std::move(history));
    if (!datagram) {
        return fail(datagram.error());
    }
    if (!reader.isAtEnd()) {
        return fail(LinkWireError::trailingBytes(signedSize(reader.remaining())));
    }
    return datagram;
}

bool PenDatagram::isReleasingState(ByteView penState) {
    return penState.size() == penStateSize && std::find(releasingKinds.begin(), releasingKinds.end(),
                                                        penState[kindOffset]) != releasingKinds.end();
}

}  // namespace morvit_link
