/*
 * Turns one picture into another pixel format, cropped and scaled on request, by whichever of two
 * routes fits. convert makes the output picture and hands it to convertInto, which checks the
 * crop, the target's buffers and the source's planes before anything is written. Pairs with row
 * functions of their own and no scaling go to convertBand, split over the workers if there are
 * some; the rest goes to scale and libswscale. convertRows enters convertBand directly for part of
 * a picture. The scaler context is kept between calls and changed by them, so calls on one
 * converter must not overlap.
 */
#include "Platform/Video/PixelConverter.h"

#include <algorithm>

#include "Platform/Video/FfmpegFormats.h"
#include "Platform/Video/FfmpegLibraries.h"
#include "Platform/Video/FfmpegShared.h"
#include "Platform/Video/RgbToYuv.h"
#include "Platform/Video/SliceWorkers.h"

namespace platform::video {

// unique_ptr calls this only for a context that is not null.
void PixelConverter::ContextDeleter::operator()(SwsContext* context) const {
    ffmpeg::api().sws_freeContext(context);
}

namespace {

// Whether the picture's planes hold its format at its size, rows padded as made.
bool holds(const Picture& picture) {
    constexpr int largestSide = 16384;
    if (picture.width < 1 || picture.height < 1 || picture.width > largestSide || picture.height > largestSide) {
        return false;
    }
    const bool chroma420 = picture.format == PixelFormat::yuv420;
    // Each chroma sample covers a 2 x 2 block, so an odd side would leave half a block without
    // one.
    if (chroma420 && (picture.width % 2 != 0 || picture.height % 2 != 0)) {
        return false;
    }
    // The row functions and libswscale write through raw pointers with no bounds of their own, so
    // each plane's stride and size are checked here first.
    for (int plane = 0; plane < picture.planeCount(); ++plane) {
        const auto index = static_cast<std::size_t>(plane);
        const bool small = chroma420 && plane > 0;
        const int rows = small ? picture.height / 2 : picture.height;
        const int rowBytes = picture.format == PixelFormat::yuv444p10 ? picture.width * 2
                             : chroma420                              ? (small ? picture.width / 2 : picture.width)
                                                                      : picture.width * 4;
        // The last row as well has room for what the library writes past its end.
        if (picture.strides[index] < rowBytes ||
            picture.planes[index].size() < static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(picture.strides[index]) +
                                               static_cast<std::size_t>(paddedRowBytes(rowBytes))) {
            return false;
        }
    }
    return true;
}

bool hasPlanes(const PictureView& picture) {
    for (int plane = 0; plane < picture.planeCount(); ++plane) {
        if (picture.planes[static_cast<std::size_t>(plane)] == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

// One thread needs no workers: the pointer stays null and convertBand then does all rows on the
// caller.
PixelConverter::PixelConverter(int threads)
    : workers_(threads > 1 ? std::make_unique<SliceWorkers>(threads) : nullptr) {}

// Defined here because the header only declares SliceWorkers, and unique_ptr needs the complete
// type to delete it.
PixelConverter::~PixelConverter() = default;

std::optional<Picture> PixelConverter::convert(const Picture& source, PixelFormat target,
                                               std::optional<PixelRect> crop, int outputWidth,
                                               int outputHeight) {
    return convert(PictureView::of(source), target, crop, outputWidth, outputHeight);
}

std::optional<Picture> PixelConverter::convert(const PictureView& source, PixelFormat target,
                                               std::optional<PixelRect> crop, int outputWidth,
                                               int outputHeight) {
    const PixelRect area = crop.value_or(PixelRect{0, 0, source.width, source.height});
    // Each side falls back on its own: a 1920 x 1080 crop with outputWidth 1280 and outputHeight 0
    // gives 1280 x 1080. The crop itself is only checked in convertInto, after this allocation.
    auto output = Picture::make(target, outputWidth > 0 ? outputWidth : area.width,
                                outputHeight > 0 ? outputHeight : area.height);
    if (!output || !convertInto(source, *output, area)) {
        return std::nullopt;
    }
    return output;
}

bool PixelConverter::convertInto(const PictureView& source, Picture& target, std::optional<PixelRect> crop) {
    const PixelRect area = crop.value_or(PixelRect{0, 0, source.width, source.height});
    if (area.x < 0 || area.y < 0 || area.width < 1 || area.height < 1 || area.x + area.width > source.width ||
        area.y + area.height > source.height) {
        return false;
    }
    // 4:2:0 sources are cropped on even positions so the chroma rows line up.
    if (source.format == PixelFormat::yuv420 && (area.x % 2 != 0 || area.y % 2 != 0)) {
        return false;
    }
    if (!holds(target)) {
        return false;
    }
    if (!hasPlanes(source)) {
        return false;
    }
    const bool scaling = target.width != area.width || target.height != area.height;
    const bool narrowing = source.format == PixelFormat::yuv444p10 && target.format == PixelFormat::yuv420;
    if (scaling && narrowing) {
        // libswscale keeps a 10-bit source's full range into 8-bit 4:2:0: scaled in
        // 4:4:4 first, then narrowed by our own rows, which convert the range.
        auto wide = Picture::make(PixelFormat::yuv444p10, target.width, target.height);
        // The second convertInto has equal sizes on both sides, so it takes the row path below and
        // goes no deeper.
        return wide && scale(source, area, *wide) && convertInto(PictureView::of(*wide), target);
    }
    if (scaling || !rgb_to_yuv::handles(source.format, target.format)) {
        return scale(source, area, target);
    }
    // The crop is made by moving the plane pointers in a copy of the view while the strides stay
    // those of the whole source. With 4 bytes a pixel and a stride of 7680, a crop at x 10, y 2
    // starts 2 * 7680 + 40 = 15400 bytes in. No source that gets here has subsampled planes, so
    // one offset rule serves every plane.
    PictureView from = source;
    const std::ptrdiff_t bytesPerPixel = narrowing ? 2 : 4;
    for (int plane = 0; plane < source.planeCount(); ++plane) {
        const auto index = static_cast<std::size_t>(plane);
        from.planes[index] +=
            static_cast<std::ptrdiff_t>(area.y) * source.strides[index] + area.x * bytesPerPixel;
    }
    from.width = area.width;
    from.height = area.height;
    convertBand(from, target, 0, target.height);
    return true;
}

bool PixelConverter::convertsRows(PixelFormat source, PixelFormat target) {
    return rgb_to_yuv::handles(source, target);
}

// Everything is checked before the first write. A 4:2:0 target has passed holds and so has an even
// height, which lets the last band end on the picture's bottom row and still be even.
bool PixelConverter::convertRows(const PictureView& source, Picture& target, int top, int bottom) {
    const bool chroma420 = target.format == PixelFormat::yuv420;
    if (!convertsRows(source.format, target.format) || !holds(target) || source.width != target.width ||
        source.height != target.height || !hasPlanes(source) || top < 0 || bottom > target.height ||
        top >= bottom || (chroma420 && (top % 2 != 0 || bottom % 2 != 0))) {
        return false;
    }
    convertBand(source, target, top, bottom);
    return true;
}

void PixelConverter::convertBand(const PictureView& from, Picture& target, int top, int bottom) {
    const PictureView to = PictureView::of(target);
    const bool narrowing = from.format == PixelFormat::yuv444p10 && target.format == PixelFormat::yuv420;
    const bool chroma420 = target.format == PixelFormat::yuv420;
    // Captures by reference, so no call of it may outlast this function.
    const auto band = [&](int index, int bands) {
        // Bands of even height for 4:2:0, so each chroma row comes from one band.
        int rows = (bottom - top + bands - 1) / bands;
        rows += chroma420 ? rows % 2 : 0;
        const int first = std::min(top + index * rows, bottom);
        const int last = std::min(first + rows, bottom);
        if (narrowing) {
            rgb_to_yuv::yuv444p10ToYuv420(from, to, first, last);
        } else if (chroma420) {
            rgb_to_yuv::toYuv420(from, to, first, last);
        } else {
            rgb_to_yuv::toYuv444p10(from, to, first, last);
        }
    };
    if (workers_) {
        workers_->run(band);
    } else {
        band(0, 1);
    }
}

// Expects an area already checked against the source and, for 4:2:0, at even positions;
// convertInto sees to both. It also serves equal sizes, for format pairs without row functions.
bool PixelConverter::scale(const PictureView& source, const PixelRect& area, Picture& output) {
    const PixelFormat target = output.format;
    const int width = output.width;
    const int height = output.height;
    const bool scaling = width != area.width || height != area.height;
    // sws_getCachedContext returns the old context if its parameters still match, and otherwise
    // frees it and makes another. Ownership therefore has to be released to it: with get() the
    // unique_ptr would free the old one a second time. At equal sizes no filtering between pixels
    // is wanted, hence SWS_POINT.
    context_.reset(ffmpeg::api().sws_getCachedContext(
        context_.release(), area.width, area.height, avPixelFormat(source.format), width, height,
        avPixelFormat(target), scaling ? SWS_BICUBIC : SWS_POINT, nullptr, nullptr, nullptr));
    if (!context_) {
        return false;
    }
    // Set on every call, since the context may be a new one; BT.709 goes in for both sides, with
    // each side's own range.
    const int* coefficients = ffmpeg::api().sws_getCoefficients(SWS_CS_ITU709);
    if (!ffmpeg::keepColourDetails(context_.get(), coefficients, fullRange(source.format) ? 1 : 0, coefficients,
                                   fullRange(target) ? 1 : 0, true)) {
        return false;
    }
    // sws_scale takes up to four planes; the entries a format doesn't use stay null with stride 0.
    const std::uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    for (int plane = 0; plane < source.planeCount(); ++plane) {
        const auto index = static_cast<std::size_t>(plane);
        // Chroma planes of 4:2:0 are half as large each way: a crop at x 6, y 4 starts at chroma
        // sample 3 of chroma row 2.
        const int shift = (plane > 0 && source.format == PixelFormat::yuv420) ? 1 : 0;
        const int bytesPerSample = source.format == PixelFormat::yuv444p10 ? 2
                                   : source.format == PixelFormat::yuv420  ? 1
                                                                           : 4;
        const auto offset = static_cast<std::size_t>(area.y >> shift) * static_cast<std::size_t>(source.strides[index]) +
                            static_cast<std::size_t>((area.x >> shift) * bytesPerSample);
        if (source.planes[index] == nullptr) {
            return false;
        }
        sourcePlanes[plane] = source.planes[index] + offset;
        sourceStrides[plane] = source.strides[index];
    }
    std::uint8_t* outputPlanes[4] = {};
    int outputStrides[4] = {};
    for (int plane = 0; plane < output.planeCount(); ++plane) {
        const auto index = static_cast<std::size_t>(plane);
        outputPlanes[plane] = output.planes[index].data();
        outputStrides[plane] = output.strides[index];
    }
    // The crop goes in as one whole slice, so its rows count from 0. The result is the number of
    // rows written, and fewer than the output's height counts as failure.
    const int rows = ffmpeg::api().sws_scale(context_.get(), sourcePlanes, sourceStrides, 0, area.height,
                                             outputPlanes, outputStrides);
    return rows == height;
}

}  // namespace platform::video
