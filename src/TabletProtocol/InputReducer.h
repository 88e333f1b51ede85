#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/PencilSample.h"
#include "TabletProtocol/Uuid.h"

namespace tablet_protocol {

// The verdict on one incoming sample.
enum class SampleDisposition : std::uint8_t { accepted, stale, wrongSession, invalidTransition };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::SampleDisposition> {
    static constexpr std::array all{tablet_protocol::SampleDisposition::accepted,
                                    tablet_protocol::SampleDisposition::stale,
                                    tablet_protocol::SampleDisposition::wrongSession,
                                    tablet_protocol::SampleDisposition::invalidTransition};
};

namespace tablet_protocol {

// The receiving end's gate for the samples of one session: the sequence must
// strictly increase and the phases must follow the stroke order. Only an
// accepted sample changes the state; a new session needs a new reducer.
class InputReducer {
public:
    explicit InputReducer(const Uuid& sessionID) : sessionID_(sessionID) {}

    SampleDisposition reduce(const PencilSample& sample);
    // Drops the stroke in progress without a sample.
    void abandonStroke() { activeStrokeID_.reset(); }

    const Uuid& sessionID() const { return sessionID_; }
    std::optional<std::uint64_t> lastSequence() const { return lastSequence_; }
    std::optional<std::uint64_t> activeStrokeID() const { return activeStrokeID_; }
    const std::optional<PencilSample>& latestSample() const { return latestSample_; }

private:
    bool fitsStroke(const PencilSample& sample) const;

    Uuid sessionID_;
    std::optional<std::uint64_t> lastSequence_;
    std::optional<std::uint64_t> activeStrokeID_;
    std::optional<PencilSample> latestSample_;
};

}  // namespace tablet_protocol
