// g++ 12.2 at -O2 (the release build) miscompiles two adjacent doubles each
// rounded through float: the SLP vectoriser drops both conversions and the
// doubles keep their unrounded values. No undefined behaviour is involved:
// -O1, -O2 -fno-tree-slp-vectorize and clang keep the rounding; -ffloat-store
// does not help. Built and run at -O2 by the LinkFraming tests with the g++ that
// builds the release preset; it checks that the two forms this program relies on
// (a volatile float in MappingConfig.cpp, float members in DisplayReply) keep the
// rounding, and whether the plain form still shows the fault, so the work-arounds
// are known to be needed. A g++ 12.2 without the fault (a fixed point release, or
// -fno-tree-slp-vectorize) says so on a "SKIP:" line and ends with 77, which the test
// reads as a skip: the work-arounds are then harmless, not wrong.

#include <cstdio>

namespace {

struct Sides {
    double width;
    double height;
};

double plainRound(double value) {
    return static_cast<double>(static_cast<float>(value));
}

double volatileRound(double value) {
    const volatile float narrow = static_cast<float>(value);
    return static_cast<double>(narrow);
}

struct FloatSides {
    float width;
    float height;
};

__attribute__((noinline)) Sides plain(double width, double height) {
    return Sides{plainRound(width), plainRound(height)};
}

__attribute__((noinline)) Sides throughVolatile(double width, double height) {
    return Sides{volatileRound(width), volatileRound(height)};
}

__attribute__((noinline)) FloatSides asFloats(double width, double height) {
    return FloatSides{static_cast<float>(width), static_cast<float>(height)};
}

bool rounded(double width, double height) {
    return width == static_cast<double>(100.1f) && height == static_cast<double>(64.3f);
}

}  // namespace

int main() {
    // Read through volatile so that nothing is folded at compile time.
    volatile double width = 100.1;
    volatile double height = 64.3;
    const Sides fromPlain = plain(width, height);
    const Sides fromVolatile = throughVolatile(width, height);
    const FloatSides fromFloats = asFloats(width, height);
    const bool plainKept = rounded(fromPlain.width, fromPlain.height);
    const bool volatileKept = rounded(fromVolatile.width, fromVolatile.height);
    const bool floatsKept = rounded(fromFloats.width, fromFloats.height);
    std::printf("plain round trip: %s\nthrough a volatile float: %s\nheld as float: %s\n",
                plainKept ? "rounded" : "NOT rounded", volatileKept ? "rounded" : "NOT rounded",
                floatsKept ? "rounded" : "NOT rounded");
    if (!volatileKept || !floatsKept) {
        return 1;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12 && __GNUC_MINOR__ == 2
    if (plainKept) {
        std::printf(
            "SKIP: this g++ 12.2 keeps the plain round trip: the work-arounds may no longer be needed\n");
        return 77;
    }
#endif
    return 0;
}
