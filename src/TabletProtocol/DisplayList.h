#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

// The displays a tablet may target. A list without a main display is valid.
class DisplayList {
public:
    static constexpr MessageType messageType = MessageType::displayList;
    static constexpr std::size_t maxDisplays = 16;

    // Checks in order: revision 0, more than 16 displays, a repeated displayID,
    // more than one main display.
    static WireResult<DisplayList> make(std::uint32_t revision, std::vector<DisplayDescriptor> displays);

    std::uint32_t revision() const { return revision_; }
    const std::vector<DisplayDescriptor>& displays() const { return displays_; }

    WireResult<void> encode(WireWriter& writer) const;
    static WireResult<DisplayList> decode(WireReader& reader);

    bool operator==(const DisplayList&) const = default;

private:
    DisplayList(std::uint32_t revision, std::vector<DisplayDescriptor> displays)
        : revision_(revision), displays_(std::move(displays)) {}

    std::uint32_t revision_;
    std::vector<DisplayDescriptor> displays_;
};

}  // namespace tablet_protocol
