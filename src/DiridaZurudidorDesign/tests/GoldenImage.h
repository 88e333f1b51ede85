#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dirida_zurudidor_design::testing {

// How far a drawing may stray from its golden picture: a pixel counts as different
// when one of its channels differs by more than `channel`, and the picture fails
// when more than `fraction` of its pixels differ, or when more than `tileFraction` of
// the pixels of any one square of `tile` by `tile` pixels do. The share of the whole
// forgives a few stray pixels; the share of a square catches a change that is small
// beside the picture but whole where it is (a mark drawn at another size, a line of
// text wrapped elsewhere).
struct GoldenTolerance {
    int channel = 8;
    double fraction = 0.002;
    int tile = 16;
    double tileFraction = 0.05;
};

// Why `drawn` strays from `golden` beyond the tolerance (another size, too many differing
// pixels in the whole or in one square); none when it does not.
std::optional<std::string> goldenDifference(const QImage& drawn, const QImage& golden,
                                            GoldenTolerance tolerance = {});

// Compares an image with tests/golden/<name>.png. On a mismatch the drawn image is
// written beside the golden one as <name>.actual.png. With VESK_REMAKE_GOLDENS=1 in
// the environment the golden picture is (re)written instead and the check passes.
::testing::AssertionResult matchesGolden(const QImage& actual, const QString& name,
                                         GoldenTolerance tolerance = {});

// The folder of the golden pictures.
QString goldenDir();

}  // namespace dirida_zurudidor_design::testing
