#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCore/ScrollOutput.h"
#include "DuroroDavedCore/TextTyper.h"
#include "LinkFraming/ScrollGesture.h"
#include "Platform/Input/tests/X11TestWindow.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::ScreenPoint;
using duroro_daved_core::ScrollOutput;
using duroro_daved_core::TabletEventSink;
using duroro_daved_core::TextTyper;
using Phase = link_framing::ScrollGesture::Phase;
using x11_test::Delivered;

constexpr base::Duration ms = base::Duration::milliseconds(1);
constexpr std::uint16_t shiftMask = XCB_KEY_BUT_MASK_SHIFT;
constexpr ScreenPoint inWindow{300, 300};

// The character a key press gives, read from the server's keyboard mapping: the shifted
// symbol under Shift. None for modifier keys; U+FFFD for anything that is no character.
std::optional<char32_t> characterOf(xcb_connection_t* c, const Delivered& press) {
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, press.detail, 1), nullptr);
    if (reply == nullptr) {
        return U'\uFFFD';
    }
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    std::uint32_t sym = count > 0 ? syms[0] : 0;
    if ((press.state & shiftMask) != 0 && count > 1 && syms[1] != 0) {
        sym = syms[1];
    }
    free(reply);
    if (sym >= 0xFFE1 && sym <= 0xFFEE) {
        return std::nullopt;
    }
    if (sym == 0xFF0D) {
        return U'\n';
    }
    if (sym == 0xFF09) {
        return U'\t';
    }
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) {
        return static_cast<char32_t>(sym);
    }
    if ((sym & 0xFF000000U) == 0x01000000U) {
        return static_cast<char32_t>(sym & 0x00FFFFFFU);
    }
    return U'\uFFFD';
}

// Every key the server has down, by keycode.
std::vector<int> keysDown(xcb_connection_t* c) {
    std::vector<int> down;
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (reply == nullptr) {
        return {-1};
    }
    for (int code = 0; code < 256; ++code) {
        if ((reply->keys[code / 8] >> (code % 8) & 1) != 0) {
            down.push_back(code);
        }
    }
    free(reply);
    return down;
}

class TypingAndScrollingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_test::hasDisplay()) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        x11_test::keepServerAlive();
        std::optional<x11_test::TestWindow> opened = x11_test::TestWindow::open(100, 100, 600, 400);
        ASSERT_TRUE(opened.has_value());
        window.emplace(std::move(*opened));
        EventSinkOptions options;
        options.uinputPath = "/nonexistent/uinput";
        choice = makeEventSink(ProbeEventEncoder{}, options, [](std::string_view) {});
        ASSERT_EQ(choice.backend, PostingBackend::xtest);
        sink = choice.sink.get();
        // The wheel acts on the window under the pointer.
        const PenSample sample{inWindow, {100, 100}, 0, {0, 0}, 0};
        ASSERT_TRUE(sink->post(ProbeEvent{ProbeAction::proximityEnter, sample, PenPointer::pen}).has_value());
        window->drain();
    }

    void expectNothingHeld() {
        EXPECT_EQ(keysDown(window->raw()), std::vector<int>{});
        const std::optional<Delivered> pointer = window->pointer();
        ASSERT_TRUE(pointer.has_value());
        // Modifiers and buttons 1 to 5.
        EXPECT_EQ(pointer->state & 0x1FFF, 0);
    }

    std::vector<std::pair<std::uint8_t, std::uint8_t>> buttons() {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> result;
        for (const Delivered& e : window->drain()) {
            if (e.type == XCB_BUTTON_PRESS || e.type == XCB_BUTTON_RELEASE) {
                result.emplace_back(e.type, e.detail);
            }
        }
        return result;
    }

    static std::vector<std::pair<std::uint8_t, std::uint8_t>> clicks(std::uint8_t button, int count) {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> result;
        for (int i = 0; i < count; ++i) {
            result.emplace_back(XCB_BUTTON_PRESS, button);
            result.emplace_back(XCB_BUTTON_RELEASE, button);
        }
        return result;
    }

    static link_framing::ScrollGesture gesture(Phase phase, std::uint32_t sequence, double dx, double dy,
                                               double vy = 0) {
        link_framing::ScrollGesture::Fields fields;
        fields.phase = phase;
        fields.gesture = 1;
        fields.sequence = sequence;
        fields.dx = dx;
        fields.dy = dy;
        fields.vy = vy;
        return link_framing::ScrollGesture::make(fields);
    }

    EventSinkChoice choice;
    TabletEventSink* sink = nullptr;
    std::optional<x11_test::TestWindow> window;
};

TEST_F(TypingAndScrollingTest, TypedTextArrivesCharacterByCharacterAndLeavesNoKeyDown) {
    struct Case {
        std::string text;
        bool returnAfter;
        std::u32string arrives;
    };
    const std::vector<Case> cases{
        {"H\xC3\xA9 a\n\xE2\x82\xAC", false, U"H\u00E9 a\n\u20AC"},
        {"x\r\ny\xF0\x9F\x8E\xA8", true, U"x\ny\U0001F3A8\n"},
        {"1\t2", false, U"1\t2"},
    };
    base::Instant now = base::Instant() + 1'000 * ms;
    std::uint16_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextTyper typer;
        ++id;
        ASSERT_EQ(typer.enqueue(id, c.text, c.returnAfter, now), std::nullopt);
        std::vector<std::uint16_t> finished;
        for (int guard = 0; guard < 1000 && typer.isBusy(); ++guard) {
            const TextTyper::Step step = typer.step(now, *sink);
            const auto* typed = std::get_if<TextTyper::Step::Typed>(&step.value());
            ASSERT_NE(typed, nullptr) << "a stroke failed";
            finished.insert(finished.end(), typed->finished.begin(), typed->finished.end());
            if (typed->nextAt) {
                now = std::max(now, *typed->nextAt);
            }
        }
        EXPECT_EQ(finished, std::vector<std::uint16_t>{id});

        std::u32string arrived;
        int presses = 0;
        int releases = 0;
        for (const Delivered& e : window->drain()) {
            if (e.type == XCB_KEY_PRESS) {
                ++presses;
                if (const std::optional<char32_t> character = characterOf(window->raw(), e)) {
                    arrived += *character;
                }
            } else if (e.type == XCB_KEY_RELEASE) {
                ++releases;
            }
        }
        EXPECT_EQ(arrived, c.arrives);
        EXPECT_EQ(presses, releases);
        expectNothingHeld();
        now += 1'000 * ms;
    }
}

TEST_F(TypingAndScrollingTest, ScrollGesturesArriveAsWheelButtonsOfTheirDirection) {
    struct Case {
        const char* name;
        double dx;
        double dy;
        bool natural;
        std::uint8_t button;
    };
    // Positive movement is up or left on the wire; natural scrolling follows the fingers.
    const std::vector<Case> cases{
        {"fingers down, natural", 0, 0.25, true, 4},  {"fingers down", 0, 0.25, false, 5},
        {"fingers up, natural", 0, -0.25, true, 5},   {"fingers right, natural", 0.25, 0, true, 6},
        {"fingers left, natural", -0.25, 0, true, 7},
    };
    base::Instant now = base::Instant() + 1'000 * ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollOutput scroll;
        scroll.setNatural(c.natural);
        // 160 points per unit: each step of a quarter unit is one notch of 40 points.
        const ScrollOutput::Scale scale{160, 160};
        // Phases alone move no wheel, so they post nothing here.
        ASSERT_EQ(scroll.handle(gesture(Phase::began, 1, 0, 0), inWindow, now, *sink, scale),
                  ScrollOutput::Outcome::posted(0));
        for (std::uint32_t sequence = 2; sequence <= 4; ++sequence) {
            now += 10 * ms;
            EXPECT_EQ(
                scroll.handle(gesture(Phase::changed, sequence, c.dx, c.dy), inWindow, now, *sink, scale),
                ScrollOutput::Outcome::posted(1));
        }
        now += 10 * ms;
        EXPECT_EQ(scroll.handle(gesture(Phase::ended, 5, 0, 0), inWindow, now, *sink, scale),
                  ScrollOutput::Outcome::posted(0));
        EXPECT_EQ(buttons(), clicks(c.button, 3));
        expectNothingHeld();
        now += 1'000 * ms;
    }
}

TEST_F(TypingAndScrollingTest, MomentumKeepsScrollingTheSameWayUntilItStops) {
    ScrollOutput scroll;
    const ScrollOutput::Scale scale{160, 160};
    base::Instant now = base::Instant() + 1'000 * ms;
    ASSERT_EQ(scroll.handle(gesture(Phase::began, 1, 0, 0), inWindow, now, *sink, scale),
              ScrollOutput::Outcome::posted(0));
    now += 10 * ms;
    ASSERT_EQ(scroll.handle(gesture(Phase::changed, 2, 0, 0.25), inWindow, now, *sink, scale),
              ScrollOutput::Outcome::posted(1));
    now += 10 * ms;
    ASSERT_NE(scroll.handle(gesture(Phase::ended, 3, 0, 0, 4), inWindow, now, *sink, scale),
              ScrollOutput::Outcome::failed(0));
    ASSERT_TRUE(scroll.isMomentum());
    for (int guard = 0; guard < 10'000 && scroll.nextMomentumStepAt(); ++guard) {
        now = std::max(now, *scroll.nextMomentumStepAt());
        ASSERT_FALSE(
            std::holds_alternative<ScrollOutput::Outcome::Failed>(scroll.stepMomentum(now, *sink).value()));
    }
    EXPECT_FALSE(scroll.isActive());

    const auto seen = buttons();
    // The gesture's own notch and at least one more from the momentum, all upwards.
    EXPECT_GT(seen.size(), 2u);
    EXPECT_EQ(seen, clicks(4, static_cast<int>(seen.size() / 2)));
    expectNothingHeld();
}

}  // namespace
}  // namespace duroro_daved_cg
