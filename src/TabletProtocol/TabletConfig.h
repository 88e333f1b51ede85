#pragma once

#include <array>
#include <cstdint>

#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/PressureCurve.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

enum class PointerMode : std::uint8_t { absolute = 0, relative = 1 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::PointerMode> {
    static constexpr std::array all{tablet_protocol::PointerMode::absolute,
                                    tablet_protocol::PointerMode::relative};
};

namespace tablet_protocol {

// The gain of relative pointer mode in 8.8 fixed point, 0.25...8.0.
class RelativeGain {
public:
    static constexpr ClosedRange rawRange{64, 2048};
    static const RelativeGain unity;

    // A raw value outside 64...2048 is valueOutOfRange("relativeGain").
    static WireResult<RelativeGain> make(std::uint16_t raw);

    std::uint16_t raw() const { return raw_; }
    double multiplier() const { return raw_ / 256.0; }

    bool operator==(const RelativeGain&) const = default;

private:
    constexpr explicit RelativeGain(std::uint16_t raw) : raw_(raw) {}

    std::uint16_t raw_;
};

inline constexpr RelativeGain RelativeGain::unity{256};

// Which display and region the tablet drives, and how its surface is fitted,
// turned, pointed and pressed. Always 41 bytes on the wire.
class TabletConfig {
public:
    static constexpr MessageType messageType = MessageType::tabletConfig;

    // Refuses only revision 0 (valueOutOfRange "revision"); the parts are valid by their types.
    static WireResult<TabletConfig> make(std::uint32_t revision, std::uint32_t displayID, PixelRect region,
                                         SurfaceSize surface, AspectPolicy aspect, QuarterTurn rotation,
                                         PointerMode pointerMode, RelativeGain relativeGain,
                                         PressureCurve pressureCurve);

    std::uint32_t revision() const { return revision_; }
    std::uint32_t displayID() const { return displayID_; }
    const PixelRect& region() const { return region_; }
    const SurfaceSize& surface() const { return surface_; }
    AspectPolicy aspect() const { return aspect_; }
    QuarterTurn rotation() const { return rotation_; }
    PointerMode pointerMode() const { return pointerMode_; }
    RelativeGain relativeGain() const { return relativeGain_; }
    const PressureCurve& pressureCurve() const { return pressureCurve_; }

    WireResult<void> encode(WireWriter& writer) const;
    // Checks each group as soon as it is read; the revision rule runs last.
    static WireResult<TabletConfig> decode(WireReader& reader);

    bool operator==(const TabletConfig&) const = default;

private:
    TabletConfig(std::uint32_t revision, std::uint32_t displayID, PixelRect region, SurfaceSize surface,
                 AspectPolicy aspect, QuarterTurn rotation, PointerMode pointerMode,
                 RelativeGain relativeGain, PressureCurve pressureCurve)
        : revision_(revision),
          displayID_(displayID),
          region_(region),
          surface_(surface),
          aspect_(aspect),
          rotation_(rotation),
          pointerMode_(pointerMode),
          relativeGain_(relativeGain),
          pressureCurve_(pressureCurve) {}

    std::uint32_t revision_;
    std::uint32_t displayID_;
    PixelRect region_;
    SurfaceSize surface_;
    AspectPolicy aspect_;
    QuarterTurn rotation_;
    PointerMode pointerMode_;
    RelativeGain relativeGain_;
    PressureCurve pressureCurve_;
};

}  // namespace tablet_protocol
