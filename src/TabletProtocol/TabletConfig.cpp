/*
 * Builds, writes and reads the tablet configuration record. The make functions guard private
 * constructors, so decode goes through the same checks as local callers. encode and decode are
 * mirror images: they walk the fields in one fixed order with the same widths, and nothing on the
 * wire names a field. A change to the order or width in one must be made in the other. Both stop
 * at the first error and return it.
 */
#include "TabletProtocol/TabletConfig.h"

namespace tablet_protocol {
namespace {

// The conversion is modulo 2^32, so the two's complement bits survive: -1 becomes 0xFFFFFFFF, and
// the cast in decode turns it back into -1.
std::uint32_t bitsOf(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

WireResult<RelativeGain> RelativeGain::make(std::uint16_t raw) {
    // The bounds are multiples of 1/256: raw 64 is a gain of 0.25, 256 is 1.0 and 2048 is 8.0.
    // Out-of-range values are refused, not clamped.
    if (!rawRange.contains(raw)) {
        return std::unexpected(WireError::valueOutOfRange("relativeGain"));
    }
    return RelativeGain(raw);
}

WireResult<TabletConfig> TabletConfig::make(std::uint32_t revision, std::uint32_t displayID, PixelRect region,
                                            SurfaceSize surface, AspectPolicy aspect, QuarterTurn rotation,
                                            PointerMode pointerMode, RelativeGain relativeGain,
                                            PressureCurve pressureCurve) {
    // A display ID of 0 passes here, and the region is not compared with the surface.
    if (revision == 0) {
        return std::unexpected(WireError::valueOutOfRange("revision"));
    }
    return TabletConfig(revision, displayID, region, surface, aspect, rotation, pointerMode, relativeGain,
                        pressureCurve);
}

// The groups add up to 6 * 4 + 2 * 2 + 3 * 1 + 5 * 2 = 41 bytes. A failed append returns at once
// and does not take back the fields appended before it.
WireResult<void> TabletConfig::encode(WireWriter& writer) const {
    const std::uint32_t words[] = {revision_,
                                   displayID_,
                                   bitsOf(region_.x()),
                                   bitsOf(region_.y()),
                                   bitsOf(region_.width()),
                                   bitsOf(region_.height())};
    for (std::size_t index = 0; index < std::size(words); ++index) {
        // The first two words are unsigned fields and the other four signed ones; the label keeps
        // that difference, which the converted words no longer show.
        if (auto ok = writer.appendUInt32(words[index], index < 2 ? "u32" : "i32"); !ok) {
            return ok;
        }
    }
    for (const std::uint16_t side : {surface_.width(), surface_.height()}) {
        if (auto ok = writer.appendUInt16(side); !ok) {
            return ok;
        }
    }
    for (const std::uint8_t raw :
         {std::to_underlying(aspect_), std::to_underlying(rotation_), std::to_underlying(pointerMode_)}) {
        if (auto ok = writer.appendUInt8(raw); !ok) {
            return ok;
        }
    }
    for (const std::uint16_t raw :
         {relativeGain_.raw(), pressureCurve_.threshold().raw, pressureCurve_.fullAt().raw,
          pressureCurve_.controlX().raw, pressureCurve_.controlY().raw}) {
        if (auto ok = writer.appendUInt16(raw); !ok) {
            return ok;
        }
    }
    return {};
}

// Reads 41 bytes on success and does not check whether more follow. The field names passed to the
// reader and the checks say which field an error belongs to.
WireResult<TabletConfig> TabletConfig::decode(WireReader& reader) {
    const auto revision = reader.readUInt32("revision");
    if (!revision) {
        return std::unexpected(revision.error());
    }
    const auto displayID = reader.readUInt32("displayID");
    if (!displayID) {
        return std::unexpected(displayID.error());
    }
    std::int32_t rect[4] = {};
    const char* const rectFields[4] = {"region.x", "region.y", "region.width", "region.height"};
    for (std::size_t index = 0; index < 4; ++index) {
        const auto word = reader.readUInt32(rectFields[index]);
        if (!word) {
            return std::unexpected(word.error());
        }
        rect[index] = static_cast<std::int32_t>(*word);
    }
    // The rectangle is judged as a whole, so all four words are read before a bad one is refused.
    // The arguments share one type, so the compiler would not catch a swap.
    const auto region = PixelRect::make(rect[0], rect[1], rect[2], rect[3]);
    if (!region) {
        return std::unexpected(region.error());
    }

    const auto surfaceWidth = reader.readUInt16("surface.width");
    if (!surfaceWidth) {
        return std::unexpected(surfaceWidth.error());
    }
    const auto surfaceHeight = reader.readUInt16("surface.height");
    if (!surfaceHeight) {
        return std::unexpected(surfaceHeight.error());
    }
    const auto surface = SurfaceSize::make(*surfaceWidth, *surfaceHeight);
    if (!surface) {
        return std::unexpected(surface.error());
    }

    const auto aspectRaw = reader.readUInt8("aspect");
    if (!aspectRaw) {
        return std::unexpected(aspectRaw.error());
    }
    // The raw byte has to pass this check before it is used as an enum value; the two bytes after
    // it are handled the same way.
    const auto aspect = EnumRawCheck::check<AspectPolicy>(*aspectRaw, "aspect");
    if (!aspect) {
        return std::unexpected(aspect.error());
    }
    const auto rotationRaw = reader.readUInt8("rotation");
    if (!rotationRaw) {
        return std::unexpected(rotationRaw.error());
    }
    const auto rotation = EnumRawCheck::check<QuarterTurn>(*rotationRaw, "rotation");
    if (!rotation) {
        return std::unexpected(rotation.error());
    }
    const auto pointerModeRaw = reader.readUInt8("pointerMode");
    if (!pointerModeRaw) {
        return std::unexpected(pointerModeRaw.error());
    }
    const auto pointerMode = EnumRawCheck::check<PointerMode>(*pointerModeRaw, "pointerMode");
    if (!pointerMode) {
        return std::unexpected(pointerMode.error());
    }

    const auto gainRaw = reader.readUInt16("relativeGain");
    if (!gainRaw) {
        return std::unexpected(gainRaw.error());
    }
    const auto gain = RelativeGain::make(*gainRaw);
    if (!gain) {
        return std::unexpected(gain.error());
    }

    UnitValue16 pressure[4] = {};
    const char* const pressureFields[4] = {"pressure.threshold", "pressure.fullAt", "pressure.controlX",
                                           "pressure.controlY"};
    // The array order has to match both the order in encode and the parameters of
    // PressureCurve::make.
    for (std::size_t index = 0; index < 4; ++index) {
        const auto raw = reader.readUInt16(pressureFields[index]);
        if (!raw) {
            return std::unexpected(raw.error());
        }
        pressure[index] = UnitValue16{*raw};
    }
    const auto curve = PressureCurve::make(pressure[0], pressure[1], pressure[2], pressure[3]);
    if (!curve) {
        return std::unexpected(curve.error());
    }
    // Since revision 0 is refused here, a record with revision 0 and a bad region reports the
    // region error.
    return make(*revision, *displayID, *region, *surface, *aspect, *rotation, *pointerMode, *gain, *curve);
}

}  // namespace tablet_protocol
