/*
 * Holds the value types the receiver core reports with: reasons for ignoring a payload, counters,
 * the results of timed steps and, for one payload, SpikeDatagramResult. That class wraps a variant
 * with one struct per kind of result. Its own constructors from a case are private, so a result
 * starts in a named factory such as pen or ignored, and a reader takes it apart through value or
 * as. Types that name an endpoint are templates over ID, which SpikeEndpointID constrains. A reply
 * is only carried here, not sent.
 */
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Time.h"

#include "Base/EnumCases.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/ScrollOutput.h"
#include "DuroroDavedCore/SpikePenOutput.h"
#include "DuroroDavedCore/SyntheticOutput.h"
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/PeerInfo.h"
#include "LinkFraming/TypeText.h"

namespace duroro_daved_core {

// What the receiver core can key its endpoints by: a copyable, comparable, hashable value.
template <class ID>
concept SpikeEndpointID = std::copy_constructible<ID> && std::equality_comparable<ID> &&
    requires(const ID& id) {
    { std::hash<ID>{}(id) } -> std::convertible_to<std::size_t>;
};

// Why the receiver core did not act on a payload.
enum class SpikeIgnoreReason : std::uint8_t {
    // These names are repeated by hand in rawValue and in the EnumCases specialization at the end
    // of this header, so a new reason has to be added in all three places.
    malformed,
    untracked,
    otherController,
    invalidSample,
    stale,
    inputPaused,
    launchNotFromController,
    launchRateLimited,
    launchNotAllowed,
    mappingNotFromController,
    keyNotFromController,
    keyRateLimited,
    secondaryClickWhileTouching,
    secondaryClickNowhere,
    shortcutNotAllowed,
    chordNotAllowed,
    appKeysNotFromController,
    appKeysRateLimited,
    appKeyEditRateLimited,
    frontAppNotFromController,
    scrollOutOfOrder,
    scrollRateLimited,
    scrollNowhere,
};
// The case name, e.g. "otherController".
std::string_view rawValue(SpikeIgnoreReason reason);

// The receiver core's counters; they only grow.
struct SpikeReceiverStats {
    // Every counter starts at zero and is signed, so the change between two snapshots can be taken
    // by plain subtraction without wrapping below zero.
    std::int64_t received = 0;
    std::int64_t malformed = 0;
    std::int64_t stale = 0;
    std::int64_t ignoredOtherController = 0;
    std::int64_t ignoredPaused = 0;
    std::int64_t posted = 0;
    std::int64_t postFailures = 0;
    std::int64_t sessions = 0;
    std::int64_t launches = 0;
    std::int64_t launchesRefused = 0;
    std::int64_t peerInfos = 0;
    std::int64_t catalogsSent = 0;
    std::int64_t mappings = 0;
    std::int64_t mappingsRefused = 0;
    std::int64_t mappingReplies = 0;
    std::int64_t keyActions = 0;
    std::int64_t keyActionsRefused = 0;
    std::int64_t shortcuts = 0;
    std::int64_t appKeyEdits = 0;
    std::int64_t appKeyEditsRefused = 0;
    std::int64_t pickerRequests = 0;
    std::int64_t pickerRequestsRefused = 0;
    std::int64_t texts = 0;
    std::int64_t textsRefused = 0;
    std::int64_t typedStrokes = 0;
    std::int64_t textsInterrupted = 0;
    std::int64_t frontAppWatches = 0;
    std::int64_t frontAppWatchesRefused = 0;
    std::int64_t frontAppReports = 0;
    std::int64_t awayWatches = 0;
    std::int64_t awayNotices = 0;
    std::int64_t scrolls = 0;
    std::int64_t scrollsRefused = 0;
    std::int64_t scrollEvents = 0;

    // Compares every counter, so two snapshots are equal only if nothing at all was counted
    // between them.
    bool operator==(const SpikeReceiverStats&) const = default;
};

// Beginning a controller session: who controlled before and what was let go.
template <SpikeEndpointID ID>
struct SpikeNewSession {
    // An optional, because having no earlier controller must be told apart from every real ID, and
    // SpikeEndpointID promises no spare value that could stand for none.
    std::optional<ID> replacing;
    SpikePenOutput::Release release;
    bool operator==(const SpikeNewSession&) const = default;
};

// Texts of one endpoint that were cut short, waiting to be reported to it.
template <SpikeEndpointID ID>
struct SpikeTypingInterruption {
    ID owner;
    // One entry can name several texts of the same owner, so a single report can cover them all.
    std::vector<std::uint16_t> ids;
    bool operator==(const SpikeTypingInterruption&) const = default;
};

// One typing step: strokes posted, when to come back, and the stroke that failed.
struct SpikeTypingStep {
    std::int64_t posted = 0;
    // Empty is distinct from every real instant, so a step with nothing further due needs no
    // special time value.
    std::optional<base::Instant> nextAt;
    // Carries the stroke itself, not just a flag, so the reader can tell which one failed; posted
    // is a separate count and can be above zero in the same step.
    std::optional<TypingStroke> failed;
    bool operator==(const SpikeTypingStep&) const = default;
};

// One momentum step: scroll events posted, whether posting failed, when the next is due.
struct SpikeMomentumStep {
    std::int64_t posted = 0;
    bool failed = false;
    std::optional<base::Instant> nextAt;
    bool operator==(const SpikeMomentumStep&) const = default;
};

// The periodic step: endpoints evicted for idleness and what was released.
template <SpikeEndpointID ID>
struct SpikeTick {
    // One tick can evict several endpoints but carries at most one release, so the release is not
    // tied to a particular entry of this list.
    std::vector<ID> evicted;
    std::optional<SpikePenOutput::Release> release;
    bool operator==(const SpikeTick&) const = default;
};

// What handling one payload decided; the owner sends any reply it carries.
template <SpikeEndpointID ID>
class SpikeDatagramResult {
public:
    using NewSession = SpikeNewSession<ID>;

    // Both parts have to be read: a packet that begins a controller session reports that beside
    // its own outcome, within the same result.
    struct Pen {
        SpikePenOutput::Outcome outcome;
        std::optional<NewSession> newSession;
        bool operator==(const Pen&) const = default;
    };
    struct Ignored {
        SpikeIgnoreReason reason;
        bool operator==(const Ignored&) const = default;
    };
    struct Launch {
        std::string bundleID;
        bool operator==(const Launch&) const = default;
    };
    struct PeerInfo {
        // The namespace must be spelled out here, since plain PeerInfo inside this struct names
        // the struct itself. The same holds for AppKeyEdit below.
        link_framing::PeerInfo info;
        bool sendCatalog = false;
        bool operator==(const PeerInfo&) const = default;
    };
    struct Mapping {
        link_framing::MappingConfig config;
        // The configuration is carried whether or not there is a reply, so an empty reply does not
        // mean that the mapping was ignored; that would be the Ignored case.
        std::optional<link_framing::MappingTarget> reply;
        bool operator==(const Mapping&) const = default;
    };
    struct Key {
        SyntheticOutput::Outcome outcome;
        std::optional<SpikePenOutput::Release> handover;
        bool operator==(const Key&) const = default;
    };
    struct RunShortcut {
        std::string name;
        bool operator==(const RunShortcut&) const = default;
    };
    struct AppKeyEdit {
        link_framing::AppKeyEdit edit;
        bool operator==(const AppKeyEdit&) const = default;
    };
    struct AppPicker {
        link_framing::AppPickerRequest request;
        bool operator==(const AppPicker&) const = default;
    };
    struct FrontAppWatch {
        // Separate from the reply, so a reader must not infer the state of the watch from whether
        // a reply is present.
        bool on = false;
        std::optional<link_framing::FrontApp> reply;
        bool operator==(const FrontAppWatch&) const = default;
    };
    struct TypeText {
        link_framing::TypeTextResult reply;
        std::int64_t characters = 0;
        bool operator==(const TypeText&) const = default;
    };
    struct Scroll {
        ScrollOutput::Outcome outcome;
        std::optional<NewSession> newSession;
        bool operator==(const Scroll&) const = default;
    };
    // Carries no data: the case itself is the whole message, and two of these always compare
    // equal.
    struct AwayWatch {
        bool operator==(const AwayWatch&) const = default;
    };
    using Value = std::variant<Pen, Ignored, Launch, PeerInfo, Mapping, Key, RunShortcut, AppKeyEdit,
                               AppPicker, FrontAppWatch, TypeText, Scroll, AwayWatch>;

    // Forwards to the in-place constructor, so the outcome and the session are moved straight into
    // the variant with no temporary Pen or Value. Pen is an aggregate, so this relies on C++20
    // allowing aggregates to be initialized with parentheses.
    static SpikeDatagramResult pen(SpikePenOutput::Outcome outcome, std::optional<NewSession> newSession) {
        // Made in place: this is the result of every pen packet.
        return SpikeDatagramResult(std::in_place_type<Pen>, std::move(outcome), std::move(newSession));
    }
    static SpikeDatagramResult ignored(SpikeIgnoreReason reason) {
        // The case struct converts to Value, which picks the variant alternative, and the private
        // constructor then moves it in. The other factories, apart from pen, work the same way.
        return SpikeDatagramResult{Ignored{reason}};
    }
    // Taken by value and moved on, so a caller that passes a temporary string pays for no copy of
    // its text.
    static SpikeDatagramResult launch(std::string bundleID) {
        return SpikeDatagramResult{Launch{std::move(bundleID)}};
    }
    static SpikeDatagramResult peerInfo(link_framing::PeerInfo info, bool sendCatalog) {
        return SpikeDatagramResult{PeerInfo{std::move(info), sendCatalog}};
    }
    static SpikeDatagramResult mapping(link_framing::MappingConfig config,
                                       std::optional<link_framing::MappingTarget> reply) {
        return SpikeDatagramResult{Mapping{std::move(config), std::move(reply)}};
    }
    static SpikeDatagramResult key(SyntheticOutput::Outcome outcome,
                                   std::optional<SpikePenOutput::Release> handover) {
        return SpikeDatagramResult{Key{std::move(outcome), std::move(handover)}};
    }
    static SpikeDatagramResult runShortcut(std::string name) {
        return SpikeDatagramResult{RunShortcut{std::move(name)}};
    }
    static SpikeDatagramResult appKeyEdit(link_framing::AppKeyEdit edit) {
        return SpikeDatagramResult{AppKeyEdit{std::move(edit)}};
    }
    static SpikeDatagramResult appPicker(link_framing::AppPickerRequest request) {
        return SpikeDatagramResult{AppPicker{std::move(request)}};
    }
    static SpikeDatagramResult frontAppWatch(bool on, std::optional<link_framing::FrontApp> reply) {
        return SpikeDatagramResult{FrontAppWatch{on, std::move(reply)}};
    }
    static SpikeDatagramResult typeText(link_framing::TypeTextResult reply, std::int64_t characters) {
        // The case structs are filled by position, so the arguments must follow the member order;
        // reordering the members of a struct means changing its factory too.
        return SpikeDatagramResult{TypeText{reply, characters}};
    }
    static SpikeDatagramResult scroll(ScrollOutput::Outcome outcome, std::optional<NewSession> newSession) {
        return SpikeDatagramResult{Scroll{outcome, std::move(newSession)}};
    }
    static SpikeDatagramResult awayWatch() { return SpikeDatagramResult{AwayWatch{}}; }

    // Handed out by reference, so a caller can run std::visit over every case without copying the
    // strings or lists inside.
    const Value& value() const { return value_; }
    // Returns null when another case is held, so the result must be tested before use. The pointer
    // leads into this object and must not outlive it or be kept across an assignment to it. Asking
    // for a type that is not one of the alternatives does not compile.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // The case name, with the reason for ignored: "pen", "ignored(stale)", "typeText".
    std::string describe() const {
        // Indexed by the position of the case in Value, so the order must match the variant
        // exactly. Scroll is the twelfth alternative, so its index is 11 and the name found is
        // "scroll".
        static constexpr std::array<std::string_view, 13> names{
            "pen",        "ignored",   "launch",        "peerInfo", "mapping", "key",      "runShortcut",
            "appKeyEdit", "appPicker", "frontAppWatch", "typeText", "scroll",  "awayWatch"};
        // Checks only the count: adding a case without a name stops the build, but two swapped
        // names would still compile.
        static_assert(names.size() == std::variant_size_v<Value>, "one name for every result case");
        std::string text(names[value_.index()]);
        // Only the ignored case has more to show: a stale payload starts as "ignored" and ends as
        // "ignored(stale)".
        if (const Ignored* ignoredCase = as<Ignored>()) {
            text += "(";
            text += rawValue(ignoredCase->reason);
            text += ")";
        }
        return text;
    }

    bool operator==(const SpikeDatagramResult&) const = default;

private:
    // Private, so code outside the class has to go through a factory and cannot wrap a bare Value
    // by itself.
    explicit SpikeDatagramResult(Value value) : value_(std::move(value)) {}
    // The tag selects the alternative and the remaining arguments are forwarded to build it inside
    // value_, which spares the move that the constructor above needs.
    template <class C, class... Args>
    explicit SpikeDatagramResult(std::in_place_type_t<C> type, Args&&... args)
        : value_(type, std::forward<Args>(args)...) {}
    Value value_;
};

}  // namespace duroro_daved_core

// Lets generic code that uses base::EnumCases walk through the ignore reasons.
template <>
struct base::EnumCases<duroro_daved_core::SpikeIgnoreReason> {
    // The array size is deduced from the entries, so leaving out a new reason still compiles and
    // it would simply be absent from any walk over this list. The order follows the enum
    // declaration.
    static constexpr std::array all{
        duroro_daved_core::SpikeIgnoreReason::malformed,
        duroro_daved_core::SpikeIgnoreReason::untracked,
        duroro_daved_core::SpikeIgnoreReason::otherController,
        duroro_daved_core::SpikeIgnoreReason::invalidSample,
        duroro_daved_core::SpikeIgnoreReason::stale,
        duroro_daved_core::SpikeIgnoreReason::inputPaused,
        duroro_daved_core::SpikeIgnoreReason::launchNotFromController,
        duroro_daved_core::SpikeIgnoreReason::launchRateLimited,
        duroro_daved_core::SpikeIgnoreReason::launchNotAllowed,
        duroro_daved_core::SpikeIgnoreReason::mappingNotFromController,
        duroro_daved_core::SpikeIgnoreReason::keyNotFromController,
        duroro_daved_core::SpikeIgnoreReason::keyRateLimited,
        duroro_daved_core::SpikeIgnoreReason::secondaryClickWhileTouching,
        duroro_daved_core::SpikeIgnoreReason::secondaryClickNowhere,
        duroro_daved_core::SpikeIgnoreReason::shortcutNotAllowed,
        duroro_daved_core::SpikeIgnoreReason::chordNotAllowed,
        duroro_daved_core::SpikeIgnoreReason::appKeysNotFromController,
        duroro_daved_core::SpikeIgnoreReason::appKeysRateLimited,
        duroro_daved_core::SpikeIgnoreReason::appKeyEditRateLimited,
        duroro_daved_core::SpikeIgnoreReason::frontAppNotFromController,
        duroro_daved_core::SpikeIgnoreReason::scrollOutOfOrder,
        duroro_daved_core::SpikeIgnoreReason::scrollRateLimited,
        duroro_daved_core::SpikeIgnoreReason::scrollNowhere,
    };
};
