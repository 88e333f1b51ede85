/*
 * Pins the colours of the design and the defaults of its environment to exact values. Tones are
 * functions of the menu glass and are run through a table for both kinds; palette colours are
 * fixed and compared one by one. Translucent colours have their alpha checked apart from their
 * red, green and blue, within a small tolerance. The environment test covers which setting wins
 * when the system and an override disagree on reduced motion.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidorDesign/DesignEnvironment.h"
#include "DiridaZurudidorDesign/MacColor.h"

namespace dirida_zurudidor_design {
namespace {

// One tone with its expected values: grey is both red and green on solid glass, blue is slightly
// higher, and liquid is the alpha of the white wash.
struct ToneCase {
    const char* name;
    QColor (*tone)(MenuGlass);
    int grey;
    int blue;
    double liquid;
};

TEST(MacTone, SolidIsOpaqueGreyWithItsOwnBlueAndLiquidIsAWhiteWash) {
    const ToneCase cases[] = {
        {"raised", MacTone::raised, 35, 38, 0.10},
        {"sunken", MacTone::sunken, 22, 24, 0.075},
        {"lifted", MacTone::lifted, 30, 33, 0.13},
        {"hovered", MacTone::hovered, 44, 49, 0.14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor solid = c.tone(MenuGlass::solid);
        EXPECT_EQ(solid.red(), c.grey);
        EXPECT_EQ(solid.green(), c.grey);
        EXPECT_EQ(solid.blue(), c.blue);
        EXPECT_EQ(solid.alpha(), 255);
        const QColor liquid = c.tone(MenuGlass::liquid);
        // rgb() leaves the alpha out, so this compares the colour alone; the alpha follows on the
        // next line.
        EXPECT_EQ(liquid.rgb(), qRgb(255, 255, 255));
        // The tolerance is finer than a step of 1/255. An alpha of 0.10 rounded to 26 of 255 would
        // be 0.10196 and fail, so the tone must be set from the fraction.
        EXPECT_NEAR(liquid.alphaF(), c.liquid, 1e-4);
    }
}

TEST(MacColor, PaletteValues) {
    EXPECT_EQ(MacColor::text().rgba(), qRgba(243, 243, 245, 255));
    EXPECT_EQ(MacColor::textSecondary().rgba(), qRgba(142, 142, 150, 255));
    EXPECT_EQ(MacColor::textTertiary().rgba(), qRgba(91, 91, 98, 255));
    EXPECT_EQ(MacColor::red().rgba(), qRgba(255, 69, 58, 255));
    EXPECT_EQ(MacColor::bright().rgba(), qRgba(245, 245, 247, 255));
    EXPECT_EQ(MacColor::dark().rgba(), qRgba(11, 11, 12, 255));
    EXPECT_EQ(MacColor::well().rgba(), qRgba(10, 10, 12, 255));
    EXPECT_EQ(MacColor::brandDisc().rgba(), qRgba(7, 7, 7, 255));
    EXPECT_EQ(MacColor::silver().rgba(), qRgba(201, 201, 207, 255));
    EXPECT_EQ(MacColor::backdropGlass().rgb(), qRgb(22, 22, 26));
    EXPECT_NEAR(MacColor::backdropGlass().alphaF(), 0.72, 1e-4);
    EXPECT_NEAR(MacColor::hairline().alphaF(), 0.07, 1e-4);
    EXPECT_NEAR(MacColor::track().alphaF(), 0.16, 1e-4);
    EXPECT_NEAR(MacColor::textDim().alphaF(), 0.72, 1e-4);
    EXPECT_NEAR(MacColor::knob().alphaF(), 0.18, 1e-4);
    EXPECT_NEAR(MacColor::knobHover().alphaF(), 0.30, 1e-4);
}

TEST(DesignEnvironment, DefaultsOutsideAnySurfaceAndOverrideOfReduceMotion) {
    const DesignEnvironment outside;
    EXPECT_EQ(outside.menuGlass, MenuGlass::liquid);
    EXPECT_FALSE(outside.compact);
    EXPECT_FALSE(outside.onTile);
    EXPECT_FALSE(outside.reduceMotion());
    DesignEnvironment system = outside;
    system.systemReduceMotion = true;
    EXPECT_TRUE(system.reduceMotion());
    // The override has three states: unset follows the system, while false and true both win over
    // it. Here false beats a system that asks for reduced motion, and below true beats one that
    // does not.
    system.reduceMotionOverride = false;
    EXPECT_FALSE(system.reduceMotion());
    system.systemReduceMotion = false;
    system.reduceMotionOverride = true;
    EXPECT_TRUE(system.reduceMotion());
}

}  // namespace
}  // namespace dirida_zurudidor_design
