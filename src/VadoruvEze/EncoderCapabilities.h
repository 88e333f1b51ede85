#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Base/Time.h"
#include "DisplayCore/VideoFormatChoice.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Video/Picture.h"
#include "Platform/Video/VideoEncoderSession.h"

namespace vadoruv_eze {

using display_core::ChromaFormat;
using display_core::EncoderSupport;

// Whether this machine encodes HEVC (and HEVC 4:4:4) in hardware, answered from
// a cache or by a probe raced against a deadline. A timeout or an undecided
// probe answers no HEVC; only decided answers are cached, and a late probe
// answer still fills the cache for later calls.
class EncoderCapabilities {
public:
    // Answers the question, or none when it cannot be decided now.
    using Probe = std::function<std::optional<EncoderSupport>()>;
    using Completion = std::function<void(EncoderSupport)>;

    EncoderCapabilities();
    ~EncoderCapabilities();

    // The process-wide instance.
    static EncoderCapabilities& shared();

    // Calls completion exactly once, from the caller's thread on a cache hit, else
    // from the probe's or the deadline's queue.
    void support(base::Duration deadline, Probe probe, Completion completion);
    // The same, waiting for the answer.
    EncoderSupport supportNow(base::Duration deadline, const Probe& probe);

    std::optional<EncoderSupport> cached() const;

    // VAAPI: no render node is a decided "no"; a node whose driver does not
    // answer is undecided; otherwise what the hardware encoder here opens: HEVC
    // when the driver encodes HEVC Main, 4:4:4 only where the upload path takes it.
    static std::optional<EncoderSupport> probeHardware();
    // The answer for one driver reply.
    static std::optional<EncoderSupport> supportFrom(const platform::video::VaapiEncodeSupport& vaapi);

    // 10-bit 4:4:4 full range for yuv444, else 8-bit 4:2:0 limited range: the
    // format capture delivers and the encoder takes.
    static platform::video::PixelFormat pixelFormat(ChromaFormat chroma);

private:
    mutable std::mutex mutex_;
    std::optional<EncoderSupport> cache_;
    std::unique_ptr<platform::executor::SerialQueue> queue_;
};

}  // namespace vadoruv_eze
