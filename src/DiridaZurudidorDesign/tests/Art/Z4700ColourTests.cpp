/*
 * Runs a table of texts through Z4700Colour::parse and compares the four channels, then checks how
 * a stored colour becomes a QColor. Red, green and blue are doubles with 1 as full strength, so
 * the numbers in a text are divided by 255, while alpha is taken as written. Numbers out of range
 * survive parsing and are cut only in toQColor.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidorDesign/Art/Z4700Colour.h"

namespace dirida_zurudidor_design {
namespace {

struct ColourCase {
    const char* text;
    Z4700Colour expected;
};

TEST(Z4700Colour, ReadsHexAndRgbaTextsAndAnythingElseAsOpaqueBlack) {
    const Z4700Colour black{0, 0, 0, 1};
    // A dropped piece moves the later ones to the left: in "rgba(10,x,20)" the 20 becomes green,
    // not blue. Colour channels still missing at the end are 0 and a missing alpha is 1.
    const ColourCase cases[] = {
        {"  #F34D21 ", {243 / 255.0, 77 / 255.0, 33 / 255.0, 1}},
        {"\t#f34d21", {243 / 255.0, 77 / 255.0, 33 / 255.0, 1}},
        {"#3C0A00", {60 / 255.0, 10 / 255.0, 0, 1}},
        {"#aBcDeF", {171 / 255.0, 205 / 255.0, 239 / 255.0, 1}},
        {"#12345", black},     // six characters in all
        {"#12345G", black},    // not hexadecimal
        {"#1234567", black},   // eight characters
        {"#+12345", black},
        {"rgba(110,22,0,.34)", {110 / 255.0, 22 / 255.0, 0, 0.34}},
        {"rgba(255,255,255,.8)", {1, 1, 1, 0.8}},
        {"rgba(255, 255, 255, .8)", {1, 1, 1, 0.8}},
        {" rgba( 255 ,\t255, 255 , .8 ) ", {1, 1, 1, 0.8}},
        {"rgba(10,x,20)", {10 / 255.0, 20 / 255.0, 0, 1}},  // a non-number is dropped
        {"rgba(10,,20)", {10 / 255.0, 20 / 255.0, 0, 1}},   // an empty piece too
        {"rgba(10)", {10 / 255.0, 0, 0, 1}},
        {"rgba(1,2,3,4,5)", {1 / 255.0, 2 / 255.0, 3 / 255.0, 4}},  // nothing clamped, extras ignored
        {"rgba(+5,1e1,-2,.5)", {5 / 255.0, 10 / 255.0, -2 / 255.0, 0.5}},
        {"rgba()", black},
        {"rgb()", black},
        {"rgb(1,2,3)", black},
        {"RGBA(1,2,3,1)", black},
        {"rgba(1,2,3", black},
        {"rgba(1 2,3)", {3 / 255.0, 0, 0, 1}},  // "1 2" is no number
        {"", black},
        {"red", black},
        {"\n#F34D21", black},  // line breaks are not trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Z4700Colour read = Z4700Colour::parse(QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(read.r, c.expected.r);
        EXPECT_DOUBLE_EQ(read.g, c.expected.g);
        EXPECT_DOUBLE_EQ(read.b, c.expected.b);
        EXPECT_DOUBLE_EQ(read.a, c.expected.a);
    }
}

TEST(Z4700Colour, PainterColourClampsOnlyWhenPainting) {
    // Half strength is 127.5 of 255 and must round up to 128.
    const QColor c = Z4700Colour{2, -1, 0.5, 4}.toQColor();
    EXPECT_EQ(c.red(), 255);
    EXPECT_EQ(c.green(), 0);
    EXPECT_EQ(c.blue(), 128);
    EXPECT_EQ(c.alpha(), 255);
}

}  // namespace
}  // namespace dirida_zurudidor_design
