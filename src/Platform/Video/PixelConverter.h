#pragma once

#include <array>
#include <memory>
#include <optional>

#include "Platform/Video/Picture.h"

struct SwsContext;

namespace platform::video {

// Converts, crops and scales pictures with libswscale in BT.709: 8-bit 4:2:0 in
// limited range, 10-bit 4:4:4 in full range. One converter serves one thread.
class PixelConverter {
public:
    PixelConverter();
    ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // The crop (inside the source; the whole source when absent) scaled to the
    // output size (the crop's size when absent) in the target format. None when
    // the crop leaves the source, a size is unusable or the library fails.
    std::optional<Picture> convert(const Picture& source, PixelFormat target,
                                   std::optional<PixelRect> crop = std::nullopt, int outputWidth = 0,
                                   int outputHeight = 0);
    std::optional<Picture> convert(const PictureView& source, PixelFormat target,
                                   std::optional<PixelRect> crop = std::nullopt, int outputWidth = 0,
                                   int outputHeight = 0);

private:
    struct ContextDeleter {
        void operator()(SwsContext* context) const;
    };
    std::unique_ptr<SwsContext, ContextDeleter> context_;
};

}  // namespace platform::video
