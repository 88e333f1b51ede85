/*
 * Stands in for a real video encoder in tests: a log that records each result under a lock, and a
 * session that answers every picture with fixed bytes. A test hands the log's sink and the opener
 * to the encoder it builds, then blocks in waitFor until enough results are in. The sink and the
 * waiting test may run on different threads, since both go through one mutex and one condition
 * variable. The session reads nothing from the picture, so only the timestamp and the keyframe
 * flag link a packet to its input.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "VadoruvEze/VideoEncoder.h"

namespace vadoruv_eze::testing {

// Collects every result the sink gets, for tests that wait for a count.
class ResultLog {
public:
    // The returned function holds a plain pointer to this log, so the log must outlive every copy
    // of the sink.
    VideoEncoder::Sink sink() {
        return [this](EncodeResult result) {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            changed_.notify_all();
        };
    }

    // The results once `count` arrived, or what arrived within 30 s.
    std::vector<EncodeResult> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate also covers results that came before the call, so nothing is missed. A
        // timeout is not reported: the caller sees it by a vector shorter than `count`.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return results_.size() >= count; });
        return results_;
    }

    std::vector<EncodeResult> snapshot() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EncodeResult> results_;
};

// A session that "encodes" each picture into one H.264 packet at once: an IDR
// slice with SPS and PPS when forced or first, a plain slice otherwise.
class FakeSession final : public platform::video::VideoEncoderSession {
public:
    std::expected<std::vector<platform::video::EncodedPacket>, int> encode(const platform::video::Picture&,
                                                                           std::int64_t presentationTime,
                                                                           bool forceKeyframe) override {
        // Any call clears first_, so a forced first picture uses it up and the second picture is a
        // plain slice unless forced too.
        const bool key = forceKeyframe || first_;
        first_ = false;
        platform::video::EncodedPacket packet;
        packet.keyframe = key;
        packet.presentationTime = presentationTime;
        packet.decodeTime = presentationTime;
        if (key) {
            packet.annexB = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88};
        } else {
            packet.annexB = {0, 0, 1, 0x41, 0x9A};
        }
        return std::vector<platform::video::EncodedPacket>{packet};
    }
    std::expected<std::vector<platform::video::EncodedPacket>, int> flush() override {
        // Nothing to hand over, because encode never holds a picture back.
        return std::vector<platform::video::EncodedPacket>{};
    }
    int setBitRate(std::int64_t, std::int64_t, double) override { return 0; }
    int setFrameRate(int) override { return 0; }
    const std::vector<std::uint8_t>& headerParameterSets() const override { return header_; }
    platform::video::PixelFormat inputFormat() const override { return platform::video::PixelFormat::bgra; }
    const platform::video::EncoderSessionInfo& info() const override { return info_; }

private:
    bool first_ = true;
    std::vector<std::uint8_t> header_;
    platform::video::EncoderSessionInfo info_{"fake", false, {}, false, 60};
};

inline platform::video::EncoderSessionOpener fakeOpener() {
    return [](const platform::video::EncoderConfig&, platform::video::HardwarePolicy)
               -> std::expected<std::unique_ptr<platform::video::VideoEncoderSession>, int> {
        // A new session per call, so the first picture after each reopening is a keyframe again.
        return std::make_unique<FakeSession>();
    };
}

}  // namespace vadoruv_eze::testing
