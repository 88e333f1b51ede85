/*
 * Gathers one peer's link diagnostics and turns them into label and value rows for display.
 * Session calls set or clear the session fields, record keeps a short history of stamps, and the
 * two count overloads sort received frames into counters. rows only reads this state, so it can be
 * called at any time, with or without a session.
 */
#include "TabletProtocol/DiagnosticsModel.h"

#include <type_traits>

#include "TabletProtocol/WireProtocol.h"

namespace tablet_protocol {
namespace {

// U+00B7 MIDDLE DOT in UTF-8.
constexpr const char* kDot = "\xC2\xB7";

void bump(std::uint32_t& counter) {
    ++counter;  // unsigned: wraps at 2^32
}

}  // namespace

void DiagnosticsModel::sessionStarted(const Uuid& sessionID, std::uint8_t wireVersion) {
    sessionID_ = sessionID;
    negotiatedWireVersion_ = wireVersion;
}

void DiagnosticsModel::sessionEnded() {
    sessionID_.reset();
    negotiatedWireVersion_.reset();
}

bool DiagnosticsModel::record(TimestampPoint point, MonotonicInstant instant) {
    // Stamps from the two devices come from different clocks and can't be compared, so only points
    // on this side's clock are kept.
    const ClockDomain ownClock = isMac() ? ClockDomain::mac : ClockDomain::iPad;
    if (clock(point) != ownClock) {
        return false;
    }
    recent_.push_back(Stamp{point, instant});
    // Trimmed after the append, so the new stamp always stays and the oldest one goes.
    if (recent_.size() > recentLimit) {
        recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(recentLimit));
    }
    return true;
}

void DiagnosticsModel::count(const Admission& admission) {
    std::visit(
        [this](const auto& value) {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, Admission::Accepted>) {
                bump(counters_.accepted);
            } else if constexpr (std::is_same_v<C, Admission::Stale>) {
                bump(counters_.rejectedStale);
            } else if constexpr (std::is_same_v<C, Admission::NoSession> ||
                                 std::is_same_v<C, Admission::WrongSession>) {
                bump(counters_.rejectedWrongSession);
            } else {
                // Makes a new verdict type a compile error here, instead of letting it be counted
                // as malformed unnoticed.
                static_assert(std::is_same_v<C, Admission::SequenceJump> ||
                              std::is_same_v<C, Admission::WrongSender>);
                bump(counters_.rejectedMalformed);
            }
        },
        admission.variant());
}

void DiagnosticsModel::count(const WireError& error) {
    // Both size errors share one counter; any other wire error counts as malformed.
    if (error.is<WireError::FrameTooLarge>() || error.is<WireError::PayloadTooLarge>()) {
        bump(counters_.rejectedOversize);
    } else {
        bump(counters_.rejectedMalformed);
    }
}

std::vector<DiagnosticsModel::Row> DiagnosticsModel::rows() const {
    std::vector<Row> rows;
    const std::string version = std::to_string(WireProtocol::supportedVersions.upperBound);
    rows.push_back({"Protocol", "wire " + version + " (reads " + version + ")"});

    // The two fields are set and cleared together, but both are tested because both are
    // dereferenced below.
    if (sessionID_ && negotiatedWireVersion_) {
        rows.push_back({"Session", sessionID_->text().substr(0, 8) + " " + kDot + " wire " +
                                       std::to_string(*negotiatedWireVersion_)});
    } else {
        rows.push_back({"Session", "None"});
    }

    // The sum is 32-bit unsigned as well, so it wraps at 2^32 like the counters.
    const std::uint32_t rejected = counters_.rejectedMalformed + counters_.rejectedStale +
                                   counters_.rejectedWrongSession + counters_.rejectedOversize;
    rows.push_back({"Frames", std::to_string(counters_.accepted) + " accepted " + kDot + " " +
                                  std::to_string(rejected) + " rejected"});

    if (recent_.empty()) {
        rows.push_back({"Timestamps", "None recorded"});
        return rows;
    }
    // The test keeps the unsigned subtraction from wrapping when there are fewer than four stamps.
    // With six, first is 2 and indexes 2 to 5 are shown.
    const std::size_t first = recent_.size() > shownStamps ? recent_.size() - shownStamps : 0;
    const char* clockName = isMac() ? "computer" : "iPad";
    for (std::size_t index = first; index < recent_.size(); ++index) {
        const Stamp& stamp = recent_[index];
        // Numbered from 1 within the rows shown, oldest first, so a stamp's number changes as
        // newer ones arrive.
        rows.push_back({"Timestamp " + std::to_string(index - first + 1),
                        std::string(label(stamp.point)) + " @ " + std::to_string(stamp.instant.nanoseconds) +
                            " ns (" + clockName + " clock)"});
    }
    return rows;
}

}  // namespace tablet_protocol
