/*
 * Turns FFmpeg statuses into text, opens a VAAPI device, lowers FFmpeg's logging and sets a
 * scaler's colour details. Its FFmpeg calls go through the api() table, so a library that cannot
 * be opened shows up as an ordinary failure status.
 */
#include "Platform/Video/FfmpegShared.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "Platform/Video/VideoEncoderSession.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace platform::video {

std::string statusText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg::api().av_strerror(status, text, sizeof text);
    return text;
}

namespace ffmpeg {

std::vector<std::string> renderNodes() {
    std::vector<std::string> nodes;
    // With an error_code, a /dev/dri that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0) {
            nodes.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting makes openVaapiDevice try the nodes in a fixed
    // order.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::expected<BufferPtr, int> openVaapiDevice() {
    // This stays the answer when there are no nodes; otherwise the last node's failure is
    // returned.
    int status = AVERROR(ENODEV);
    for (const std::string& node : renderNodes()) {
        AVBufferRef* device = nullptr;
        status =
            ffmpeg::api().av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
        if (status >= 0) {
            return BufferPtr(device);
        }
    }
    return std::unexpected(status);
}

void quietLibraryLogs() {
    // A local static is initialised once, even with concurrent callers, so later calls leave the
    // level alone.
    static const bool once = [] {
        ffmpeg::api().av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)once;
}

bool keepColourDetails(SwsContext* context, const int* source, int sourceRange, const int* target, int targetRange,
                       bool compareTarget) {
    int* inverseTable = nullptr;
    int* table = nullptr;
    int haveSourceRange = 0;
    int haveTargetRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    // A failed query counts as not current and leads to a set. The null tests must precede the
    // reads of the four coefficients.
    const bool current =
        api().sws_getColorspaceDetails(context, &inverseTable, &haveSourceRange, &table, &haveTargetRange,
                                       &brightness, &contrast, &saturation) >= 0 &&
        inverseTable != nullptr && std::equal(source, source + 4, inverseTable) &&
        (!compareTarget || (table != nullptr && std::equal(target, target + 4, table))) &&
        haveSourceRange == sourceRange && haveTargetRange == targetRange;
    // The set is skipped when nothing differs; 1 << 16 is 1.0 in 16.16 fixed point, neutral
    // contrast and saturation.
    return current ||
           api().sws_setColorspaceDetails(context, source, sourceRange, target, targetRange, 0, 1 << 16, 1 << 16) >= 0;
}

}  // namespace ffmpeg
}  // namespace platform::video
