#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "DiridaZurudidor/App/WindowGlide.h"
#include "DiridaZurudidorDesign/DesktopLook.h"

namespace dirida_zurudidor_app {
namespace {

struct GlideTest : ::testing::Test {
    void SetUp() override {
        window.setGeometry(100, 200, 400, 300);
        window.show();
        glide.reduceMotionOverride = true;  // the 0.2 s ease-out: finished by a known time
        glide.attach(&window);
    }
    QWidget window;
    WindowGlide glide{true};
};

TEST_F(GlideTest, AChangeBelowHalfAPixelDoesNothing) {
    glide.glide(300.4);
    EXPECT_FALSE(glide.isAnimating());
    EXPECT_FALSE(glide.currentGlide().has_value());
}

TEST_F(GlideTest, TheHeightEasesToTheTargetWithTheTopEdgeFixed) {
    glide.glide(500);
    ASSERT_TRUE(glide.isAnimating());
    const double start = WindowGlide::mediaTime();
    int last = 300;
    for (double t = start; t < start + 0.3; t += WindowGlide::frameSeconds) {
        glide.step(t);
        EXPECT_EQ(window.geometry().y(), 200);
        EXPECT_GE(window.geometry().height(), last);  // rises, never jumps back
        last = window.geometry().height();
    }
    glide.step(start + 0.5);
    EXPECT_EQ(window.geometry().height(), 500);
    EXPECT_EQ(window.geometry().y(), 200);
    EXPECT_FALSE(glide.isAnimating());
    // A step from the past is ignored.
    glide.glide(400);
    glide.step(start + 0.6);
    const int height = window.geometry().height();
    glide.step(start + 0.55);
    EXPECT_EQ(window.geometry().height(), height);
}

// A window whose owner places it (the tray panel) is given each height through the owner,
// which sets the whole frame: the glide sets none of its own, shown or hidden.
TEST_F(GlideTest, AnOwnerThatSetsTheFrameTakesEveryHeight) {
    std::vector<int> taken;
    // Told once, when the last height is on the window.
    std::vector<int> restedAt;
    glide.attach(
        &window, [&](int height) { taken.push_back(height); },
        [&] { restedAt.push_back(taken.empty() ? 0 : taken.back()); });
    glide.glide(500);
    const double start = WindowGlide::mediaTime();
    for (double t = start; t < start + 0.5; t += WindowGlide::frameSeconds) {
        EXPECT_TRUE(restedAt.empty() || !glide.isAnimating());
        glide.step(t);
    }
    EXPECT_EQ(restedAt, std::vector<int>{500});
    ASSERT_GT(taken.size(), 3U);
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
    EXPECT_EQ(taken.back(), 500);
    EXPECT_EQ(glide.owner().owned, 500.0);
    EXPECT_EQ(window.geometry(), QRect(100, 200, 400, 300)) << "the frame is the owner's to set";

    window.hide();
    taken.clear();
    glide.glide(420);
    QCoreApplication::processEvents();
    EXPECT_EQ(taken, std::vector<int>{420});
    EXPECT_EQ(window.geometry(), QRect(100, 200, 400, 300));
}

TEST_F(GlideTest, HiddenRequestsCollapseIntoOneDirectChange) {
    // A window not shown yet (a shown-then-hidden one keeps its platform
    // window, whose late geometry events the offscreen platform replays).
    QWidget hidden;
    hidden.setGeometry(100, 200, 400, 300);
    glide.attach(&hidden);
    glide.glide(350);
    glide.glide(420);
    EXPECT_EQ(glide.pendingHiddenHeight(), 420);
    EXPECT_FALSE(glide.isAnimating());
    QCoreApplication::processEvents();
    EXPECT_FALSE(glide.pendingHiddenHeight().has_value());
    EXPECT_EQ(hidden.geometry().height(), 420);
    EXPECT_EQ(hidden.geometry().y(), 200);
}

TEST_F(GlideTest, AStepOnAHiddenWindowStopsTheAnimation) {
    glide.glide(600);
    window.hide();
    glide.step(WindowGlide::mediaTime());
    EXPECT_FALSE(glide.isAnimating());
    EXPECT_FALSE(glide.currentGlide().has_value());
    EXPECT_FALSE(glide.owner().owned.has_value());
}

TEST_F(GlideTest, HeightsOutsideTheRangeAreIgnored) {
    for (double height : {0.5, 4000.5, std::numeric_limits<double>::quiet_NaN()}) {
        glide.glide(height);
        EXPECT_FALSE(glide.isAnimating()) << height;
    }
}

// The desktop's reduce-motion setting comes through the same feed the windows follow,
// read when a glide is aimed; the override, when present, wins.
TEST(GlideMotionTest, TheDesktopsReduceMotionSettingChoosesTheCurve) {
    using dirida_zurudidor_core::MacMotion;
    struct Case {
        bool desktopReduces;
        std::optional<bool> override;
        bool reduced;
    };
    for (const Case& c : {Case{true, std::nullopt, true}, Case{false, std::nullopt, false}, Case{true, false, false},
                          Case{false, true, true}}) {
        dirida_zurudidor_design::DesktopLookFeed desktop;
        desktop.set({.dark = true, .reduceMotion = !c.desktopReduces});
        QWidget window;
        window.setGeometry(100, 200, 400, 300);
        window.show();
        WindowGlide glide{true, &desktop};
        glide.reduceMotionOverride = c.override;
        glide.attach(&window);
        // The setting changes after the glide was made: the aim reads it now.
        desktop.set({.dark = true, .reduceMotion = c.desktopReduces});
        const double before = WindowGlide::mediaTime();
        glide.glide(500);
        const double after = WindowGlide::mediaTime();
        ASSERT_TRUE(glide.currentGlide().has_value());
        ASSERT_TRUE(glide.currentGlide()->segment.has_value());
        const auto& segment = *glide.currentGlide()->segment;
        const std::string which = std::to_string(c.desktopReduces) + "/" + std::to_string(c.override.value_or(2));
        EXPECT_EQ(glide.reduceMotion(), c.reduced) << which;
        EXPECT_EQ(segment.curve, c.reduced ? MacMotion::Curve::easeOut(0.2) : MacMotion::Curve::spring(0.45)) << which;
        // The delayed glide waits 0.04 s only with motion on.
        const double delay = c.reduced ? 0 : 0.04;
        EXPECT_GE(segment.start, before + delay) << which;
        EXPECT_LE(segment.start, after + delay) << which;
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
