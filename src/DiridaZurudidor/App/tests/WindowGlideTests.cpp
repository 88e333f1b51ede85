#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include "DiridaZurudidor/App/WindowGlide.h"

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

}  // namespace
}  // namespace dirida_zurudidor_app
