#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DisplayCore/PixelSize.h"
#include "Platform/Video/Picture.h"

namespace vadoruv_eze {

// A synthetic desktop for the codec benchmark: a dark sidebar of items, rows
// of paragraph, link, code, caption and accent text with rules, scrolled by
// `scroll` points, and a text field holding what was typed. Sans text is
// DejaVu Sans, code DejaVu Sans Mono (one point is one pixel).
class TestCard {
public:
    static constexpr std::size_t maxTyped = 120;
    static constexpr std::string_view typingCharacters =
        "The quick brown fox jumps over the lazy dog, 0123456789. Sphinx of black quartz, judge my vow! ";

    explicit TestCard(display_core::PixelSize size);
    ~TestCard();

    // Types the next character of the sentence; the text keeps its last 120.
    void typeNext();
    void scrollBy(std::int64_t points) { scroll_ += points; }

    // The card now as BGRA; none when the fonts or the picture cannot be had.
    platform::video::PictureRef render() const;

    display_core::PixelSize size() const { return size_; }
    const std::string& typed() const { return typed_; }
    std::int64_t scroll() const { return scroll_; }
    std::int64_t typingIndex() const { return typingIndex_; }

    // The number of sidebar items and the content rows drawn (baseline above 60).
    static std::int64_t sidebarItems(std::int64_t height);
    static std::int64_t contentRows(std::int64_t height, std::int64_t scroll);

private:
    struct Fonts;

    display_core::PixelSize size_;
    std::string typed_;
    std::int64_t scroll_ = 0;
    std::int64_t typingIndex_ = 0;
    std::unique_ptr<Fonts> fonts_;
};

}  // namespace vadoruv_eze
