#pragma once

#include <array>
#include <memory>
#include <optional>

#include "Platform/Video/Picture.h"

struct SwsContext;

namespace platform::video {

class SliceWorkers;

// Converts, crops and scales pictures in BT.709: 8-bit 4:2:0 in limited range,
// 10-bit 4:4:4 in full range; every path converts the range its target has.
// BGRX/BGRA into those two, and 10-bit 4:4:4 into 4:2:0, without scaling go by
// our own fixed-point conversion in bands of rows, one band a thread; everything
// else by libswscale (10-bit 4:4:4 into 4:2:0 scaled: by libswscale in 4:4:4, then
// our rows). One converter serves one caller at a time.
class PixelConverter {
public:
    // `threads` for the banded conversion, the caller's included.
    explicit PixelConverter(int threads = 1);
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
    // The same into `target`, whose format and size say what is made (its planes
    // are overwritten; nothing is allocated). False where convert gives none.
    bool convertInto(const PictureView& source, Picture& target, std::optional<PixelRect> crop = std::nullopt);

    // Whether convertRows takes a source of this format into a target of that one.
    static bool convertsRows(PixelFormat source, PixelFormat target);
    // Rows [top, bottom) of `target` from the same rows of `source`, which has the
    // target's size: for a picture that arrives a band at a time, each band
    // converted as it comes. Rows of 4:2:0 start and end on even rows. False, with
    // nothing written, where the formats are not a pair of our own rows, the sizes
    // differ or the rows leave the picture.
    bool convertRows(const PictureView& source, Picture& target, int top, int bottom);

private:
    void convertBand(const PictureView& from, Picture& target, int top, int bottom);
    bool scale(const PictureView& source, const PixelRect& area, Picture& target);

    std::unique_ptr<SliceWorkers> workers_;
    struct ContextDeleter {
        void operator()(SwsContext* context) const;
    };
    std::unique_ptr<SwsContext, ContextDeleter> context_;
};

}  // namespace platform::video
