#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "DisplayCore/DisplaySource.h"

namespace display_core {

// Serialises the asynchronous start and stop of screen capture. Every start
// carries a new token, so a completion for an older start or stop is ignored,
// and a change of mind while one is in flight is honoured once it completes.
class CaptureLifecycle {
public:
    struct Starting {
        std::uint64_t token;
        bool operator==(const Starting&) const = default;
    };
    struct Running {
        std::uint64_t token;
        bool operator==(const Running&) const = default;
    };
    struct Stopping {
        std::uint64_t token;
        bool operator==(const Stopping&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    using State = std::variant<Starting, Running, Stopping, Idle>;

    struct Effect {
        enum class Kind : std::uint8_t { start, stop };
        Kind kind;
        std::uint64_t token;

        static Effect start(std::uint64_t token) { return {Kind::start, token}; }
        static Effect stop(std::uint64_t token) { return {Kind::stop, token}; }
        bool operator==(const Effect&) const = default;
    };

    std::optional<Effect> setWant(bool want);
    std::optional<Effect> didStart(std::uint64_t token, bool succeeded, bool want);
    std::optional<Effect> didStop(std::uint64_t token, bool want);

    bool isBusy() const { return !std::holds_alternative<Idle>(state_); }
    bool isRunning() const { return std::holds_alternative<Running>(state_); }

    const State& state() const { return state_; }
    bool want() const { return want_; }
    std::uint64_t nextToken() const { return nextToken_; }

private:
    Effect beginStart();

    State state_ = Idle{};
    bool want_ = false;
    std::uint64_t nextToken_ = 0;
};

// The crop the iPad's picker drags with four corner handles and the body, in
// fractions (0...1) of the source with a top-left origin.
class CropEdit {
public:
    enum class Handle : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight, body };

    // The smallest side the wire accepts, with a margin against rounding.
    static double smallestSide();

    CropEdit() = default;
    explicit CropEdit(const DisplayCrop& crop);
    CropEdit(double x, double y, double width, double height)
        : x_(x), y_(y), width_(width), height_(height) {}

    // The wire form, or the full crop when the fractions make no valid crop.
    DisplayCrop crop() const;
    void reset();
    // The corner within the tolerance nearest to the point, else the body when
    // the point is inside, else nothing.
    std::optional<Handle> handle(double px, double py, double toleranceX, double toleranceY) const;
    Handle drag(Handle handle, double dx, double dy);

    double x() const { return x_; }
    double y() const { return y_; }
    double width() const { return width_; }
    double height() const { return height_; }

    bool operator==(const CropEdit&) const = default;

private:
    double x_ = 0;
    double y_ = 0;
    double width_ = 1;
    double height_ = 1;
};

}  // namespace display_core
