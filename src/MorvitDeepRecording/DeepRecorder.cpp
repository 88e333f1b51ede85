/*
 * Turns what happens during a recording into encoded lines, each tagged with the day it belongs
 * to. After start(), tick() compares a second with the one before, writes events for what changed,
 * then one summary line, then the raw dumps that have come due. Samples flow from tick() into
 * ring_, while requestDump() places triggers in pending_; rawLine() later brings the two together.
 * Except for start(), the calls return nothing while no recording runs, and they pass through
 * rollover() before writing, so a change of day comes out ahead of the new line.
 */
#include "MorvitDeepRecording/DeepRecorder.h"

#include <algorithm>
#include <utility>

#include "MorvitDeepRecording/DeepText.h"

namespace morvit_deep_recording {

using morvit_diagnostics::DiagErrorCode;
using morvit_diagnostics::DiagRoute;
using morvit_diagnostics::OutputCounters;

namespace {

// These two reasons come under the cooldown and the daily limit in requestDump(); marks and
// disconnects do not.
bool isSpikeReason(std::string_view reason) {
    return reason == "p95" || reason == "stall";
}

// Running totals that fell (a restarted receiver) count from zero again.
std::uint64_t delta(std::uint64_t current, std::uint64_t previous) {
    // A total going from 100 to 130 gives 30; one going from 100 to 30 gives 30 as well, where a
    // plain subtraction would wrap to a huge number.
    return current < previous ? current : current - previous;
}

std::optional<std::uint64_t> nonZero(std::uint64_t value) {
    return value == 0 ? std::nullopt : std::optional(value);
}

// The signed truncated difference a - b in microseconds.
std::int64_t signedMicros(std::uint64_t a, std::uint64_t b) {
    return a >= b ? static_cast<std::int64_t>((a - b) / 1000) : -static_cast<std::int64_t>((b - a) / 1000);
}

}  // namespace

DeepRecorder::DeepRecorder(Session session, TimeZone timeZone)
    : session_(std::move(session)), timeZone_(std::move(timeZone)) {}

void DeepRecorder::appendStart(std::vector<DeepLine>& lines, std::string_view reason, WallTime wall,
                               std::uint64_t mono) {
    running_ = true;
    // Set before the line is built, because the start line is filed under this day and rollover()
    // compares against it.
    day_ = LocalStamp::day(wall, timeZone_);
    StartLine line{
        .ts = LocalStamp::text(wall, timeZone_),
        .mono = mono,
        .reason = std::string(reason),
        .session = session_,
        .timeZone = timeZone_.identifier(),
    };
    lines.push_back(DeepLine{.day = *day_, .text = encodeLine(line)});
}

std::vector<DeepLine> DeepRecorder::start(std::string_view reason, WallTime wall, std::uint64_t mono) {
    std::vector<DeepLine> lines;
    appendStart(lines, reason, wall, mono);
    return lines;
}

void DeepRecorder::rollover(std::vector<DeepLine>& lines, WallTime wall, std::uint64_t mono) {
    if (!day_) {
        return;
    }
    const std::string today = LocalStamp::day(wall, timeZone_);
    if (today == *day_) {
        return;
    }
    // The stop line is filed under the old day although it carries the new time, so the old day's
    // lines end with a stop. The start line that follows opens the new day.
    StopLine stopLine{.ts = LocalStamp::text(wall, timeZone_), .mono = mono, .reason = "newDay"};
    lines.push_back(DeepLine{.day = *day_, .text = encodeLine(stopLine)});
    // The spike allowance is per local day. The cooldown, the mark numbers and the waiting dumps
    // carry on across midnight.
    spikeDumpsToday_ = 0;
    appendStart(lines, "newDay", wall, mono);
}

std::vector<DeepLine> DeepRecorder::event(const DeepEvent& event, WallTime wall, std::uint64_t mono) {
    std::vector<DeepLine> lines;
    if (!running_) {
        return lines;
    }
    rollover(lines, wall, mono);
    EventLine line{.ts = LocalStamp::text(wall, timeZone_), .mono = mono, .event = event};
    lines.push_back(DeepLine{.day = LocalStamp::day(wall, timeZone_), .text = encodeLine(line)});
    return lines;
}

std::vector<DeepLine> DeepRecorder::freeze(std::uint64_t nanos, WallTime wall, std::uint64_t mono) {
    if (!running_) {
        return {};
    }
    // Counted here for the next second line as well, which reports the number of freezes and the
    // longest one; the event line goes out at once.
    ++freezes_;
    freezeMax_ = std::max(freezeMax_, nanos);
    const double ms = static_cast<double>(nanos) / 1e6;
    return event(DeepEvent::make(DeepEventKind::freeze, {.ms = ms}), wall, mono);
}

std::vector<DeepLine> DeepRecorder::mark(std::string_view source, WallTime wall, std::uint64_t mono) {
    std::vector<DeepLine> lines;
    if (!running_) {
        return lines;
    }
    rollover(lines, wall, mono);
    // Numbering starts at 1 and is not reset by a new day, so a mark's id stays unique for the
    // life of this object.
    ++marks_;
    MarkLine line{
        .ts = LocalStamp::text(wall, timeZone_),
        .mono = mono,
        .id = marks_,
        .source = DeepText::clip(source, 16).value_or("unknown"),
    };
    lines.push_back(DeepLine{.day = LocalStamp::day(wall, timeZone_), .text = encodeLine(line)});
    // This only queues the dump. Its raw line comes from a later tick(), or from stop(), and names
    // this mark's id.
    requestDump("mark", mono, wall, marks_);
    return lines;
}

void DeepRecorder::requestDump(std::string_view reason, std::uint64_t at, WallTime wall,
                               std::optional<std::int64_t> mark) {
    // A reason is listed once per dump however often it recurs, while each mark id is kept.
    const auto join = [&](Pending& dump) {
        if (std::find(dump.reasons.begin(), dump.reasons.end(), reason) == dump.reasons.end()) {
            dump.reasons.emplace_back(reason);
        }
        if (mark) {
            dump.marks.push_back(*mark);
        }
    };
    for (Pending& dump : pending_) {
        // A request up to 5 s after a waiting dump's trigger joins it without moving its window.
        // With a dump at 100 s, a request at 104 s joins and the window still ends at 105 s; one
        // at 106 s needs a dump of its own.
        if (dump.at <= at && at - dump.at <= rawWindowNanos) {
            join(dump);
            return;
        }
    }
    if (isSpikeReason(reason)) {
        // A spike less than 30 s after the last one that opened a dump is dropped. If the time
        // lies before that spike, the test is skipped, since the unsigned difference would wrap.
        if (lastSpikeAt_ && at >= *lastSpikeAt_ && at - *lastSpikeAt_ < spikeCooldownNanos) {
            return;
        }
        if (pending_.size() >= maxPendingDumps || spikeDumpsToday_ >= maxSpikeDumpsPerDay) {
            return;
        }
        // Reached only when the spike opens its own dump, so joined or refused spikes use up
        // neither the cooldown nor the daily allowance.
        lastSpikeAt_ = at;
        ++spikeDumpsToday_;
    } else if (pending_.size() >= maxPendingDumps) {
        // With the queue full, a mark or disconnect is attached to the newest dump instead of
        // being lost, even though its time may lie outside that dump's window.
        join(pending_.back());
        return;
    }
    Pending dump{.at = at, .ts = LocalStamp::text(wall, timeZone_), .reasons = {std::string(reason)}, .marks = {}};
    if (mark) {
        dump.marks.push_back(*mark);
    }
    pending_.push_back(std::move(dump));
}

DeepLine DeepRecorder::rawLine(const Pending& dump, const std::string& day) const {
    RawLine line{.ts = dump.ts, .mono = dump.at, .reasons = dump.reasons, .marks = dump.marks, .rows = {}};
    // Held at zero for a trigger in the first 5 s of the clock, where the unsigned subtraction
    // would wrap and shut out every sample.
    const std::uint64_t from = dump.at >= rawWindowNanos ? dump.at - rawWindowNanos : 0;
    const std::uint64_t to = dump.at + rawWindowNanos;
    std::optional<std::uint64_t> sentBase;
    std::vector<const RawPenSample*> kept;
    for (const RawPenSample& sample : ring_) {
        if (sample.receivedAt < from || sample.receivedAt > to) {
            continue;
        }
        // Checked before adding, so truncated is set only when a further sample in the window
        // really had to be left out.
        if (kept.size() == maxRawRows) {
            line.truncated = true;
            break;
        }
        kept.push_back(&sample);
        // The first kept sample with a send time becomes the zero point for column 6. Send times
        // are compared only with each other, never with the receive times.
        if (!sentBase && sample.sentAt) {
            sentBase = sample.sentAt;
        }
    }
    line.rows.reserve(kept.size());
    for (const RawPenSample* sample : kept) {
        RawLine::Row row;
        // Microseconds relative to the trigger: a sample received 2 ms before it gives -2000, one
        // received 2 ms after it gives 2000.
        row[0] = signedMicros(sample->receivedAt, dump.at);
        row[1] = static_cast<std::int64_t>(sample->transport);
        row[2] = sample->kind;
        if (sample->excessNanos) {
            row[3] = static_cast<std::int64_t>(*sample->excessNanos / 1000);
        }
        row[4] = static_cast<std::int64_t>((sample->postStart - sample->receivedAt) / 1000);
        row[5] = static_cast<std::int64_t>((sample->postEnd - sample->postStart) / 1000);
        if (sentBase && sample->sentAt) {
            row[6] = signedMicros(*sample->sentAt, *sentBase);
        }
        line.rows.push_back(row);
    }
    return DeepLine{.day = day, .text = encodeLine(line)};
}

// Unlike event(), this does no rollover and no running check, because tick() has done both before
// it calls here. The time comes from the second itself, so all events of one tick share a stamp.
void DeepRecorder::appendEvent(std::vector<DeepLine>& lines, const DeepEvent& event, const DeepSecond& second,
                               const std::string& day) const {
    EventLine line{.ts = LocalStamp::text(second.wall, timeZone_), .mono = second.mono, .event = event};
    lines.push_back(DeepLine{.day = day, .text = encodeLine(line)});
}

std::vector<DeepLine> DeepRecorder::tick(const DeepSecond& s, const std::optional<MacState>& mac,
                                         std::vector<RawPenSample> raw, std::uint64_t rawDropped,
                                         StoreHealth health) {
    std::vector<DeepLine> lines;
    if (!running_) {
        return lines;
    }
    rollover(lines, s.wall, s.mono);
    const std::string day = LocalStamp::day(s.wall, timeZone_);
    const auto routeText = [](const std::optional<DiagRoute>& route) -> std::optional<std::string> {
        if (!route) {
            return std::nullopt;
        }
        return std::string(rawValue(*route));
    };
    const auto codeText = [](const std::optional<DiagErrorCode>& code) -> std::optional<std::string> {
        if (!code) {
            return std::nullopt;
        }
        return std::string(rawValue(*code));
    };

    // Time.
    if (lastTick_ && s.mono <= *lastTick_) {
        // A second that does not move the clock forward writes no second line and leaves previous_
        // alone. Its samples never reach ring_, so they are counted here, dropped ones included,
        // and show up as rawSkipped in the next second line.
        skippedSamples_ += raw.size() + rawDropped;
        return lines;
    }
    if (lastTick_ && s.mono - *lastTick_ > gapNanos) {
        const double ms = static_cast<double>(s.mono - *lastTick_) / 1e6;
        appendEvent(lines, DeepEvent::make(DeepEventKind::gap, {.ms = ms}), s, day);
    }
    lastTick_ = s.mono;

    // Route.
    const std::optional<DiagRoute> previousRoute = previous_ ? previous_->route : std::nullopt;
    // On the first tick a present route counts as a change and gives a connected event; an absent
    // one gives nothing, as there was no connection to lose.
    const bool routeChanged = previous_ ? previousRoute != s.route : s.route.has_value();
    if (routeChanged) {
        // A changed route starts with a fresh builder, so nothing gathered on the old route enters
        // the new one's figures.
        builder_ = PenSecondBuilder();
        if (s.route) {
            const auto kind = previousRoute ? DeepEventKind::route : DeepEventKind::connected;
            appendEvent(lines, DeepEvent::make(kind, {.route = routeText(s.route)}), s, day);
        } else {
            appendEvent(lines, DeepEvent::make(DeepEventKind::disconnected, {.route = routeText(previousRoute)}), s,
                        day);
            requestDump("disconnect", s.mono, s.wall, std::nullopt);
        }
    }

    // Reconnects.
    if (reconnectSeen_) {
        const std::int64_t fresh =
            s.reconnectTotal < *reconnectSeen_ ? s.reconnectTotal : s.reconnectTotal - *reconnectSeen_;
        // Takes the newest entries of the list, and no more than it holds. If the total goes from
        // 5 to 7 and the list is 40, 55, 60, the events report 55 and 60.
        const std::size_t count = std::min(static_cast<std::size_t>(fresh), s.reconnectMillis.size());
        for (std::size_t i = s.reconnectMillis.size() - count; i < s.reconnectMillis.size(); ++i) {
            appendEvent(lines,
                        DeepEvent::make(DeepEventKind::reconnected,
                                        {.route = routeText(s.route), .ms = static_cast<double>(s.reconnectMillis[i])}),
                        s, day);
        }
    }
    reconnectSeen_ = s.reconnectTotal;

    // Error.
    const bool errorChanged =
        !previous_ || previous_->errorCode != s.errorCode || previous_->errorText != s.errorText;
    // An error that clears is a change too, but has neither code nor text and so writes no event.
    if (errorChanged && (s.errorCode || s.errorText)) {
        appendEvent(lines, DeepEvent::make(DeepEventKind::error, {.code = codeText(s.errorCode), .text = s.errorText}), s, day);
    }

    // Listeners.
    if (!previous_ || previous_->wifiListener != s.wifiListener) {
        appendEvent(lines, DeepEvent::make(DeepEventKind::transport, {.route = "wifi", .value = s.wifiListener}), s,
                    day);
    }
    if (!previous_ || previous_->usbListener != s.usbListener) {
        appendEvent(lines, DeepEvent::make(DeepEventKind::transport, {.route = "usb", .value = s.usbListener}), s,
                    day);
    }

    // Machine state.
    if (mac) {
        if (mac->power) {
            // Only source, low power and charging decide whether a power event is due; the first
            // known reading always gives one.
            const auto& before = lastMac_ ? lastMac_->power : std::nullopt;
            if (!before || before->source != mac->power->source || before->lowPower != mac->power->lowPower ||
                before->charging != mac->power->charging) {
                appendEvent(lines, DeepEvent::make(DeepEventKind::power, {.power = mac->power}), s, day);
            }
        }
        if (mac->thermal && (!lastMac_ || lastMac_->thermal != mac->thermal)) {
            appendEvent(lines, DeepEvent::make(DeepEventKind::thermal, {.value = mac->thermal}), s, day);
        }
        if (mac->mem && (!lastMac_ || lastMac_->mem != mac->mem)) {
            appendEvent(lines, DeepEvent::make(DeepEventKind::memory, {.value = mac->mem}), s, day);
        }
        // Kept when a tick brings no machine state, so the next comparison bridges the pause. The
        // reading is replaced whole, so a value missing from one reading is announced again when
        // it returns.
        lastMac_ = mac;
    }

    // Pen.
    std::stable_sort(raw.begin(), raw.end(),
                     [](const RawPenSample& a, const RawPenSample& b) { return a.receivedAt < b.receivedAt; });
    // The samples were just put in order of receipt, with ties left as they came; both the ring
    // and the builder take them in that order.
    ring_.insert(ring_.end(), raw.begin(), raw.end());
    const PenSecond pen = builder_.build(raw);

    // Spike.
    std::optional<SpikeDetector::Verdict> verdict;
    if (s.route) {
        verdict = spikes_.evaluate(pen, isWireless(*s.route));
        if (verdict) {
            requestDump(verdict->reason, s.mono, s.wall, std::nullopt);
        }
    }

    // Deltas.
    std::uint64_t lost = 0;
    std::uint64_t filled = 0;
    OutputCounters counters;
    if (previous_) {
        // Loss totals are compared only when both seconds had a route, so the first second after
        // connecting reports no loss. The output counters below need just a previous second.
        if (s.route && previous_->route) {
            lost = delta(s.lostTotal, previous_->lostTotal);
            filled = delta(s.filledTotal, previous_->filledTotal);
        }
        counters = s.counters.since(previous_->counters);
    }

    SecondLine line;
    line.ts = LocalStamp::text(s.wall, timeZone_);
    line.mono = s.mono;
    line.route = routeText(s.route);
    line.pen = s.pen;
    // Zero counts are left out of the line altogether, here and through nonZero() below, so a
    // quiet second stays short.
    if (pen.samples != 0) {
        line.n = pen.samples;
    }
    line.total = pen.total;
    line.draw = pen.draw;
    line.hover = pen.hover;
    line.lost = nonZero(lost);
    line.filled = nonZero(filled);
    line.rawDropped = nonZero(rawDropped);
    line.rawSkipped = nonZero(skippedSamples_);
    line.writeDropped = health.droppedLines;
    line.writeErrors = health.writeErrors;
    line.rtt = s.rttMs;
    line.grade = s.grade;
    line.smoothing = s.smoothing;
    if (!s.inputEnabled) {
        line.input = false;
    }
    line.posted = nonZero(counters.posted);
    line.postFailures = nonZero(counters.postFailures);
    line.releaseFailures = nonZero(counters.releaseFailures);
    line.malformed = nonZero(counters.malformed);
    line.mac = mac;
    line.app = s.app;
    line.display = s.display;
    if (freezes_ != 0) {
        line.freezes = freezes_;
        line.freezeMaxMs = millisecondsFromNanos(freezeMax_);
    }
    if (s.route) {
        line.typical = spikes_.typical(isWireless(*s.route));
    }
    line.spike = verdict;
    lines.push_back(DeepLine{.day = day, .text = encodeLine(line)});

    // Cleared only after the second line has taken them. A tick that returned early leaves them to
    // add up for the next one.
    freezes_ = 0;
    freezeMax_ = 0;
    skippedSamples_ = 0;
    previous_ = s;

    // Dumps due.
    std::vector<Pending> stillPending;
    for (Pending& dump : pending_) {
        // A dump waits until its window has passed: one triggered at 100 s is written by the first
        // tick at 105 s or later. This runs after the new samples have entered the ring and before
        // old ones leave it, so the window is as full as it can be.
        if (s.mono >= dump.at + rawWindowNanos) {
            lines.push_back(rawLine(dump, day));
        } else {
            stillPending.push_back(std::move(dump));
        }
    }
    pending_ = std::move(stillPending);

    // Ring.
    if (s.mono >= ringSpanNanos) {
        const std::uint64_t oldest = s.mono - ringSpanNanos;
        std::erase_if(ring_, [oldest](const RawPenSample& sample) { return sample.receivedAt < oldest; });
    }
    // Beyond the time limit, a flood of samples is held to the capacity by giving up those at the
    // front, which were added first.
    while (ring_.size() > ringCapacity) {
        ring_.pop_front();
    }
    return lines;
}

std::vector<DeepLine> DeepRecorder::stop(std::string_view reason, WallTime wall, std::uint64_t mono) {
    std::vector<DeepLine> lines;
    if (!running_) {
        return lines;
    }
    rollover(lines, wall, mono);
    const std::string day = LocalStamp::day(wall, timeZone_);
    // Waiting dumps are written early, with whatever the ring holds so far, and ahead of the stop
    // line, which has to be the day's last line.
    for (const Pending& dump : pending_) {
        lines.push_back(rawLine(dump, day));
    }
    pending_.clear();
    StopLine line{.ts = LocalStamp::text(wall, timeZone_), .mono = mono, .reason = std::string(reason)};
    lines.push_back(DeepLine{.day = day, .text = encodeLine(line)});
    // The other state, such as ring_, previous_ and marks_, stays as it is, so a later start() on
    // the same object carries on from it.
    running_ = false;
    return lines;
}

}  // namespace morvit_deep_recording
