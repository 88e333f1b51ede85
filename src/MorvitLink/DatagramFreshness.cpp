/*
 * Decides for each numbered pen sample whether it is new, repeated, out of order or too late, and
 * keeps loss counts along the way. window_ has one bit per sequence number, bit 0 standing for
 * highest_ and higher bits for older numbers; numbers above highest_ go through advance(), the
 * others through judgeBehind(). Lateness comes from excess(), which compares a sample's transit
 * offset with the smallest recent one. The reliable path shares the sequence state but skips the
 * timing, so a sample that arrives both ways is recognised.
 */
#include "MorvitLink/DatagramFreshness.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_link {

// std::visit needs the same return type from each handler, hence the explicit std::string around
// the literals.
std::string DatagramFreshness::Verdict::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Late& late) {
                return base::CaseText("late").field("excessNanos", late.excessNanos.count()).str();
            },
            [](const Deliver&) { return std::string("deliver"); },
            [](const Duplicate&) { return std::string("duplicate"); },
            [](const Reordered&) { return std::string("reordered"); },
            [](const TooOld&) { return std::string("tooOld"); },
            [](const SequenceJump&) { return std::string("sequenceJump"); },
        },
        value_);
}

DatagramFreshness::DatagramFreshness(Policy policy) : policy_(policy) {
    // At least 1, because with a capacity of 0 the trimming loop in excess() would go on popping
    // an empty baseline_.
    policy_.baselineCapacity = std::clamp(policy_.baselineCapacity, 1, 4096);
    // A gap of 0 would turn every new number into a sequence jump, as the distance to a new number
    // is at least 1.
    policy_.maxSequenceGap = std::max<std::uint64_t>(policy_.maxSequenceGap, 1);
}

// Needs a distance of at least 1; 0 would shift by the full word width, which is undefined. A
// number is counted as lost only when its bit leaves the window still clear, so a reordered sample
// can fill its gap until then.
void DatagramFreshness::advance(std::uint64_t distance) {
    if (distance < windowSize) {
        // The top `distance` bits stand for the positions that now leave the window.
        const std::uint64_t leaving = window_ >> (windowSize - distance);
        counters_.lost += distance - static_cast<std::uint64_t>(std::popcount(leaving));
        window_ = (window_ << distance) | 1;
    } else {
        // The whole old window leaves, and numbers that never had a bit are lost too. With a
        // windowSize of 64, going from 100 to 170 makes the new window 107 to 170, so 101 to 106
        // add 70 - 64 = 6.
        counters_.lost += static_cast<std::uint64_t>(windowSize - std::popcount(window_));
        counters_.lost += distance - windowSize;
        window_ = 1;
    }
}

void DatagramFreshness::dropOldestBaseline() {
    // Matches by serial, not offset: of two equal offsets minima_ keeps only the later, and
    // dropping the earlier one must not remove it. baseline_ must not be empty here.
    if (!minima_.empty() && minima_.front().serial == baseline_.front().serial) {
        minima_.pop_front();
    }
    baseline_.pop_front();
}

// Replays the remaining entries, since one that a now erased entry had pushed out may count again.
// Offsets 3, 7, 2 leave minima_ as just 2; once the 2 is erased, the rebuild gives 3, 7.
void DatagramFreshness::rebuildMinima() {
    minima_.clear();
    for (const BaselineEntry& entry : baseline_) {
        while (!minima_.empty() && minima_.back().offset >= entry.offset) {
            minima_.pop_back();
        }
        minima_.push_back(entry);
    }
}

base::Duration DatagramFreshness::excess(std::uint64_t sentAt, base::Instant now) {
    const auto old = [&](const BaselineEntry& entry) {
        // The first test keeps entries dated after now and avoids subtracting a later time from an
        // earlier one.
        return entry.at < now && now - entry.at > policy_.baselineWindowNanos;
    };
    if (baselineOrdered_) {
        // In time order the old entries are a prefix.
        while (!baseline_.empty() && old(baseline_.front())) {
            dropOldestBaseline();
        }
    } else if (std::erase_if(baseline_, old) != 0) {
        rebuildMinima();
    }
    const auto capacity = static_cast<std::size_t>(policy_.baselineCapacity);
    // Makes room before the push below, so baseline_ never ends up above capacity.
    while (baseline_.size() >= capacity) {
        dropOldestBaseline();
    }
    // Arrival minus send time on two unrelated clocks: only differences of
    // these offsets mean anything, so the raw value wraps freely.
    const auto offset = static_cast<std::int64_t>(now.nanoseconds() - sentAt);
    if (baseline_.empty()) {
        baselineOrdered_ = true;
    } else if (now < baseline_.back().at) {
        // Once time has run backwards, old entries may sit anywhere, so the full scan above is
        // used until baseline_ has been empty again.
        baselineOrdered_ = false;
    }
    const BaselineEntry entry{now, offset, nextSerial_++};
    baseline_.push_back(entry);
    // A later entry that is no larger replaces these, which keeps minima_ rising from front to
    // back with the smallest in front. Offsets 900 and then 930 give an excess of 30 for the
    // second.
    while (!minima_.empty() && minima_.back().offset >= offset) {
        minima_.pop_back();
    }
    minima_.push_back(entry);
    const std::int64_t smallest = minima_.front().offset;
    std::int64_t difference = 0;
    // Wrapped offsets can lie further apart than int64 can hold; such a sample gets the largest
    // possible excess.
    if (__builtin_sub_overflow(offset, smallest, &difference)) {
        return base::Duration::max();
    }
    return base::Duration::nanoseconds(static_cast<std::uint64_t>(difference));
}

// Expects sequence <= highest_, otherwise the subtraction wraps. With highest_ at 100, number 97
// is tested at bit 3. Without countAndMark the verdict is the same but no state changes.
DatagramFreshness::Verdict DatagramFreshness::judgeBehind(std::uint64_t sequence, bool countAndMark) {
    const std::uint64_t behind = highest_ - sequence;
    if (sequence == 0 || behind >= windowSize) {
        if (countAndMark) {
            ++counters_.tooOld;
        }
        return Verdict::tooOld();
    }
    const std::uint64_t bit = std::uint64_t{1} << behind;
    if ((window_ & bit) != 0) {
        if (countAndMark) {
            ++counters_.duplicates;
        }
        return Verdict::duplicate();
    }
    if (countAndMark) {
        // Makes a second copy a duplicate and keeps this number from being counted as lost later.
        window_ |= bit;
        ++counters_.reordered;
    }
    return Verdict::reordered();
}

DatagramFreshness::Verdict DatagramFreshness::admit(std::uint64_t sequence, std::uint64_t sentAt,
                                                    base::Instant now) {
    ++counters_.received;
    if (sequence <= highest_) {
        return judgeBehind(sequence, true);
    }
    const std::uint64_t distance = sequence - highest_;
    // Returns before highest_, the window or the baseline change, so one wild number cannot make
    // the following normal ones look old.
    if (distance > policy_.maxSequenceGap) {
        ++counters_.sequenceJumps;
        return Verdict::sequenceJump();
    }
    advance(distance);
    highest_ = sequence;
    const base::Duration measured = excess(sentAt, now);
    lastExcess_ = measured;
    // A late sample has already been marked as seen and entered in the baseline; an excess equal
    // to the limit is still delivered.
    if (measured > policy_.maxLatenessNanos) {
        ++counters_.late;
        return Verdict::late(measured);
    }
    ++counters_.delivered;
    return Verdict::deliver();
}

DatagramFreshness::Admission DatagramFreshness::admitWithHistory(std::uint64_t sequence, std::uint64_t sentAt,
                                                                 base::Instant now,
                                                                 std::span<const Earlier> earlier) {
    std::vector<Recovered> recovered(earlier.size());
    const auto [verdict, count] = admitWithHistory(sequence, sentAt, now, earlier, recovered);
    Admission admission;
    admission.verdict = verdict;
    for (std::size_t i = 0; i < count; ++i) {
        admission.recovered.push_back(recovered[i].position);
        admission.excessNanos.push_back(recovered[i].excessNanos);
    }
    // excessNanos thus has one entry more than recovered when the newest sample is delivered, and
    // that entry comes last.
    if (admission.verdict.isDeliver() && lastExcess_) {
        admission.excessNanos.push_back(*lastExcess_);
    }
    return admission;
}

std::pair<DatagramFreshness::Verdict, std::size_t> DatagramFreshness::admitWithHistory(
    std::uint64_t sequence, std::uint64_t sentAt, base::Instant now, std::span<const Earlier> earlier,
    std::span<Recovered> recovered) {
    // Uses the same limits as admit(), so history is ignored when the carrying sample would be
    // refused. Past this point admit() can only answer deliver or late.
    if (sequence <= highest_ || sequence - highest_ > policy_.maxSequenceGap) {
        return {admit(sequence, sentAt, now), 0};
    }
    if (recovered.size() < earlier.size()) {
        std::fputs("DatagramFreshness: no room for the recovered samples\n", stderr);
        std::abort();
    }
    // The candidates (samples between the highest and this one) are listed
    // in `recovered` first, by sequence and then position; the samples that
    // are delivered are then written over its front as they are judged.
    std::size_t candidates = 0;
    for (std::size_t position = 0; position < earlier.size(); ++position) {
        if (earlier[position].sequence > highest_ && earlier[position].sequence < sequence) {
            recovered[candidates++].position = position;
        }
    }
    std::sort(recovered.begin(), recovered.begin() + static_cast<std::ptrdiff_t>(candidates),
              [&](const Recovered& a, const Recovered& b) {
                  const std::uint64_t x = earlier[a.position].sequence;
                  const std::uint64_t y = earlier[b.position].sequence;
                  return x != y ? x < y : a.position < b.position;
              });
    std::size_t count = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
        const std::size_t position = recovered[i].position;
        const Earlier& sample = earlier[position];
        // Skips a repeated number. With highest_ 10, sequence 14 and earlier numbers 13, 11, 13,
        // 9, the order is 11, 13, 13; the second 13 is passed over, and 12 stays a gap.
        if (sample.sequence <= highest_) {
            continue;
        }
        advance(sample.sequence - highest_);
        highest_ = sample.sequence;
        const base::Duration measured = excess(sample.sentAt, now);
        if (measured > policy_.maxLatenessNanos) {
            ++counters_.recoveredLate;
        } else {
            ++counters_.recovered;
            // count never exceeds i, and position was copied out first, so this overwrites no
            // candidate still to be read.
            recovered[count++] = {position, measured};
        }
    }
    return {admit(sequence, sentAt, now), count};
}

// Leaves the baseline and lastExcess_ alone, and a jump is not added to sequenceJumps. A reordered
// number stays unmarked, so its datagram may still arrive as reordered.
DatagramFreshness::Verdict DatagramFreshness::admitReliable(std::uint64_t sequence) {
    ++counters_.reliableReceived;
    if (sequence <= highest_) {
        return judgeBehind(sequence, false);
    }
    const std::uint64_t distance = sequence - highest_;
    if (distance > policy_.maxSequenceGap) {
        return Verdict::sequenceJump();
    }
    advance(distance);
    highest_ = sequence;
    ++counters_.reliableDelivered;
    return Verdict::deliver();
}

void DatagramFreshness::settleLost() {
    counters_.lost += static_cast<std::uint64_t>(windowSize - std::popcount(window_));
    // Setting all bits keeps these gaps from being counted again, by advance() or a second call. A
    // sample that arrives for one of them afterwards is judged a duplicate.
    window_ = ~std::uint64_t{0};
}

}  // namespace morvit_link
