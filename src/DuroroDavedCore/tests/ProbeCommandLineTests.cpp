/*
 * Checks the path from raw command-line words to a parsed command or an exact error, along with
 * the range limits, the configuration and the usage text behind it. The parser checks are tables
 * whose rows pair the words with the expected result, and one loop per table runs them through the
 * parser. Errors are compared as whole values, so a row fixes more than the printed message. The
 * limit and configuration tests call their layer directly and so reach values that the parser
 * refuses. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "DuroroDavedCore/ProbeLimits.h"

namespace duroro_daved_core {
namespace {

using Args = std::vector<std::string>;

// Used where the words cannot be read as asked, such as '--countdown 2.5', which is no whole
// number. A stroke value that reads well but lies outside its bounds goes through range instead,
// while usb-devices reports even 601 seconds as a usage error.
PenModelError usage(std::string text) {
    return ProbeError::usage(std::move(text));
}
PenModelError range(std::string text) {
    return ProbeError::outOfRange(std::move(text));
}
// The argument is the field name as the error reports it: 'rate' for a whole option, 'rect.x' for
// one part of a rectangle.
PenModelError nonFinite(const char* field) {
    return ProtocolValidationError::nonFiniteValue(field);
}

std::expected<ProbeCommand, PenModelError> parse(const Args& args) {
    return ProbeCommandLine::parse(args);
}

// Brackets make empty words and stray spaces visible in a failure message: {"stroke", "--margin",
// " 0.1"} prints as [stroke][--margin][ 0.1].
std::string joined(const Args& args) {
    std::string text;
    for (const std::string& a : args) {
        text += "[" + a + "]";
    }
    return text;
}

// Leaves every field except the configuration at its default, so a call without arguments gives
// what a bare stroke command must parse to.
StrokeOptions stroke(ProbeConfiguration configuration = {}) {
    StrokeOptions options;
    options.configuration = configuration;
    return options;
}

TEST(ProbeCommandLineTest, EveryErrorHasItsTextAndClass) {
    // One character over the limit; the 63-character name in the next test is the longest that
    // passes.
    const std::string name64(64, 'n');
    struct Case {
        Args args;
        PenModelError expected;
    };
    // Rows with two faults fix which one is reported. '--countdown -1 --rate 1' names the
    // countdown, because ranges are checked in the order countdown, hover, duration, rate, margin.
    // 'nan,inf,0,0' names rect.x, and '0,-inf,0,0' names rect.y and not the zero size, so
    // finiteness is checked before size. An option takes the next word as its value whatever it
    // looks like: '--rate --dry-run' is a bad number, not a missing value. 1e999 overflows a
    // double and counts as non-finite, not as malformed.
    const Case cases[] = {
        // Commands.
        {{"Check"}, usage("unknown command 'Check'")},
        {{""}, usage("unknown command ''")},
        {{"check", "now"}, usage("check takes no options")},
        {{"trust", "list", "forget"}, usage("trust takes list or forget")},
        {{"trust", "List"}, usage("trust takes list or forget")},
        {{"usb-devices", "--seconds", "0"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds", "601"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "7"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds", " 7"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds", "7.0"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds", "+-7"}, usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds", "99999999999999999999"},
         usage("usb-devices takes only --seconds <1...600>")},
        {{"usb-devices", "--seconds", "7", "--seconds"}, usage("usb-devices takes only --seconds <1...600>")},
        // Stroke words and values.
        {{"stroke", "--fast"}, usage("unknown option '--fast'")},
        {{"stroke", "dry-run"}, usage("unknown option 'dry-run'")},
        {{"stroke", "--rate"}, usage("--rate needs a value")},
        {{"stroke", "--dry-run", "--countdown"}, usage("--countdown needs a value")},
        {{"stroke", "--countdown", "2.5"}, usage("--countdown expects whole seconds, got '2.5'")},
        {{"stroke", "--countdown", "+"}, usage("--countdown expects whole seconds, got '+'")},
        {{"stroke", "--duration", "2s"}, usage("--duration expects a number, got '2s'")},
        {{"stroke", "--hover", ""}, usage("--hover expects a number, got ''")},
        {{"stroke", "--rate", "--dry-run"}, usage("--rate expects a number, got '--dry-run'")},
        {{"stroke", "--margin", " 0.1"}, usage("--margin expects a number, got ' 0.1'")},
        {{"stroke", "--proximity", "Event"}, usage("--proximity expects 'event' or 'mouse', got 'Event'")},
        {{"stroke", "--rect", "1,2,3"}, usage("--rect expects x,y,width,height, got '1,2,3'")},
        {{"stroke", "--rect", "1,,3,4"}, usage("--rect expects x,y,width,height, got '1,,3,4'")},
        {{"stroke", "--rect", "1,2,3,4,"}, usage("--rect expects x,y,width,height, got '1,2,3,4,'")},
        {{"stroke", "--rect", "nan,inf,0,0"}, nonFinite("rect.x")},
        {{"stroke", "--rect", "0,-inf,0,0"}, nonFinite("rect.y")},
        {{"stroke", "--rect", "0,0,1e999,0"}, nonFinite("rect.width")},
        {{"stroke", "--rect", "0,0,10,NaN"}, nonFinite("rect.height")},
        {{"stroke", "--rect", "0,0,0,10"}, range("rect size must be positive")},
        {{"stroke", "--rect", "0,0,10,-1"}, range("rect size must be positive")},
        // Stroke ranges, checked after the walk in a fixed order.
        {{"stroke", "--countdown", "61"}, range("countdown must be within 0...60 seconds")},
        {{"stroke", "--countdown", "-1", "--rate", "1"}, range("countdown must be within 0...60 seconds")},
        {{"stroke", "--hover", "5.01"}, range("hover must be within 0.0...5.0")},
        {{"stroke", "--hover", "nan", "--rate", "1000"}, nonFinite("hover")},
        {{"stroke", "--duration", "0.1"}, range("duration must be within 0.2...10.0")},
        {{"stroke", "--duration", "-inf"}, nonFinite("duration")},
        {{"stroke", "--rate", "481"}, range("rate must be within 30.0...480.0")},
        {{"stroke", "--rate", "1e999"}, nonFinite("rate")},
        {{"stroke", "--margin", "0.5", "--rect", "0,0,10,10"}, range("margin must be within 0.0...0.45")},
        {{"stroke", "--margin", "infinity"}, nonFinite("margin")},
        // Receive.
        {{"receive", "--bluetooth"}, usage("unknown receive option '--bluetooth'")},
        {{"receive", "--pair", "--pair"}, usage("--pair given twice")},
        {{"receive", "--usb", "--pair"}, usage("--pair applies to Wi-Fi; drop --usb or add --wifi")},
        {{"receive", "--usb", "--name", "desk", "--pair"},
         usage("--name applies to Wi-Fi; drop --usb or add --wifi")},
        {{"receive", "--wifi", "--usb-any-product"}, usage("--usb-any-product applies to USB")},
        {{"receive", "--name"}, usage("--name needs a service name (1-63 characters)")},
        {{"receive", "--name", "-desk"}, usage("--name needs a service name (1-63 characters)")},
        {{"receive", "--name", ""}, usage("--name needs a service name (1-63 characters)")},
        {{"receive", "--name", name64}, usage("--name needs a service name (1-63 characters)")},
        {{"receive", "--name", "a", "--name", "b"}, usage("--name needs a service name (1-63 characters)")},
        {{"receive", "--name", "\xff\xfe"}, usage("--name needs a service name (1-63 characters)")},
    };
    for (const Case& c : cases) {
        std::expected<ProbeCommand, PenModelError> result = parse(c.args);
        // The assertion has to be fatal because error() may only be called when there is no value.
        // The streamed text is built only on failure, when there is a value to describe.
        ASSERT_FALSE(result.has_value()) << joined(c.args) << " gave " << result->describe();
        EXPECT_EQ(result.error(), c.expected) << joined(c.args) << ": " << describe(result.error());
    }
}

// Covers defaults, inclusive bounds, repeated options and the precedence of help, comparing whole
// commands so that an option which disturbs an unrelated field also fails.
TEST(ProbeCommandLineTest, CommandsAndOptionsThatParse) {
    // The braces fill countdown, hover, duration, rate and margin in that order. Each value but
    // the duration's 10 and the rate's 480 sits at the low end or, for margin, at the top of 0.45;
    // all five must be accepted because the bounds are inclusive.
    StrokeOptions full = stroke({0, 0, 10, 480, 0.45});
    full.mode = ProbeOutputMode::plainMouse;
    full.proximityStyle = ProximityStyle::mouseSubtype;
    full.dryRun = true;
    full.rect = DisplayRect{-10, 0.5, 100, 1e3};
    // Only countdown 60 and rate 30 come from the words; 1, 2 and 0.2 are the defaults. The row
    // gives countdown, rate and proximity twice, and the last value must win.
    StrokeOptions overridden = stroke({60, 1, 2, 30, 0.2});
    overridden.proximityStyle = ProximityStyle::tabletProximityEvent;

    // Both transports stay at their defaults here, although the matching row passes --usb and
    // --wifi. Naming both must therefore equal naming neither, while naming just one switches the
    // other off.
    ReceiveOptions named;
    named.name = std::string(63, 'n');
    named.pairing = true;
    ReceiveOptions usbOnly;
    usbOnly.wifi = false;
    usbOnly.usbAnyProduct = true;
    ReceiveOptions wifiOnly;
    wifiOnly.usb = false;
    // 63 user-perceived characters of four bytes each.
    ReceiveOptions wide;
    for (int i = 0; i < 63; ++i) {
        // The name is optional, so value_or supplies an empty start if none is set. The result is
        // 63 * 4 = 252 bytes, which passes only if the limit counts characters and not bytes.
        wide.name = wide.name.value_or("") + "\xF0\x9F\x96\x8A";
    }

    struct Case {
        Args args;
        ProbeCommand expected;
    };
    // Help wins wherever -h or --help stands: after an unknown command, after the bad number
    // 'abc', and even in the place of the --name value. A parser that stopped at the first fault
    // would break these rows. Repeating --dry-run or --usb is harmless, unlike --pair, which the
    // error table rejects when given twice. Numbers may carry a plus sign or an exponent, so '1e1'
    // is a duration of 10 and '1E3' a height of 1000.
    const Case cases[] = {
        {{}, ProbeCommand::help()},
        {{"help", "--whatever"}, ProbeCommand::help()},
        {{"frobnicate", "-h"}, ProbeCommand::help()},
        {{"stroke", "--rate", "abc", "--help"}, ProbeCommand::help()},
        {{"receive", "--name", "--help"}, ProbeCommand::help()},
        {{"check"}, ProbeCommand::check()},
        {{"trust"}, ProbeCommand::trust(TrustAction::list)},
        {{"trust", "list"}, ProbeCommand::trust(TrustAction::list)},
        {{"trust", "forget"}, ProbeCommand::trust(TrustAction::forget)},
        {{"usb-devices"}, ProbeCommand::usbDevices(5)},
        {{"usb-devices", "--seconds", "600"}, ProbeCommand::usbDevices(600)},
        {{"usb-devices", "--seconds", "+7"}, ProbeCommand::usbDevices(7)},
        {{"usb-devices", "--seconds", "1"}, ProbeCommand::usbDevices(1)},
        {{"stroke"}, ProbeCommand::stroke(stroke())},
        {{"stroke", "--dry-run", "--dry-run", "--no-tablet-fields", "--countdown", "+0", "--hover", "0",
          "--duration", "1e1", "--rate", "480", "--margin", "0.45", "--proximity", "mouse", "--rect",
          "-10,+0.5,100,1E3"},
         ProbeCommand::stroke(full)},
        {{"stroke", "--countdown", "3", "--countdown", "60", "--rate", "480", "--rate", "30.0", "--proximity",
          "mouse", "--proximity", "event"},
         ProbeCommand::stroke(overridden)},
        {{"receive"}, ProbeCommand::receive(ReceiveOptions{})},
        {{"receive", "--usb", "--wifi", "--pair", "--name", std::string(63, 'n')},
         ProbeCommand::receive(named)},
        {{"receive", "--usb", "--usb", "--usb-any-product"}, ProbeCommand::receive(usbOnly)},
        {{"receive", "--wifi"}, ProbeCommand::receive(wifiOnly)},
        {{"receive", "--name", *wide.name}, ProbeCommand::receive(wide)},
    };
    for (const Case& c : cases) {
        std::expected<ProbeCommand, PenModelError> result = parse(c.args);
        // Stops before the dereference below, which is undefined when the result holds an error.
        ASSERT_TRUE(result.has_value()) << joined(c.args) << ": " << describe(result.error());
        EXPECT_EQ(*result, c.expected) << joined(c.args) << " gave " << result->describe();
    }
}

// Works on check itself: an accepted value comes back unchanged, and a refused one yields an error
// that spells out both bounds. The first two calls sit exactly on a bound, which shows that the
// range is closed.
TEST(ProbeLimitsTest, CheckNamesTheBoundsAsShortestDecimals) {
    EXPECT_EQ(ProbeLimits::check("rate", 30, ProbeLimits::rateHz), 30.0);
    EXPECT_EQ(ProbeLimits::check("margin", 0.45, ProbeLimits::margin), 0.45);
    EXPECT_EQ(ProbeLimits::check("x", 0.3, {0.1, 0.2}).error(), range("x must be within 0.1...0.2"));
    // Plain decimals with a fractional part, never exponent forms.
    const std::pair<base::ClosedRange<double>, const char*> bounds[] = {
        {{-0.0, 1e21}, "x must be within -0.0...1000000000000000000000.0"},
        {{1e-7, 100000}, "x must be within 0.0000001...100000.0"},
        {{-2.5e-5, 1e16}, "x must be within -0.000025...10000000000000000.0"},
    };
    // The probe value -1 lies below all three ranges, so each row reaches the message. A mantissa
    // with its exponent is written out in full: -2.5e-5 becomes -0.000025.
    for (const auto& [bound, text] : bounds) {
        EXPECT_EQ(ProbeLimits::check("x", -1, bound).error(), range(text)) << text;
    }
    // The longest plain decimals still read back whole.
    for (double bound : {std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::max()}) {
        // The smallest denormal needs over a thousand decimals and the largest double over three
        // hundred digits, so a short fixed buffer would cut them off.
        const std::string text = ProbeLimits::boundText(bound);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        // Exact equality is intended: the text must carry enough digits to give back the same
        // double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), bound) << text;
    }
    // Infinity is reported as non-finite although it also lies below the range, so finiteness is
    // tested first.
    EXPECT_EQ(ProbeLimits::check("x", -std::numeric_limits<double>::infinity(), {0, 1}).error(),
              nonFinite("x"));
}

// Checks that make stops at the first field out of range, and that interval turns a rate in hertz
// into whole nanoseconds.
TEST(ProbeConfigurationTest, ValidatesInOrderAndRoundsTheInterval) {
    EXPECT_EQ(ProbeConfiguration::make(5, 1, 2, 240, 0.2), ProbeConfiguration{});
    // The calls start with every value out of range and then repair them from the left, one per
    // call, so each error shows which check comes next. A duration and a rate of 0 are both too
    // low here.
    EXPECT_EQ(ProbeConfiguration::make(61, 9, 0, 0, 1).error(),
              range("countdown must be within 0...60 seconds"));
    EXPECT_EQ(ProbeConfiguration::make(0, 9, 0, 0, 1).error(), range("hover must be within 0.0...5.0"));
    EXPECT_EQ(ProbeConfiguration::make(0, 0, 0, 0, 1).error(), range("duration must be within 0.2...10.0"));
    EXPECT_EQ(ProbeConfiguration::make(0, 0, 1, 0, 1).error(), range("rate must be within 30.0...480.0"));
    EXPECT_EQ(ProbeConfiguration::make(0, 0, 1, 30, 1).error(), range("margin must be within 0.0...0.45"));

    // The interval is 1e9 / rate, rounded to nearest: 240 gives 4166666.67 and so 4166667, while
    // 480 gives 2083333.33 and so 2083333. A result too large for 64 bits saturates, as 1e-12
    // would need 1e21, and negative or NaN rates give 0.
    const std::pair<double, std::uint64_t> intervals[] = {
        {240, 4'166'667},
        {480, 2'083'333},
        {30, 33'333'333},
        // Outside the limits the interval stays defined.
        {0, std::numeric_limits<std::uint64_t>::max()},
        {-5, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e-12, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [rate, interval] : intervals) {
        ProbeConfiguration c;
        // Set directly, because make would refuse the rates outside 30...480.
        c.rateHz = rate;
        EXPECT_EQ(c.interval().count(), interval) << rate;
    }
}

// Treats the usage text as a layout contract: synopses in a fixed order, then an option table with
// an aligned text column.
TEST(ProbeCommandLineTest, UsageListsEveryCommandAndAlignsTheOptions) {
    const std::string usage(ProbeCommandLine::usage);
    std::size_t at = 0;
    for (const char* synopsis :
         {"\n  tablet-probe check\n", "\n  tablet-probe stroke [options]\n",
          "\n  tablet-probe receive [--usb] [--wifi] [--name <service name>] [--pair] [--usb-any-product]\n",
          "\n  tablet-probe trust [list | forget]\n", "\n  tablet-probe usb-devices [--seconds <s>]\n",
          "\nSTROKE OPTIONS\n"}) {
        const std::size_t found = usage.find(synopsis, at);
        ASSERT_NE(found, std::string::npos) << synopsis;
        // The next search starts at the match and not after it, because the newline that ends one
        // synopsis may also be the one that begins the next.
        at = found;
    }
    // Every option line of the stroke section starts its text in column 26.
    std::istringstream lines(usage.substr(at + std::string_view("\nSTROKE OPTIONS\n").size()));
    std::string line;
    int options = 0;
    // The first blank line ends the section; a blank line between options would end the walk early
    // and leave the count below short.
    while (std::getline(lines, line) && line != "") {
        if (line.rfind("  ", 0) == 0) {
            // Fatal, since indexes 24 and 25 are read next. Column 26 is index 25, and the blank
            // at index 24 shows that the text starts there and not earlier.
            ASSERT_GT(line.size(), 25u) << line;
            EXPECT_NE(line[25], ' ') << line;
            EXPECT_EQ(line[24], ' ') << line;
            // Continuation lines must align too but do not count; only a dash in the third column
            // marks a new option.
            options += line[2] == '-' ? 1 : 0;
        }
    }
    // Nine is also the number of distinct options in the fullest stroke row above, so a new option
    // needs both a usage line and a new count here.
    EXPECT_EQ(options, 9);
    EXPECT_NE(usage.find("Ctrl-C, Ctrl-Z, Ctrl-\\, SIGTERM, or SIGHUP releases the button, exits\n"
                         "proximity, and ends the run. SIGKILL and crashes cannot be caught.\n"),
              std::string::npos);
}

}  // namespace
}  // namespace duroro_daved_core
