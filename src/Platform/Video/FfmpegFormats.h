#pragma once

#include "Platform/Video/Picture.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

// The library's names for our pixel formats; private to this layer.
namespace platform::video {

inline AVPixelFormat avPixelFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::bgra:
            return AV_PIX_FMT_BGRA;
        case PixelFormat::bgrx:
            return AV_PIX_FMT_BGR0;
        case PixelFormat::yuv420:
            return AV_PIX_FMT_YUV420P;
        case PixelFormat::yuv444p10:
            return AV_PIX_FMT_YUV444P10LE;
    }
    return AV_PIX_FMT_NONE;
}

// RGB is always full range; 10-bit 4:4:4 is full range and 8-bit 4:2:0 limited.
inline bool fullRange(PixelFormat format) {
    return format != PixelFormat::yuv420;
}

}  // namespace platform::video
