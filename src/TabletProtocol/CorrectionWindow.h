#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/InputRecords.h"

namespace tablet_protocol {

// Remembers the recent measured samples whose properties the sender said it
// would still correct, and judges each later property update against them.
class CorrectionWindow {
public:
    static constexpr std::size_t defaultCapacity = 64;
    static constexpr std::size_t maxCapacity = 1024;

    struct Entry {
        std::uint64_t sequence = 0;
        std::optional<std::uint64_t> strokeID;
        // Never empty while stored.
        EstimatedProperties expecting;

        bool operator==(const Entry&) const = default;
    };

    enum class Outcome : std::uint8_t { apply, outsideWindow, notExpected };

    // The capacity is clamped to 1...1024.
    explicit CorrectionWindow(std::int64_t capacity = defaultCapacity);

    // Remembers a measured sample that expects updates; drops the oldest beyond capacity.
    void record(const WirePenSample& sample);
    // apply takes the updated properties off the sample's entry (removing it once
    // nothing is left to expect); the other outcomes change nothing.
    Outcome apply(const PenPropertyUpdate& update);

    std::size_t capacity() const { return capacity_; }
    // Oldest first.
    const std::deque<Entry>& entries() const { return entries_; }

private:
    std::size_t capacity_;
    std::deque<Entry> entries_;
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::CorrectionWindow::Outcome> {
    static constexpr std::array all{tablet_protocol::CorrectionWindow::Outcome::apply,
                                    tablet_protocol::CorrectionWindow::Outcome::outsideWindow,
                                    tablet_protocol::CorrectionWindow::Outcome::notExpected};
};

namespace tablet_protocol {}  // namespace tablet_protocol
