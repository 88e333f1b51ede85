#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"
#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "Platform/Input/InputError.h"

namespace duroro_daved_cg {

enum class PostingBackend : std::uint8_t { uinput, xtest, none };
// "uinput", "XTest", "none".
std::string_view name(PostingBackend backend);

struct EventSinkChoice {
    // Null when no backend could be opened.
    std::unique_ptr<duroro_daved_core::TabletEventSink> sink;
    PostingBackend backend = PostingBackend::none;
    // Why each backend before the chosen one was passed over, in the order tried.
    std::vector<std::string> skipped;
    // Why XTest, the last way tried, could not be used (no X server, one that
    // went away, or one without the extension); nothing when it was not tried
    // or posts.
    std::optional<platform::input::InputError> xtestFailure;
};

struct EventSinkOptions {
    LinuxOutputSettings settings;
    const char* uinputPath = "/dev/uinput";
    // nullptr takes $DISPLAY.
    const char* displayName = nullptr;
};

// Writes one line to stderr.
void logToStderr(std::string_view line);

// Opens what the machine allows: uinput when /dev/uinput is writable and the display
// area is known, else XTest on the X server, else nothing. Each step says in the log
// why it was passed over and the result says which backend posts.
EventSinkChoice makeEventSink(const duroro_daved_core::ProbeEventEncoder& encoder,
                              const EventSinkOptions& options,
                              const std::function<void(std::string_view)>& log = logToStderr);

}  // namespace duroro_daved_cg

template <>
struct base::EnumCases<duroro_daved_cg::PostingBackend> {
    static constexpr std::array all{duroro_daved_cg::PostingBackend::uinput,
                                    duroro_daved_cg::PostingBackend::xtest,
                                    duroro_daved_cg::PostingBackend::none};
};
