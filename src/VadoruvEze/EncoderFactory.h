#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Base/Time.h"
#include "VadoruvEze/VideoEncoder.h"

namespace vadoruv_eze {

// Carries a created encoder from the factory's queue to the caller.
struct EncoderHandOver {
    std::shared_ptr<VideoEncoder> encoder;
};

enum class EncoderFactoryError : std::uint8_t { timedOut };

// Why no encoder came: the creation's own error, or the deadline.
class EncoderMakeError {
public:
    using Value = std::variant<FfmpegEncodeError, EncoderFactoryError>;
    EncoderMakeError(Value value) : value_(value) {}
    const Value& value() const { return value_; }
    bool timedOut() const { return std::holds_alternative<EncoderFactoryError>(value_); }
    // "create(-22)" or "timedOut".
    std::string describe() const;
    bool operator==(const EncoderMakeError&) const = default;

private:
    Value value_;
};

// Creates encoders on a queue of its own and races each creation against a
// deadline: the first to finish decides what the caller gets. An encoder that
// arrives after the deadline is released unused, and nothing it produces
// reaches the sink.
namespace EncoderFactory {

using Creation = std::function<std::expected<std::shared_ptr<VideoEncoder>, FfmpegEncodeError>(
    const EncoderSettings&, VideoEncoder::Sink)>;
using Completion = std::function<void(std::expected<EncoderHandOver, EncoderMakeError>)>;

// Calls completion exactly once, from the factory's queue or the deadline's.
// Without a creation, VideoEncoder::make runs with every fallback.
void make(const EncoderSettings& settings, VideoEncoder::Sink sink, base::Duration deadline,
          std::optional<Creation> creation, Completion completion);

// The same, waiting for the outcome.
std::expected<EncoderHandOver, EncoderMakeError> makeNow(const EncoderSettings& settings, VideoEncoder::Sink sink,
                                                         base::Duration deadline,
                                                         std::optional<Creation> creation = std::nullopt);

}  // namespace EncoderFactory

}  // namespace vadoruv_eze
