#include "Platform/Video/PixelConverter.h"

#include <algorithm>

#include "Platform/Video/FfmpegFormats.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::video {

void PixelConverter::ContextDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

PixelConverter::PixelConverter() = default;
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
    if (area.x < 0 || area.y < 0 || area.width < 1 || area.height < 1 || area.x + area.width > source.width ||
        area.y + area.height > source.height) {
        return std::nullopt;
    }
    // 4:2:0 sources are cropped on even positions so the chroma rows line up.
    if (source.format == PixelFormat::yuv420 && (area.x % 2 != 0 || area.y % 2 != 0)) {
        return std::nullopt;
    }
    const int width = outputWidth > 0 ? outputWidth : area.width;
    const int height = outputHeight > 0 ? outputHeight : area.height;
    auto output = Picture::make(target, width, height);
    if (!output) {
        return std::nullopt;
    }
    const bool scaling = width != area.width || height != area.height;
    context_.reset(sws_getCachedContext(context_.release(), area.width, area.height, avPixelFormat(source.format),
                                        width, height, avPixelFormat(target),
                                        scaling ? SWS_BICUBIC : SWS_POINT, nullptr, nullptr, nullptr));
    if (!context_) {
        return std::nullopt;
    }
    // Setting the details rebuilds the context's tables: only when the context lacks them.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    int* inverseTable = nullptr;
    int* table = nullptr;
    int sourceRange = 0;
    int targetRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    const bool current = sws_getColorspaceDetails(context_.get(), &inverseTable, &sourceRange, &table, &targetRange,
                                                  &brightness, &contrast, &saturation) >= 0 &&
                         table != nullptr && inverseTable != nullptr &&
                         std::equal(coefficients, coefficients + 4, table) &&
                         std::equal(coefficients, coefficients + 4, inverseTable) &&
                         sourceRange == (fullRange(source.format) ? 1 : 0) && targetRange == (fullRange(target) ? 1 : 0);
    if (!current && sws_setColorspaceDetails(context_.get(), coefficients, fullRange(source.format) ? 1 : 0,
                                             coefficients, fullRange(target) ? 1 : 0, 0, 1 << 16, 1 << 16) < 0) {
        return std::nullopt;
    }
    const std::uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    for (int plane = 0; plane < source.planeCount(); ++plane) {
        const auto index = static_cast<std::size_t>(plane);
        const int shift = (plane > 0 && source.format == PixelFormat::yuv420) ? 1 : 0;
        const int bytesPerSample = source.format == PixelFormat::yuv444p10 ? 2
                                   : source.format == PixelFormat::yuv420  ? 1
                                                                           : 4;
        const auto offset = static_cast<std::size_t>(area.y >> shift) * static_cast<std::size_t>(source.strides[index]) +
                            static_cast<std::size_t>((area.x >> shift) * bytesPerSample);
        if (source.planes[index] == nullptr) {
            return std::nullopt;
        }
        sourcePlanes[plane] = source.planes[index] + offset;
        sourceStrides[plane] = source.strides[index];
    }
    std::uint8_t* outputPlanes[4] = {};
    int outputStrides[4] = {};
    for (int plane = 0; plane < output->planeCount(); ++plane) {
        const auto index = static_cast<std::size_t>(plane);
        outputPlanes[plane] = output->planes[index].data();
        outputStrides[plane] = output->strides[index];
    }
    const int rows = sws_scale(context_.get(), sourcePlanes, sourceStrides, 0, area.height, outputPlanes,
                               outputStrides);
    if (rows != height) {
        return std::nullopt;
    }
    return output;
}

}  // namespace platform::video
