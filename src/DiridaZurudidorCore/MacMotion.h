#pragma once

#include <cstdint>
#include <optional>

#include "TabletMapping/MapGeometry.h"

namespace dirida_zurudidor_core {

// The arithmetic of the windows' motion: curves and their timing, the plan of
// a change, row staggering, a critically damped spring and the glide that moves
// one number frame by frame. Seconds, points and fractions; no view code.
struct MacMotion {
    MacMotion() = delete;

    struct Curve {
        enum class Kind : std::uint8_t { spring, easeIn, easeOut, easeInOut };
        Kind kind = Kind::spring;
        // The response of a spring, the duration of the eased curves (seconds).
        double value = 0;

        static Curve spring(double response) { return {Kind::spring, response}; }
        static Curve easeIn(double duration) { return {Kind::easeIn, duration}; }
        static Curve easeOut(double duration) { return {Kind::easeOut, duration}; }
        static Curve easeInOut(double duration) { return {Kind::easeInOut, duration}; }

        double duration() const;
        // The eased progress at a fraction of the duration; none for a spring.
        std::optional<double> progress(double fraction) const;
        std::optional<double> response() const;
        bool operator==(const Curve&) const = default;
    };

    struct Pose {
        double opacity = 1;
        double offsetY = 0;
        double blur = 0;
        double scale = 1;
        static Pose rest() { return {}; }
        bool operator==(const Pose&) const = default;
    };

    static constexpr double resizeResponse = 0.45;
    static constexpr double resizeDelay = 0.04;
    static constexpr double exitDuration = 0.16;
    static constexpr double exitScale = 0.985;
    static constexpr double exitBlur = 3.0;
    static constexpr double arriveResponse = 0.42;
    static constexpr double arriveOffset = 10.0;
    static constexpr double arriveBlur = 4.0;
    static constexpr double staggerBase = 0.09;
    static constexpr double staggerStep = 0.055;
    static constexpr int staggerCap = 4;
    static constexpr double reducedDuration = 0.15;
    static constexpr double reducedResizeDuration = 0.2;

    struct Plan {
        Curve resize;
        double resizeDelay = 0;
        Curve exit;
        Pose exitPose;
        Curve arrive;
        Pose arrivePose;
        bool staggers = false;

        static Plan make(bool reduceMotion);
        double arrivalDelay(int index, std::optional<int> cap) const;
        double arrivalEnd(int index, std::optional<int> cap) const;
        double longestDuration() const;
        bool operator==(const Plan&) const = default;
    };

    struct Spring {
        static constexpr double settleFraction = 0.01;
        double response = 0;

        double omega() const;
        double stiffness() const { return omega() * omega(); }
        double damping() const;
        struct State {
            double offset = 0;
            double velocity = 0;
            bool operator==(const State&) const = default;
        };
        State state(double offset, double velocity, double after) const;
    };

    struct HeightOwner {
        std::optional<double> owned;
        void set(double height, bool visible);
        void claim(double height);
        bool operator==(const HeightOwner&) const = default;
    };

    struct Glide {
        static constexpr double settleDistance = 0.1;
        static constexpr double settleSpeed = 1.0;

        struct Segment {
            Curve curve;
            double start = 0;
            double from = 0;
            double startVelocity = 0;
            bool operator==(const Segment&) const = default;
        };

        double value = 0;
        double target = 0;
        double velocity = 0;
        std::optional<Segment> segment;

        static Glide make(double value) { return {value, value, 0, std::nullopt}; }
        void reset(double to);
        bool isMoving() const { return segment.has_value(); }
        void aim(double at, const Curve& curve, double now, double delay);
        double valueAt(double time);
        bool operator==(const Glide&) const = default;

    private:
        void comeToRest();
    };

    using Rect = tablet_mapping::MapRect;
    // The strip of the given height along the frame's top edge (y grows upwards).
    static Rect topStrip(const Rect& frame, double height);
    static Rect resizedFrame(const Rect& frame, const HeightOwner& owner, bool visible);
};

}  // namespace dirida_zurudidor_core
