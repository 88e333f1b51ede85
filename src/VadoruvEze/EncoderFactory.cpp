#include "VadoruvEze/EncoderFactory.h"

#include <future>
#include <mutex>

#include "VadoruvEze/Once.h"

namespace vadoruv_eze {

std::string EncoderMakeError::describe() const {
    if (const auto* create = std::get_if<FfmpegEncodeError>(&value_)) {
        return create->describe();
    }
    return "timedOut";
}

namespace EncoderFactory {

namespace {

platform::executor::SerialQueue& factoryQueue() {
    // Never destroyed: a hung creation must not hold up the end of the process.
    static auto* queue = new platform::executor::SerialQueue("encoder-factory");
    return *queue;
}

using Outcome = std::expected<EncoderHandOver, EncoderMakeError>;

}  // namespace

// Who decided the caller's outcome. Only the first to leave `open` completes,
// and a sink gated by the race lets nothing through once the deadline won.
class Race {
public:
    enum class State : std::uint8_t { open, creationWon, deadlineWon };

    explicit Race(Completion completion) : completion_(std::move(completion)) {}

    bool finish(State winner, Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::open) {
                return false;
            }
            state_ = winner;
        }
        completion_(std::move(outcome));
        completion_ = nullptr;
        return true;
    }

    bool shutOut() const {
        std::lock_guard lock(mutex_);
        return state_ == State::deadlineWon;
    }

private:
    mutable std::mutex mutex_;
    State state_ = State::open;
    Completion completion_;
};

void make(const EncoderSettings& settings, VideoEncoder::Sink sink, base::Duration deadline,
          std::optional<Creation> creation, Completion completion) {
    auto race = std::make_shared<Race>(std::move(completion));
    VideoEncoder::Sink gated = [race, sink = std::move(sink)](EncodeResult result) {
        if (!race->shutOut() && sink) {
            sink(std::move(result));
        }
    };
    // The deadline lives until the creation is over, which then cancels it.
    auto timer = std::make_shared<platform::executor::TaskHandle>(deadlineQueue().postAt(deadlineAfter(deadline), [race] {
        race->finish(Race::State::deadlineWon, std::unexpected(EncoderMakeError(EncoderFactoryError::timedOut)));
    }));
    factoryQueue().post([settings, race, timer, gated = std::move(gated), creation = std::move(creation)] {
        auto created = creation ? (*creation)(settings, gated) : VideoEncoder::make(settings, true, gated);
        timer->cancel();
        if (!created) {
            race->finish(Race::State::creationWon, std::unexpected(EncoderMakeError(created.error())));
            return;
        }
        // Too late: the encoder is released here, its results already shut out.
        race->finish(Race::State::creationWon, EncoderHandOver{std::move(*created)});
    });
}

std::expected<EncoderHandOver, EncoderMakeError> makeNow(const EncoderSettings& settings, VideoEncoder::Sink sink,
                                                         base::Duration deadline, std::optional<Creation> creation) {
    auto outcome = std::make_shared<std::promise<Outcome>>();
    auto future = outcome->get_future();
    make(settings, std::move(sink), deadline, std::move(creation),
         [outcome](Outcome result) { outcome->set_value(std::move(result)); });
    return future.get();
}

}  // namespace EncoderFactory
}  // namespace vadoruv_eze
