/*
 * Answers whether HEVC can be encoded in hardware, from a cache when it can and otherwise from a
 * probe raced against a deadline. Probes run on the instance's own queue, while the deadline fires
 * on another, so a slow probe cannot delay the caller's answer. Both sides hold the same once-only
 * completion, and the first to resume it decides the answer. The mutex guards the cache, which is
 * read on callers' threads and written on the probe queue.
 */
#include "VadoruvEze/EncoderCapabilities.h"

#include <future>

#include "Platform/Video/VideoEncoderSession.h"
#include "VadoruvEze/Once.h"

namespace vadoruv_eze {

namespace {
const EncoderSupport fallback(false, false);
}

EncoderCapabilities::EncoderCapabilities()
    : queue_(std::make_unique<platform::executor::SerialQueue>("encoder-probe")) {}

EncoderCapabilities::~EncoderCapabilities() {
    queue_->shutdown();
}

EncoderCapabilities& EncoderCapabilities::shared() {
    // Never destroyed: a probe may still be running when the process ends.
    static auto* instance = new EncoderCapabilities();
    return *instance;
}

std::optional<EncoderSupport> EncoderCapabilities::cached() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

void EncoderCapabilities::support(base::Duration deadline, Probe probe, Completion completion) {
    if (const auto hit = cached()) {
        completion(*hit);
        return;
    }
    // Shared by the deadline task and the probe task, so it lives until both have let go of it.
    auto once = std::make_shared<Once<EncoderSupport>>(std::move(completion));
    // The deadline lives until the probe is over, which then cancels it.
    auto timer = std::make_shared<platform::executor::TaskHandle>(
        deadlineQueue().postAt(deadlineAfter(deadline), [once] { once->resume(fallback); }));
    queue_->post([this, once, timer, probe = std::move(probe)] {
        const auto finish = [&](EncoderSupport answer) {
            timer->cancel();
            once->resume(answer);
        };
        // An earlier queued probe may have filled the cache since the check above, so simultaneous
        // callers do not each probe again.
        if (const auto hit = cached()) {
            finish(*hit);
            return;
        }
        const auto answer = probe ? probe() : std::nullopt;
        // An undecided answer is not cached, so the next call probes again.
        if (!answer) {
            finish(fallback);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Stored before finishing and regardless of who won the race, so a probe that missed
            // its deadline still serves later calls.
            cache_ = *answer;
        }
        finish(*answer);
    });
}

EncoderSupport EncoderCapabilities::supportNow(base::Duration deadline, const Probe& probe) {
    auto answer = std::make_shared<std::promise<EncoderSupport>>();
    auto future = answer->get_future();
    // The completion shares ownership of the promise, and must run only once because a second
    // set_value would throw.
    support(deadline, probe, [answer](EncoderSupport support) { answer->set_value(support); });
    return future.get();
}

std::optional<EncoderSupport> EncoderCapabilities::probeHardware() {
    return supportFrom(platform::video::probeVaapiEncoding());
}

std::optional<EncoderSupport> EncoderCapabilities::supportFrom(const platform::video::VaapiEncodeSupport& vaapi) {
    using platform::video::Codec;
    switch (vaapi.status) {
        case platform::video::VaapiEncodeSupport::Status::noDevice:
            // A decided "no", which support caches, unlike the empty result for a failed query.
            return fallback;
        case platform::video::VaapiEncodeSupport::Status::failed:
            return std::nullopt;
        case platform::video::VaapiEncodeSupport::Status::answered:
            // What the encoder here will open, not merely what the driver lists.
            return EncoderSupport(platform::video::vaapiOpens(vaapi, Codec::hevc, false),
                                  platform::video::vaapiOpens(vaapi, Codec::hevc, true));
    }
    return std::nullopt;
}

platform::video::PixelFormat EncoderCapabilities::pixelFormat(ChromaFormat chroma) {
    return chroma == ChromaFormat::yuv444 ? platform::video::PixelFormat::yuv444p10
                                          : platform::video::PixelFormat::yuv420;
}

}  // namespace vadoruv_eze
