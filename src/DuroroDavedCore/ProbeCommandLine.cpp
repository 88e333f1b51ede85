/*
 * Turns the program's arguments into one ProbeCommand, or into an error with text for the user.
 * ProbeCommandLine::parse picks the command by its first word and hands the remaining arguments to
 * the option parser of stroke or receive; the smaller commands are read in place. Option parsers
 * first collect values and then check them together, so options may come in varying order. Parsing
 * stops at the first error. The usage text at the end describes the same options by hand.
 */
#include "DuroroDavedCore/ProbeCommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "Platform/Unicode/Unicode.h"

namespace duroro_daved_core {

namespace {

// Indexed by the value of TrustAction, so the order must match its cases; the assert below checks
// only the count.
constexpr std::array<std::string_view, 2> trustActionNames{"list", "forget"};
static_assert(trustActionNames.size() == base::allCases<TrustAction>.size());

// Service names are at most 63 user-perceived characters.
constexpr std::size_t longestServiceName = 63;

// Returning std::unexpected instead of a full result lets parsers with different value types share
// this helper.
std::unexpected<PenModelError> usageError(std::string text) {
    return std::unexpected(PenModelError{ProbeError::usage(std::move(text))});
}

std::string quoted(std::string_view value) {
    std::string text = "'";
    text += value;
    text += "'";
    return text;
}

// A decimal integer with an optional sign and nothing else; none on overflow.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand.
        text.remove_prefix(1);
        // "+-5" is no number.
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12s" reads as 12 with end before
    // the s and is refused. A number beyond 64 bits sets the error instead.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Decimal floating-point text with an optional sign and exponent, or a
// spelling of infinity or NaN; the whole text must be the number. A value
// too large for a double reads as an infinity and one too small as zero, as
// the C library's conversion has it.
std::optional<double> parseDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // This test comes before the error because an out-of-range number still moves end past its
    // text. It also refuses "0x10", where the general format reads only the 0.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    // from_chars leaves value untouched in this case, so returning it would turn "1e999" into 0.
    if (error == std::errc::result_out_of_range) {
        // The syntax is sound, so strtod sees the same number and saturates it.
        const std::string copy(text);
        // strtod needs text that ends in a null character, which a string_view does not promise;
        // hence the copy.
        return std::strtod(copy.c_str(), nullptr);
    }
    if (error != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

// Passes an error on from a result of one value type to a result of another, as from a rectangle
// to StrokeOptions.
std::unexpected<PenModelError> failure(PenModelError error) {
    return std::unexpected(std::move(error));
}

}  // namespace

std::string_view rawValue(TrustAction action) {
    return trustActionNames[static_cast<std::size_t>(action)];
}

std::string ProbeCommand::describe() const {
    struct Describer {
        std::string operator()(const Stroke& c) const {
            return std::string("stroke(") + (c.options.dryRun ? "dry run" : "post") + ")";
        }
        std::string operator()(const Receive& c) const {
            std::string text = "receive(";
            text += c.options.usb ? "usb" : "";
            // The plus appears only between two routes: "receive(usb+wifi)", but "receive(usb)"
            // for one alone.
            text += c.options.usb && c.options.wifi ? "+" : "";
            text += c.options.wifi ? "wifi" : "";
            return text + ")";
        }
        std::string operator()(const Trust& c) const {
            return "trust(" + std::string(rawValue(c.action)) + ")";
        }
        std::string operator()(const UsbDevices& c) const {
            return "usbDevices(" + std::to_string(c.seconds) + ")";
        }
        std::string operator()(const Help&) const { return "help"; }
        std::string operator()(const Check&) const { return "check"; }
    };
    return std::visit(Describer{}, value_);
}

// Splits at each comma and keeps empty fields, so "1,,2,3" has four fields and fails at the empty
// one, while "0,0,800,600," has five and fails the count.
std::expected<DisplayRect, PenModelError> StrokeOptions::parseRect(std::string_view value) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        fields.push_back(
            value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // The last field has no comma after it, so it must be pushed before the loop ends.
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    const auto malformed = [value] {
        return usageError("--rect expects x,y,width,height, got " + quoted(value));
    };
    if (fields.size() != 4) {
        return malformed();
    }
    std::array<double, 4> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::optional<double> number = parseDouble(fields[i]);
        if (!number) {
            return malformed();
        }
        numbers[i] = *number;
    }
    // Spellings of infinity and NaN parse as numbers above; make refuses them here, with an error
    // that names the field, and refuses sizes that are not positive.
    return DisplayRect::make(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// Reads options from left to right, and a repeated one overwrites the earlier value: "--rate 60
// --rate 120" leaves 120. The loop checks only the form of plain numbers; their ranges are left to
// ProbeConfiguration::make at the end.
std::expected<StrokeOptions, PenModelError> StrokeOptions::parse(std::span<const std::string> arguments) {
    StrokeOptions options;
    // A reference, not a copy: what is written through it, or through the number pointer below,
    // lands in the options returned.
    ProbeConfiguration& c = options.configuration;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--dry-run") {
            options.dryRun = true;
            continue;
        }
        if (argument == "--no-tablet-fields") {
            options.mode = ProbeOutputMode::plainMouse;
            continue;
        }
        // Every other option takes the next argument as its value, whatever it looks like.
        double* number = nullptr;
        if (argument == "--duration") {
            number = &c.strokeSeconds;
        } else if (argument == "--hover") {
            number = &c.hoverSeconds;
        } else if (argument == "--rate") {
            number = &c.rateHz;
        } else if (argument == "--margin") {
            number = &c.margin;
        } else if (argument != "--countdown" && argument != "--rect" && argument != "--proximity") {
            // Unknown options are refused before a value is looked for, so a mistyped last
            // argument is reported as unknown and not as lacking a value.
            return usageError("unknown option " + quoted(argument));
        }
        if (i + 1 == arguments.size()) {
            return usageError(argument + " needs a value");
        }
        // Steps over the value so the loop does not read it as an option. In "--duration
        // --dry-run" the second word is taken as the value and refused as no number.
        const std::string& value = arguments[++i];
        if (number != nullptr) {
            std::optional<double> parsed = parseDouble(value);
            if (!parsed) {
                return usageError(argument + " expects a number, got " + quoted(value));
            }
            *number = *parsed;
        } else if (argument == "--countdown") {
            std::optional<std::int64_t> parsed = parseInteger(value);
            if (!parsed) {
                return usageError("--countdown expects whole seconds, got " + quoted(value));
            }
            c.countdownSeconds = *parsed;
        } else if (argument == "--rect") {
            std::expected<DisplayRect, PenModelError> rect = parseRect(value);
            if (!rect) {
                return failure(rect.error());
            }
            options.rect = *rect;
        } else if (value == "event") {
            // Only --proximity can reach this branch and the two after it, since the other options
            // were handled or refused above.
            options.proximityStyle = ProximityStyle::tabletProximityEvent;
        } else if (value == "mouse") {
            options.proximityStyle = ProximityStyle::mouseSubtype;
        } else {
            return usageError("--proximity expects 'event' or 'mouse', got " + quoted(value));
        }
    }
    // The margin is checked even when a rect replaces it.
    std::expected<ProbeConfiguration, PenModelError> checked =
        ProbeConfiguration::make(c.countdownSeconds, c.hoverSeconds, c.strokeSeconds, c.rateHz, c.margin);
    // Only the verdict is used; the values returned are those already stored in options.
    if (!checked) {
        return failure(checked.error());
    }
    return options;
}

std::expected<ReceiveOptions, PenModelError> ReceiveOptions::parse(std::span<const std::string> arguments) {
    ReceiveOptions options;
    // What was asked for is kept apart from the result, because the default depends on both flags
    // together. With neither, both routes are on; with --usb alone, Wi-Fi is off; with both, both
    // are on.
    bool askedUsb = false;
    bool askedWifi = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--usb") {
            askedUsb = true;
        } else if (argument == "--wifi") {
            askedWifi = true;
        } else if (argument == "--usb-any-product") {
            options.usbAnyProduct = true;
        } else if (argument == "--pair") {
            // A second --pair is an error, whereas repeating --usb, --wifi or --usb-any-product
            // changes nothing.
            if (options.pairing) {
                return usageError("--pair given twice");
            }
            options.pairing = true;
        } else if (argument == "--name") {
            const auto badName = [] { return usageError("--name needs a service name (1-63 characters)"); };
            // A second --name gets the same message as a missing value. The index test must also
            // come before the next argument is read below.
            if (options.name || i + 1 == arguments.size()) {
                return badName();
            }
            const std::string& name = arguments[++i];
            // A leading dash is taken as a forgotten value, so "--name --pair" fails here instead
            // of naming the service "--pair".
            if (name.empty() || name.front() == '-') {
                return badName();
            }
            // Text that is not UTF-8 has no characters to count, so it is no name.
            std::optional<std::vector<std::string_view>> characters =
                platform::unicode::graphemeClusters(name);
            // The limit counts grapheme clusters, not bytes: a letter with a combining accent is
            // one character, though it takes several bytes.
            if (!characters || characters->size() > longestServiceName) {
                return badName();
            }
            options.name = name;
        } else {
            return usageError("unknown receive option " + quoted(argument));
        }
    }
    // One route alone when exactly one was asked for; both otherwise.
    options.usb = askedUsb || !askedWifi;
    options.wifi = askedWifi || !askedUsb;
    // These conflicts are checked only after the loop, when the routes are settled, so "--name
    // Desk --usb --wifi" passes in whichever order it is written.
    if (options.name && !options.wifi) {
        return usageError("--name applies to Wi-Fi; drop --usb or add --wifi");
    }
    if (options.pairing && !options.wifi) {
        return usageError("--pair applies to Wi-Fi; drop --usb or add --wifi");
    }
    // USB is off only when --wifi was given without --usb, so this refuses "--wifi
    // --usb-any-product" but accepts --usb-any-product alone.
    if (options.usbAnyProduct && !options.usb) {
        return usageError("--usb-any-product applies to USB");
    }
    return options;
}

// The first word must match a command exactly, and each command refuses arguments it does not know
// instead of ignoring them.
std::expected<ProbeCommand, PenModelError> ProbeCommandLine::parse(std::span<const std::string> arguments) {
    // The empty test comes first because front() on an empty span is undefined; it also makes
    // front() and subspan(1) below valid.
    if (arguments.empty() || arguments.front() == "help") {
        return ProbeCommand::help();
    }
    // A help flag wins at any position, before options are parsed, so "stroke --rate -h" shows
    // help and not an error about the rate. The bare word help counts only in first place.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            return ProbeCommand::help();
        }
    }
    const std::string& word = arguments.front();
    const std::span<const std::string> rest = arguments.subspan(1);
    if (word == "check") {
        // Even a lone extra word is refused here, but "check --help" has already returned help
        // above.
        if (!rest.empty()) {
            return usageError("check takes no options");
        }
        return ProbeCommand::check();
    }
    if (word == "stroke") {
        std::expected<StrokeOptions, PenModelError> options = StrokeOptions::parse(rest);
        if (!options) {
            return failure(options.error());
        }
        return ProbeCommand::stroke(std::move(*options));
    }
    if (word == "receive") {
        std::expected<ReceiveOptions, PenModelError> options = ReceiveOptions::parse(rest);
        if (!options) {
            return failure(options.error());
        }
        return ProbeCommand::receive(std::move(*options));
    }
    if (word == "trust") {
        if (rest.empty()) {
            return ProbeCommand::trust(TrustAction::list);
        }
        // More than one word yields no action, so "trust forget all" is refused and does not run
        // as forget.
        std::optional<TrustAction> action =
            rest.size() == 1 ? base::fromRaw<TrustAction>(rest.front()) : std::nullopt;
        if (!action) {
            return usageError("trust takes list or forget");
        }
        return ProbeCommand::trust(*action);
    }
    if (word == "usb-devices") {
        constexpr std::int64_t defaultSeconds = 5;
        if (rest.empty()) {
            return ProbeCommand::usbDevices(defaultSeconds);
        }
        // The size is tested first so that both elements exist when read. A missing value, another
        // option and text that is not an integer all end as an empty result.
        std::optional<std::int64_t> seconds =
            rest.size() == 2 && rest[0] == "--seconds" ? parseInteger(rest[1]) : std::nullopt;
        // Both limits are allowed: 1 and 600 pass, 0 and 601 do not. The empty result must be
        // tested before it is dereferenced.
        if (!seconds || *seconds < 1 || *seconds > 600) {
            return usageError("usb-devices takes only --seconds <1...600>");
        }
        return ProbeCommand::usbDevices(*seconds);
    }
    return usageError("unknown command " + quoted(word));
}

// The figures here are plain text, not taken from the code. A change to the 5-second default or
// the 1...600 range of usb-devices, or to an option's name, must be repeated here by hand.
const std::string_view ProbeCommandLine::usage =
    "tablet-probe: post tablet events through uinput or XTest to test application support.\n"
    "\n"
    "USAGE\n"
    "  tablet-probe check\n"
    "      Report event-posting permission, its backend and the main display.\n"
    "      Posts nothing.\n"
    "\n"
    "  tablet-probe stroke [options]\n"
    "      After a countdown, enter proximity, hover, draw one S-curve across\n"
    "      the main display with pressure 0 -> 1 -> 0 and varying tilt, lift,\n"
    "      hover and exit proximity.\n"
    "\n"
    "  tablet-probe receive [--usb] [--wifi] [--name <service name>] [--pair] [--usb-any-product]\n"
    "      Turn pen packets from the iPad app into tablet events on the main\n"
    "      display. Listens on USB and Wi-Fi unless one is named. Wi-Fi is\n"
    "      advertised as _morvit._udp (under --name when given); a new iPad\n"
    "      pairs with the printed code or QR code while a two-minute offer is\n"
    "      open, at start when no iPad is trusted or with --pair. USB watches\n"
    "      usbmuxd for an iPad; --usb-any-product also tries devices of other\n"
    "      product ids.\n"
    "\n"
    "  tablet-probe trust [list | forget]\n"
    "      List the iPads trusted for the Wi-Fi link, or forget all of them;\n"
    "      each then needs a new code or QR code. Only the keyring that holds\n"
    "      this computer's link identity holds its list: where another answers,\n"
    "      both say so and end with status 1, as when the list cannot be read.\n"
    "\n"
    "  tablet-probe usb-devices [--seconds <s>]\n"
    "      Print the devices usbmuxd reports (attach, detach, product id, USB\n"
    "      or network) for 5 seconds by default, 1...600.\n"
    "\n"
    "STROKE OPTIONS\n"
    "  --dry-run              Print the event plan; post nothing.\n"
    "  --countdown <s>        Whole seconds before posting (default 5, 0...60).\n"
    "  --duration <s>         Stroke duration (default 2, 0.2...10).\n"
    "  --hover <s>            Hover time before and after the stroke (default 1, 0...5).\n"
    "  --rate <hz>            Event rate (default 240, 30...480).\n"
    "  --margin <fraction>    Inset of the main display on each side (default 0.2, 0...0.45).\n"
    "  --rect <x,y,w,h>       Drawing rect in global points instead of --margin;\n"
    "                         must lie within the main display.\n"
    "  --no-tablet-fields     Plain mouse events only (A/B baseline).\n"
    "  --proximity <style>    event (tablet-proximity event, default) or\n"
    "                         mouse (mouse-moved with tablet-proximity subtype).\n"
    "\n"
    "Ctrl-C, Ctrl-Z, Ctrl-\\, SIGTERM, or SIGHUP releases the button, exits\n"
    "proximity, and ends the run. SIGKILL and crashes cannot be caught.\n";

}  // namespace duroro_daved_core
