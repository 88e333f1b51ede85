#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoFormatChoice.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Video/Picture.h"

// What a frame source is and says: the interface the streamer takes frames
// through, the frames, and why a source stops or cannot start.
namespace vadoruv_eze {

using display_core::ChromaFormat;
using display_core::PixelSize;
using platform::video::PictureRef;
using platform::video::PixelRect;

// One delivered frame.
struct Frame {
    PictureRef image;
    // CLOCK_MONOTONIC nanoseconds when the frame was taken.
    std::uint64_t captureTime = 0;
    // False when nothing changed since the previous frame; the image may then be that frame's.
    bool changed = true;
    // The changed areas in output pixels, when the source knows them.
    std::vector<PixelRect> dirty;
};

// Why a running source ended by itself.
class SourceStop {
public:
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct UserStopped {
        bool operator==(const UserStopped&) const = default;
    };
    using Value = std::variant<Failed, UserStopped>;

    static SourceStop failed(std::string message) { return SourceStop(Failed{std::move(message)}); }
    static SourceStop userStopped() { return SourceStop(UserStopped{}); }
    const Value& value() const { return value_; }
    std::string describe() const;
    bool operator==(const SourceStop&) const = default;

private:
    explicit SourceStop(Value value) : value_(std::move(value)) {}
    Value value_;
};

// Why a capture could not start.
class CaptureError {
public:
    struct TargetGone {
        std::string name;
        bool operator==(const TargetGone&) const = default;
    };
    struct Stream {
        std::string reason;
        bool operator==(const Stream&) const = default;
    };
    struct NotPermitted {
        bool operator==(const NotPermitted&) const = default;
    };
    using Value = std::variant<TargetGone, Stream, NotPermitted>;

    static CaptureError targetGone(std::string name) { return CaptureError(TargetGone{std::move(name)}); }
    static CaptureError stream(std::string reason) { return CaptureError(Stream{std::move(reason)}); }
    static CaptureError notPermitted() { return CaptureError(NotPermitted{}); }

    const Value& value() const { return value_; }
    // "<name> is no longer available", "capture failed: <reason>",
    // "Screen Recording permission is not granted".
    std::string describe() const;
    bool operator==(const CaptureError&) const = default;

private:
    explicit CaptureError(Value value) : value_(std::move(value)) {}
    Value value_;
};

using OnFrame = std::function<void(Frame)>;
using OnStop = std::function<void(SourceStop)>;

// A source of frames. Every operation runs on the caller's serial executor; frames
// and stops are delivered on the executor given to start. After stop returns, no
// frame and no stop follows.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    // The size in pixels of the frames now delivered.
    virtual PixelSize outputSize() const = 0;
    virtual std::expected<void, CaptureError> start(platform::executor::Executor& queue, OnFrame onFrame,
                                                    OnStop onStop) = 0;
    virtual void stop() = 0;
    // True when the new output size is in force.
    virtual bool resize(std::int64_t width, std::int64_t height) = 0;
    // The refresh rate found for the captured display.
    virtual std::int64_t displayRefreshRate() const = 0;
    // True when the source runs at the rate afterwards; by default nothing changes.
    virtual bool setFrameRate(std::int64_t) { return false; }
};

// A source whose frames can switch between 4:2:0 and 4:4:4 while it runs.
class ChromaSwitchable {
public:
    virtual ~ChromaSwitchable() = default;
    virtual ChromaFormat chroma() const = 0;
    virtual bool switchChroma(ChromaFormat chroma) = 0;
};

}  // namespace vadoruv_eze
