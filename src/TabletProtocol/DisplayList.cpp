/*
 * Checks, writes and reads the list of displays together with its revision. The rules that span
 * the whole list live in make, and decode ends by calling it, so a received list obeys the same
 * rules as one built locally. Rules about a single display belong to DisplayDescriptor, which
 * decode calls for each entry. Encode and decode must keep the same field order, since both walk
 * the same fixed sequence of numbers, flags and name.
 */
#include "TabletProtocol/DisplayList.h"

#include <algorithm>

namespace tablet_protocol {
namespace {

// The two flags share one byte: a main display that is also built in travels as 3, one that is
// neither as 0.
constexpr std::uint8_t mainFlag = 1;
constexpr std::uint8_t builtInFlag = 2;

}  // namespace

WireResult<DisplayList> DisplayList::make(std::uint32_t revision, std::vector<DisplayDescriptor> displays) {
    if (revision == 0) {
        return std::unexpected(WireError::valueOutOfRange("revision"));
    }
    if (displays.size() > maxDisplays) {
        return std::unexpected(WireError::countOutOfRange("displays",
                                                          static_cast<std::int64_t>(displays.size()),
                                                          {0, static_cast<std::int64_t>(maxDisplays)}));
    }
    // Each id is compared with those before it: for 7, 4, 7 the third display searches 7, 4 and
    // finds its match. The count limit above keeps this to at most 120 comparisons for 16
    // displays.
    for (std::size_t index = 0; index < displays.size(); ++index) {
        const std::uint32_t id = displays[index].displayID();
        if (std::any_of(displays.begin(), displays.begin() + static_cast<std::ptrdiff_t>(index),
                        [id](const DisplayDescriptor& earlier) { return earlier.displayID() == id; })) {
            return std::unexpected(WireError::inconsistent("duplicate display id"));
        }
    }
    if (std::ranges::count_if(displays, &DisplayDescriptor::isMain) > 1) {
        return std::unexpected(WireError::inconsistent("more than one main display"));
    }
    return DisplayList(revision, std::move(displays));
}

WireResult<void> DisplayList::encode(WireWriter& writer) const {
    if (auto ok = writer.appendUInt32(revision_); !ok) {
        return ok;
    }
    // The cast cannot lose anything, because make caps the list at 16.
    if (auto ok = writer.appendUInt8(static_cast<std::uint8_t>(displays_.size())); !ok) {
        return ok;
    }
    for (const DisplayDescriptor& display : displays_) {
        if (auto ok = writer.appendUInt32(display.displayID()); !ok) {
            return ok;
        }
        // Signed values travel as their 32-bit two's complement pattern: an origin of -1440 goes
        // out as 4294965856, and decode casts it back to -1440. The order here must match the
        // fields array in decode.
        for (const std::int32_t value :
             {display.originX(), display.originY(), display.widthPoints(), display.heightPoints(),
              display.pixelWidth(), display.pixelHeight()}) {
            if (auto ok = writer.appendUInt32(static_cast<std::uint32_t>(value), "i32"); !ok) {
                return ok;
            }
        }
        const auto flags = static_cast<std::uint8_t>((display.isMain() ? mainFlag : 0) |
                                                     (display.isBuiltIn() ? builtInFlag : 0));
        if (auto ok = writer.appendUInt8(flags); !ok) {
            return ok;
        }
        if (auto ok = writer.appendText8(display.name()); !ok) {
            return ok;
        }
    }
    return {};
}

WireResult<DisplayList> DisplayList::decode(WireReader& reader) {
    const auto revision = reader.readUInt32("revision");
    if (!revision) {
        return std::unexpected(revision.error());
    }
    const auto count = reader.readUInt8("displayCount");
    if (!count) {
        return std::unexpected(count.error());
    }
    // Make would refuse 17 displays too, but testing here does so before memory is reserved and
    // entries are read.
    if (*count > maxDisplays) {
        return std::unexpected(
            WireError::countOutOfRange("displays", *count, {0, static_cast<std::int64_t>(maxDisplays)}));
    }
    std::vector<DisplayDescriptor> displays;
    displays.reserve(*count);
    for (std::uint8_t index = 0; index < *count; ++index) {
        const auto displayID = reader.readUInt32("displayID");
        if (!displayID) {
            return std::unexpected(displayID.error());
        }
        // Values and field names share an index, so a failed read reports the field it stopped at.
        // The designated initialisers below pick the values by the same positions.
        std::int32_t values[6] = {};
        const char* const fields[6] = {"originX",      "originY",    "widthPoints",
                                       "heightPoints", "pixelWidth", "pixelHeight"};
        for (std::size_t field = 0; field < 6; ++field) {
            const auto word = reader.readUInt32(fields[field]);
            if (!word) {
                return std::unexpected(word.error());
            }
            values[field] = static_cast<std::int32_t>(*word);
        }
        const auto flags = reader.readUInt8("displayFlags");
        if (!flags) {
            return std::unexpected(flags.error());
        }
        // The highest valid byte is 3. A byte of 4 or more has a bit without a meaning here and is
        // refused instead of being dropped unnoticed.
        if (*flags > (mainFlag | builtInFlag)) {
            return std::unexpected(WireError::unknownEnumValue("displayFlags", *flags));
        }
        const auto name = reader.readText8(DisplayDescriptor::nameRule());
        if (!name) {
            return std::unexpected(name.error());
        }
        // The name was checked under the same rule, so make reports the size and origin rules next.
        auto display = DisplayDescriptor::make({.displayID = *displayID,
                                                .originX = values[0],
                                                .originY = values[1],
                                                .widthPoints = values[2],
                                                .heightPoints = values[3],
                                                .pixelWidth = values[4],
                                                .pixelHeight = values[5],
                                                .isMain = (*flags & mainFlag) != 0,
                                                .isBuiltIn = (*flags & builtInFlag) != 0,
                                                .name = name->text()});
        // The first display that breaks a rule ends the decoding, and no partial list is returned.
        if (!display) {
            return std::unexpected(display.error());
        }
        displays.push_back(std::move(*display));
    }
    // Revision 0, repeated ids and a second main display are found only here, after all entries
    // were read. A list with revision 0 and a cut-off entry therefore reports the read error.
    return make(*revision, std::move(displays));
}

}  // namespace tablet_protocol
