/*
 * Queues outgoing bytes and hands them over one item per call to next, until that returns nothing.
 * Each item taken uses a place in the pen or the control budget, and the caller gives it back with
 * penCompleted or controlCompleted; control places do not expire, so a missed completion keeps one
 * occupied. The control and bulk queues are vectors read through a head index, which prepareAppend
 * and take maintain.
 */
#include "MorvitLink/LaneScheduler.h"

#include <algorithm>

#include "Base/CaseText.h"

namespace morvit_link {

const LaneScheduler::Bytes& LaneScheduler::Item::bytes() const {
    return std::visit([](const auto& item) -> const Bytes& { return item.bytes; }, value_);
}

std::string LaneScheduler::Item::describe() const {
    return base::CaseText(isPen() ? "pen" : "control").field("bytes", bytes().size()).str();
}

LaneScheduler::LaneScheduler(int controlCapacity, int controlInFlightLimit, int bulkByteCapacity,
                             int penInFlightLimit)
    : controlCapacity_(std::clamp(controlCapacity, 1, 1024)),
      controlInFlightLimit_(std::clamp(controlInFlightLimit, 1, 64)),
      bulkByteCapacity_(std::clamp(bulkByteCapacity, 0, 1'048'576)),
      penInFlightLimit_(std::clamp(penInFlightLimit, 1, 64)) {}

void LaneScheduler::offerPen(Bytes bytes) {
    if (pen_) {
        ++penSuperseded_;
    }
    pen_ = std::move(bytes);
    // Held is counted once per pen, so the replacement starts uncounted.
    pendingPenHeld_ = false;
}

void LaneScheduler::enqueueTransition(Bytes bytes) {
    if (transitions_.size() >= transitionCapacity) {
        transitions_.pop_front();
        ++transitionsDropped_;
    }
    transitions_.push_back(std::move(bytes));
}

void LaneScheduler::prepareAppend(std::vector<Bytes>& storage, std::size_t& head) {
    if (head >= 1 && head == storage.size()) {
        storage.clear();
        head = 0;
    }
}

LaneScheduler::Bytes LaneScheduler::take(std::vector<Bytes>& storage, std::size_t& head) {
    const std::size_t before = head;
    Bytes bytes = std::move(storage[head]);
    ++head;
    // Drops the taken entries once at least 65 are taken and they outnumber those left, so a
    // compaction moves fewer entries than it frees. With 130 stored, the 65th take leaves 65 and
    // waits; the 66th leaves 64 and compacts.
    if (before >= 64 && storage.size() < 2 * head) {
        storage.erase(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    return bytes;
}

bool LaneScheduler::enqueueControl(Bytes bytes) {
    if (queuedControlCount() >= static_cast<std::size_t>(controlCapacity_)) {
        return false;
    }
    prepareAppend(control_, controlHead_);
    control_.push_back(std::move(bytes));
    return true;
}

bool LaneScheduler::enqueueBulk(const std::vector<Bytes>& records) {
    std::uint64_t total = 0;
    for (const Bytes& record : records) {
        total += record.size();
    }
    // Summed in 64 bits, so a large batch cannot overflow past the check; once it passes, total is
    // at most 1,048,576 and fits the int below.
    if (static_cast<std::uint64_t>(queuedBulkBytes_) + total >
        static_cast<std::uint64_t>(bulkByteCapacity_)) {
        return false;
    }
    prepareAppend(bulk_, bulkHead_);
    for (const Bytes& record : records) {
        if (!record.empty()) {
            bulk_.push_back(record);
        }
    }
    queuedBulkBytes_ += static_cast<int>(total);
    return true;
}

void LaneScheduler::clearBulk() {
    bulk_.clear();
    bulkHead_ = 0;
    queuedBulkBytes_ = 0;
}

std::optional<LaneScheduler::Item> LaneScheduler::next(base::Instant now) {
    if (pen_) {
        // Expiry runs only while a pen waits, so penInFlightCount may still include older entries.
        // A pen sent at 100 ms gives up its place at 150 ms.
        std::erase_if(penInFlight_,
                      [&](base::Instant t) { return now > t && now - t >= penInFlightLifetimeNanos; });
        if (penInFlight_.size() < static_cast<std::size_t>(penInFlightLimit_)) {
            penInFlight_.push_back(now);
            Bytes bytes = std::move(*pen_);
            pen_.reset();
            pendingPenHeld_ = false;
            return Item::pen(std::move(bytes));
        }
        // A held pen falls through to the control lanes, so a full pen budget does not stop them.
        if (!pendingPenHeld_) {
            pendingPenHeld_ = true;
            ++penHeld_;
        }
    }
    if (controlInFlight_ >= controlInFlightLimit_) {
        return std::nullopt;
    }
    if (!transitions_.empty()) {
        Bytes bytes = std::move(transitions_.front());
        transitions_.pop_front();
        ++controlInFlight_;
        return Item::control(std::move(bytes));
    }
    if (queuedControlCount() > 0) {
        ++controlInFlight_;
        return Item::control(take(control_, controlHead_));
    }
    if (queuedBulkCount() > 0) {
        Bytes bytes = take(bulk_, bulkHead_);
        queuedBulkBytes_ -= static_cast<int>(bytes.size());
        ++controlInFlight_;
        return Item::control(std::move(bytes));
    }
    return std::nullopt;
}

void LaneScheduler::penCompleted() {
    if (!penInFlight_.empty()) {
        penInFlight_.pop_front();
    }
}

void LaneScheduler::controlCompleted() {
    controlInFlight_ = std::max(controlInFlight_ - 1, 0);
}

}  // namespace morvit_link
