#pragma once

#include "Platform/Video/Picture.h"

// BGRX (or BGRA, alpha ignored) into the encoder's formats in BT.709 without
// scaling, a band of rows at a time so that bands can run on several threads:
// 8-bit 4:2:0 in limited range (chroma the mean of each 2 x 2 block) and 10-bit
// 4:4:4 in full range. Fixed-point arithmetic, exact to the rounded value.
// Also 10-bit 4:4:4 into 8-bit 4:2:0, full range into limited, for an encoder
// that takes 4:2:0 where 4:4:4 was made.
namespace platform::video::rgb_to_yuv {

// Whether the pair is one these functions convert.
bool handles(PixelFormat source, PixelFormat target);

// Target rows [top, bottom) from the same rows of `source`, which is at least as
// large as `target`. For 4:2:0, top and bottom are even.
// Where the processor has wide vectors (AVX2), most of each row goes through
// them; the portable loops do the rest, to the same bytes.
void toYuv420(const PictureView& source, const PictureView& target, int top, int bottom);
void toYuv444p10(const PictureView& source, const PictureView& target, int top, int bottom);
void yuv444p10ToYuv420(const PictureView& source, const PictureView& target, int top, int bottom);

}  // namespace platform::video::rgb_to_yuv
