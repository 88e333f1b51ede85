/*
 * Cuts text into key strokes and types queued jobs in paced steps. enqueue checks the queue and
 * the rate limit, then appends a job; the caller keeps calling step, which posts a limited number
 * of strokes from the front and returns the finished ids and the time of the next step. A failed
 * post cancels the whole queue. Text that cannot be split or decoded yields no strokes at all, not
 * a part of them.
 */
#include "DuroroDavedCore/TextTyper.h"

#include <algorithm>
#include <limits>

#include "Base/Time.h"
#include "Platform/Unicode/Unicode.h"

namespace duroro_daved_core {

namespace {

bool counts(SinkResult result) {
    return result == SinkResult::posted;
}

// One scalar as its one or two UTF-16 units.
void appendUtf16(char32_t scalar, std::vector<std::uint16_t>& units) {
    if (scalar < 0x10000) {
        units.push_back(static_cast<std::uint16_t>(scalar));
        return;
    }
    // Splits the offset into two 10-bit halves: U+1F600 has offset 0xF600, which gives 0xD83D and
    // 0xDE00.
    const char32_t offset = scalar - 0x10000;
    units.push_back(static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
    units.push_back(static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

std::string_view strokeName(const TypingStroke& stroke) {
    if (std::holds_alternative<TypingStroke::Text>(stroke.value())) {
        return "text";
    }
    if (std::holds_alternative<TypingStroke::ReturnKey>(stroke.value())) {
        return "return";
    }
    return "tab";
}

TextTyper::TextTyper(const Limits& limits)
    : limits_(limits), limiter_(SpikeRateLimit{limits.minInterval, limits.window, limits.maxPerWindow}) {}

std::optional<TextTyper::Refusal> TextTyper::enqueue(std::uint16_t id, std::string_view text,
                                                     bool returnAfter, base::Instant now) {
    const auto queued = static_cast<std::int64_t>(queue_.size());
    // A limit below 1 acts like 1: a job is accepted only when the queue is empty.
    if ((limits_.maxQueued >= 1 && queued >= limits_.maxQueued) || (limits_.maxQueued < 1 && queued > 0)) {
        // Before the rate limit, so a full queue does not use up the allowance.
        return Refusal::busy;
    }
    if (!limiter_.allow(now)) {
        return Refusal::rateLimited;
    }
    // An idle typer may start at once; with jobs waiting, the new one must not bring the next step
    // forward.
    if (queue_.empty()) {
        nextStepAt_ = now;
    }
    queue_.push_back(Job{id, strokes(text, returnAfter, limits_.charactersPerStroke), 0});
    return std::nullopt;
}

TextTyper::Step TextTyper::step(base::Instant now, TabletEventSink& sink) {
    if (queue_.empty()) {
        return Step::typed(0, {}, std::nullopt);
    }
    if (now < nextStepAt_) {
        return Step::typed(0, {}, nextStepAt_);
    }
    // At least one stroke per step, since a budget of 0 would leave the queue stuck.
    std::int64_t budget = std::max<std::int64_t>(1, limits_.strokesPerStep);
    std::int64_t posted = 0;
    std::vector<std::uint16_t> finished;
    const auto dropFinished = [&] {
        while (!queue_.empty() && queue_.front().done()) {
            finished.push_back(queue_.front().id);
            queue_.erase(queue_.begin());
        }
    };
    while (budget > 0) {
        // Runs before each post, so the job indexed below still has a stroke left. The reference
        // to the front job is taken afterwards, because erasing shifts the queue.
        dropFinished();
        if (queue_.empty()) {
            break;
        }
        Job& job = queue_.front();
        const SinkOutcome outcome = sink.postStrokes(job.strokes[job.next]);
        if (!outcome) {
            // Copied out before cancelAll clears the queue that owns it.
            TypingStroke failed = job.strokes[job.next];
            return Step::failed(std::move(failed), cancelAll());
        }
        posted += counts(*outcome) ? 1 : 0;
        ++job.next;
        --budget;
    }
    // Reports a job whose last stroke just went out now, not a step later. With 4 strokes per step
    // and jobs of 3 and 2 strokes, the first step finishes the first job and the second step
    // finishes the other.
    dropFinished();
    // Counted from now, not from the time that was due, so a late call is not followed by a burst
    // to catch up.
    nextStepAt_ = now + limits_.stepInterval;
    return Step::typed(posted, std::move(finished),
                       queue_.empty() ? std::nullopt : std::optional(nextStepAt_));
}

std::vector<std::uint16_t> TextTyper::cancelAll() {
    // The ids must be collected before the queue is cleared. The rate limiter is not reset, so
    // cancelled jobs still use up allowance.
    std::vector<std::uint16_t> ids = queuedIDs();
    queue_.clear();
    return ids;
}

std::vector<std::uint16_t> TextTyper::queuedIDs() const {
    std::vector<std::uint16_t> ids;
    ids.reserve(queue_.size());
    for (const Job& job : queue_) {
        ids.push_back(job.id);
    }
    return ids;
}

std::int64_t TextTyper::pendingStrokes() const {
    std::int64_t pending = 0;
    for (const Job& job : queue_) {
        // min keeps the unsigned subtraction from wrapping around.
        pending += static_cast<std::int64_t>(job.strokes.size() - std::min(job.next, job.strokes.size()));
    }
    return pending;
}

std::vector<TypingStroke> TextTyper::strokes(std::string_view text, bool returnAfter,
                                             std::int64_t charactersPerStroke) {
    const auto clusters = platform::unicode::graphemeClusters(text);
    // returnAfter is dropped too, so no lone return is sent for text that was not typed.
    if (!clusters) {
        return {};
    }
    const std::int64_t perStroke = std::max<std::int64_t>(1, charactersPerStroke);
    std::vector<TypingStroke> result;
    std::vector<std::uint16_t> current;
    std::int64_t characters = 0;
    const auto close = [&] {
        if (!current.empty()) {
            result.push_back(TypingStroke::text(std::move(current)));
            // A moved-from vector has an unspecified content, so it is cleared before reuse.
            current.clear();
        }
        characters = 0;
    };

    for (const std::string_view cluster : *clusters) {
        // A carriage return with a line feed is one cluster and gives one return key; a lone
        // carriage return goes on as text.
        if (cluster == "\n" || cluster == "\r\n") {
            close();
            result.push_back(TypingStroke::returnKey());
            continue;
        }
        if (cluster == "\t") {
            close();
            result.push_back(TypingStroke::tab());
            continue;
        }
        const auto scalars = platform::unicode::decodeUtf8(cluster);
        if (!scalars) {
            return {};
        }
        std::vector<std::uint16_t> units;
        for (const char32_t scalar : *scalars) {
            appendUtf16(scalar, units);
        }
        if (units.size() <= maxUnitsPerStroke) {
            // Whichever limit is hit first closes the stroke: with 3 characters per stroke, "abcd"
            // becomes "abc" and "d". A character that does not fit moves whole to the next stroke.
            if (characters >= perStroke || current.size() + units.size() > maxUnitsPerStroke) {
                close();
            }
            current.insert(current.end(), units.begin(), units.end());
            ++characters;
            continue;
        }
        // One character too long for a key event: cut between scalars, never inside a pair.
        close();
        std::vector<std::uint16_t> chunk;
        for (const char32_t scalar : *scalars) {
            std::vector<std::uint16_t> scalarUnits;
            appendUtf16(scalar, scalarUnits);
            if (chunk.size() + scalarUnits.size() > maxUnitsPerStroke) {
                result.push_back(TypingStroke::text(std::move(chunk)));
                chunk.clear();
            }
            chunk.insert(chunk.end(), scalarUnits.begin(), scalarUnits.end());
        }
        // The tail becomes its own stroke and is not joined with the characters that follow.
        if (!chunk.empty()) {
            result.push_back(TypingStroke::text(std::move(chunk)));
        }
    }
    // The last open stroke must be closed before the return key, or its text would be lost.
    close();
    if (returnAfter) {
        result.push_back(TypingStroke::returnKey());
    }
    return result;
}

}  // namespace duroro_daved_core
