#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"
#include "DisplayCore/PixelSize.h"

namespace display_core {

// What a display request or a source list names: a display, a window, whichever
// display is the main one, or the virtual display that extends the desktop.
class DisplaySource {
public:
    // The wire's kind byte.
    enum class Kind : std::uint8_t { mainDisplay = 0, display = 1, window = 2, virtualDisplay = 3 };

    static constexpr DisplaySource display(std::uint32_t id) { return {Kind::display, id}; }
    static constexpr DisplaySource window(std::uint32_t id) { return {Kind::window, id}; }
    static constexpr DisplaySource mainDisplay() { return {Kind::mainDisplay, 0}; }
    static constexpr DisplaySource virtualDisplay() { return {Kind::virtualDisplay, 0}; }

    // From the wire: kinds 0 and 3 need id 0, kinds 1 and 2 need an id other than 0.
    static std::optional<DisplaySource> make(std::uint8_t kind, std::uint32_t id);

    constexpr Kind kind() const { return kind_; }
    constexpr std::uint8_t kindByte() const { return static_cast<std::uint8_t>(kind_); }
    // The id on the wire: 0 for the main and the virtual display.
    constexpr std::uint32_t id() const { return id_; }
    constexpr bool isWindow() const { return kind_ == Kind::window; }

    // "mainDisplay", "display(5)", "window(7)", "virtualDisplay".
    std::string description() const;

    constexpr bool operator==(const DisplaySource&) const = default;

private:
    constexpr DisplaySource(Kind kind, std::uint32_t id) : kind_(kind), id_(id) {}

    Kind kind_;
    std::uint32_t id_;
};

enum class DisplayQuality : std::uint8_t { drawing = 0, sharp = 1 };

// The picture sizes a quality steps between, largest first.
std::vector<PixelSize> qualityTiers(DisplayQuality quality);
// The largest capture box of a quality: its first tier.
PixelSize qualityBox(DisplayQuality quality);

// A part of a source in units of 1/65535 of its width and height.
class DisplayCrop {
public:
    static constexpr std::uint16_t minimumSide = 3277;
    static constexpr std::uint16_t largestValue = 65535;

    // Valid when both sides are at least 3277 and the crop stays inside 65535.
    static std::optional<DisplayCrop> make(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                           std::uint16_t height);
    // From fractions of the source (0...1, clamped; non-finite gives nothing),
    // rounded to the nearest unit and cut to stay inside.
    static std::optional<DisplayCrop> fromFractions(double x, double y, double width, double height);
    static constexpr DisplayCrop full() { return {0, 0, largestValue, largestValue}; }

    constexpr std::uint16_t x() const { return x_; }
    constexpr std::uint16_t y() const { return y_; }
    constexpr std::uint16_t width() const { return width_; }
    constexpr std::uint16_t height() const { return height_; }
    constexpr bool isFull() const { return *this == full(); }

    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Rect&) const = default;
    };
    // The crop applied to a rectangle.
    Rect applied(double x0, double y0, double width0, double height0) const;

    constexpr bool operator==(const DisplayCrop&) const = default;

private:
    constexpr DisplayCrop(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height)
        : x_(x), y_(y), width_(width), height_(height) {}

    std::uint16_t x_;
    std::uint16_t y_;
    std::uint16_t width_;
    std::uint16_t height_;
};

// One row of the source list the iPad's picker shows.
class DisplaySourceEntry {
public:
    static constexpr std::size_t nameLimit = 48;

    // Nothing for the main display, a side of 0 or less, or a name that cleans
    // to nothing; sides are capped at 65535 and a window is never main.
    static std::optional<DisplaySourceEntry> make(DisplaySource source, std::string_view name,
                                                  std::int64_t width, std::int64_t height, bool isMain);

    // Gaps (white space or control characters) at the start are dropped, runs
    // inside become one space, the text is cut before the first character that
    // would pass 48 UTF-8 bytes, and trailing spaces go. Text that is not
    // well-formed UTF-8 cleans to nothing.
    static std::string cleanName(std::string_view text);

    // The fixed entry of the virtual display: "Extend", 1 x 1.
    static DisplaySourceEntry extend();

    const DisplaySource& source() const { return source_; }
    const std::string& name() const { return name_; }
    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    bool isMain() const { return isMain_; }
    // The entry's size on the wire: 12 bytes and the name.
    std::size_t wireSize() const { return 12 + name_.size(); }

    bool operator==(const DisplaySourceEntry&) const = default;

private:
    DisplaySourceEntry(DisplaySource source, std::string name, std::uint16_t width, std::uint16_t height,
                       bool isMain)
        : source_(source), name_(std::move(name)), width_(width), height_(height), isMain_(isMain) {}

    DisplaySource source_;
    std::string name_;
    std::uint16_t width_;
    std::uint16_t height_;
    bool isMain_;
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::DisplayQuality> {
    static constexpr std::array all{display_core::DisplayQuality::drawing,
                                    display_core::DisplayQuality::sharp};
};

template <>
struct std::hash<display_core::DisplaySource> {
    std::size_t operator()(const display_core::DisplaySource& source) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{source.kindByte()} << 32) | source.id());
    }
};

template <>
struct std::hash<display_core::DisplayCrop> {
    std::size_t operator()(const display_core::DisplayCrop& crop) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{crop.x()} << 48) | (std::uint64_t{crop.y()} << 32) |
                                          (std::uint64_t{crop.width()} << 16) | crop.height());
    }
};
