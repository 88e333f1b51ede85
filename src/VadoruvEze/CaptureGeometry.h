#pragma once

#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/SourceList.h"
#include "Platform/Video/Picture.h"

namespace vadoruv_eze {

using display_core::CaptureScale;
using display_core::DisplayCrop;
using display_core::PixelSize;
using display_core::SourceFrame;
using platform::video::PixelRect;

// Where a capture reads and what size it delivers, from the shared frame (root
// pixels; one point is one pixel on X11), the crop, the scale rule and the limit.
struct CaptureGeometry {
    PixelSize sourceSize;   // the cropped region before scaling
    PixelSize outputSize;   // after the scale rule and the limit
    std::optional<SourceFrame> captureArea;  // the cropped region on the screen; none for an empty frame

    static CaptureGeometry make(const SourceFrame& frame, const DisplayCrop& crop, CaptureScale scale,
                                std::optional<PixelSize> limit);

    // The pixels to read for the crop of `frame`, kept on the screen; empty when nothing is on it.
    static PixelRect grabRect(const SourceFrame& frame, const DisplayCrop& crop, const PixelRect& screen);

    // Changed screen areas as areas of the output picture (grab scaled to output), clipped and
    // rounded outwards; areas outside the grab are left out.
    static std::vector<PixelRect> dirtyInOutput(std::span<const PixelRect> damage, const PixelRect& grab,
                                                const PixelSize& output);
};

}  // namespace vadoruv_eze
