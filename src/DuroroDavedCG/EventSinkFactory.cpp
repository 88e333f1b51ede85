#include "DuroroDavedCG/EventSinkFactory.h"

#include <cmath>
#include <cstdio>

#include "DuroroDavedCG/LinuxEventSinks.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "Platform/Input/PostingAccess.h"

namespace duroro_daved_cg {

namespace {

constexpr std::string_view prefix = "event posting: ";

std::string areaText(const tablet_mapping::MapRect& area) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.0fx%.0f at (%.0f, %.0f)", area.width, area.height, area.x,
                  area.y);
    return buffer;
}

// The uinput axes count whole pixels; a span beyond int32 or below one pixel is no area.
std::optional<platform::input::PointerArea> pointerArea(const tablet_mapping::MapRect& area) {
    constexpr double limit = 1 << 30;
    if (!(area.width >= 1 && area.width <= limit && area.height >= 1 && area.height <= limit)) {
        return std::nullopt;
    }
    return platform::input::PointerArea{static_cast<std::int32_t>(std::floor(area.width)),
                                        static_cast<std::int32_t>(std::floor(area.height))};
}

}  // namespace

std::string_view name(PostingBackend backend) {
    switch (backend) {
        case PostingBackend::uinput:
            return "uinput";
        case PostingBackend::xtest:
            return "XTest";
        case PostingBackend::none:
            return "none";
    }
    return "none";
}

void logToStderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

EventSinkChoice makeEventSink(const duroro_daved_core::ProbeEventEncoder& encoder,
                              const EventSinkOptions& options,
                              const std::function<void(std::string_view)>& log) {
    EventSinkChoice choice;
    auto skip = [&](PostingBackend backend, const std::string& reason) {
        std::string line = std::string(name(backend)) + ": " + reason;
        log(std::string(prefix) + "skipped " + line);
        choice.skipped.push_back(std::move(line));
    };

    if (!platform::input::uinputWritable(options.uinputPath)) {
        skip(PostingBackend::uinput,
             std::string(options.uinputPath != nullptr ? options.uinputPath : "uinput") + " is not writable");
    } else if (std::optional<tablet_mapping::MapRect> area =
                   RandrMainDisplay::allDisplaysFrame(options.displayName);
               !area || !pointerArea(*area)) {
        skip(PostingBackend::uinput, "the display area is unknown");
    } else {
        std::expected<platform::input::UinputBackend, platform::input::InputError> backend =
            platform::input::UinputBackend::create(*pointerArea(*area), options.uinputPath);
        if (!backend) {
            skip(PostingBackend::uinput, backend.error().describe());
        } else {
            // Pointer and modifier readings need X; without it they read as unknown.
            std::expected<platform::input::X11Connection, platform::input::InputError> readings =
                platform::input::X11Connection::connect(options.displayName);
            log(std::string(prefix) + "uinput pen, keyboard and mouse over " + areaText(*area) +
                (readings
                     ? ""
                     : "; no X server for pointer readings; keys are placed by the US layout, which types "
                       "printable ASCII, line breaks and tab only"));
            bool followsDisplays = readings.has_value();
            auto sink = std::make_unique<UinputEventSink>(
                encoder, options.settings, *area, std::move(*backend),
                readings ? std::optional(std::move(*readings)) : std::nullopt);
            if (followsDisplays) {
                std::optional<std::string> display = options.displayName != nullptr
                                                         ? std::optional<std::string>(options.displayName)
                                                         : std::nullopt;
                std::string path = options.uinputPath;
                sink->follow(UinputEventSink::DisplayFollowing{
                    [display] {
                        return RandrMainDisplay::allDisplaysFrame(display ? display->c_str() : nullptr);
                    },
                    [path](const tablet_mapping::MapRect& newArea)
                        -> std::expected<platform::input::UinputBackend, platform::input::InputError> {
                        std::optional<platform::input::PointerArea> pointer = pointerArea(newArea);
                        if (!pointer) {
                            return std::unexpected(platform::input::InputError::deviceUnavailable(
                                "the display area is unknown"));
                        }
                        return platform::input::UinputBackend::create(*pointer, path.c_str());
                    }});
            }
            choice.sink = std::move(sink);
            choice.backend = PostingBackend::uinput;
            return choice;
        }
    }

    std::expected<platform::input::XTestBackend, platform::input::InputError> xtest =
        platform::input::XTestBackend::connect(options.displayName);
    if (!xtest) {
        skip(PostingBackend::xtest, xtest.error().describe());
        choice.xtestFailure = xtest.error();
        log(std::string(prefix) + "none; input cannot be posted");
        return choice;
    }
    log(std::string(prefix) + "XTest on X11, without pressure or tilt");
    choice.sink = std::make_unique<XTestEventSink>(encoder, options.settings, std::move(*xtest));
    choice.backend = PostingBackend::xtest;
    return choice;
}

}  // namespace duroro_daved_cg
