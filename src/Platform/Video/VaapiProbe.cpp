/*
 * Finds out whether a VAAPI driver can encode H.264 and HEVC from the profiles and entry points it
 * lists. Render nodes are tried in turn, each opened, wrapped as a display, initialised and
 * queried. The first driver that answers ends the search, even if it encodes nothing. The cached
 * form keeps that answer for the life of the process.
 */
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Files/UniqueFd.h"
#include "Platform/Video/FfmpegShared.h"
#include "Platform/Video/VideoEncoderSession.h"

#include <va/va.h>
#include <va/va_drm.h>

namespace platform::video {

namespace {

// vaTerminate also frees a display whose vaInitialize failed, so the early returns need no cleanup
// of their own.
struct DisplayDeleter {
    void operator()(void* display) const { vaTerminate(display); }
};
using DisplayPtr = std::unique_ptr<void, DisplayDeleter>;

void ignoreMessage(void*, const char*) {}

// A listed profile is not enough, since drivers list the same one for decoding; it counts only
// with a slice encoding entry point, normal or low-power.
bool encodes(VADisplay display, const std::vector<VAProfile>& profiles, VAProfile profile) {
    if (std::find(profiles.begin(), profiles.end(), profile) == profiles.end()) {
        return false;
    }
    // The query writes into this buffer, so it is sized to the driver's maximum first and cut to
    // the real count afterwards.
    std::vector<VAEntrypoint> entrypoints(
        static_cast<std::size_t>(std::max(vaMaxNumEntrypoints(display), 1)));
    int count = 0;
    if (vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) {
        return false;
    }
    entrypoints.resize(static_cast<std::size_t>(std::max(count, 0)));
    return std::any_of(entrypoints.begin(), entrypoints.end(), [](VAEntrypoint entry) {
        return entry == VAEntrypointEncSlice || entry == VAEntrypointEncSliceLP;
    });
}

VaapiEncodeSupport probeNode(const std::string& node) {
    VaapiEncodeSupport answer;
    answer.node = node;
    // Declared before the display so that it is closed after it: vaTerminate still needs the
    // descriptor.
    const files::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        answer.status = VaapiEncodeSupport::Status::noDevice;
        answer.reason = node + " does not open";
        return answer;
    }
    DisplayPtr display(vaGetDisplayDRM(fd.get()));
    if (!display) {
        answer.status = VaapiEncodeSupport::Status::failed;
        answer.reason = node + " gives no VA display";
        return answer;
    }
    // Set before vaInitialize, which loads the driver and would otherwise print its messages.
    vaSetErrorCallback(display.get(), &ignoreMessage, nullptr);
    vaSetInfoCallback(display.get(), &ignoreMessage, nullptr);
    int major = 0;
    int minor = 0;
    if (const VAStatus status = vaInitialize(display.get(), &major, &minor); status != VA_STATUS_SUCCESS) {
        answer.status = VaapiEncodeSupport::Status::failed;
        answer.reason = node + ": " + vaErrorStr(status);
        return answer;
    }
    std::vector<VAProfile> profiles(static_cast<std::size_t>(std::max(vaMaxNumProfiles(display.get()), 1)));
    int count = 0;
    if (const VAStatus status = vaQueryConfigProfiles(display.get(), profiles.data(), &count);
        status != VA_STATUS_SUCCESS) {
        answer.status = VaapiEncodeSupport::Status::failed;
        answer.reason = node + ": " + vaErrorStr(status);
        return answer;
    }
    profiles.resize(static_cast<std::size_t>(std::max(count, 0)));
    answer.status = VaapiEncodeSupport::Status::answered;
    answer.h264 = encodes(display.get(), profiles, VAProfileH264High) ||
                  encodes(display.get(), profiles, VAProfileH264Main) ||
                  encodes(display.get(), profiles, VAProfileH264ConstrainedBaseline);
    answer.hevc = encodes(display.get(), profiles, VAProfileHEVCMain);
    // A driver that lists 4:4:4 without HEVC Main is reported as having neither.
    answer.hevc444 = answer.hevc && encodes(display.get(), profiles, VAProfileHEVCMain444_10);
    return answer;
}

}  // namespace

VaapiEncodeSupport probeVaapiEncoding() {
    const auto nodes = ffmpeg::renderNodes();
    if (nodes.empty()) {
        return {VaapiEncodeSupport::Status::noDevice, {}, false, false, false, "no render node in /dev/dri"};
    }
    VaapiEncodeSupport last;
    for (const std::string& node : nodes) {
        // When no node answers, the last one's result stands: failed on the first and noDevice on
        // the second gives noDevice.
        last = probeNode(node);
        if (last.status == VaapiEncodeSupport::Status::answered) {
            return last;
        }
    }
    return last;
}

// Never destroyed: an encoder's queue may read it while the process ends.
const VaapiEncodeSupport& vaapiEncodeSupport() {
    static const VaapiEncodeSupport* const support = new VaapiEncodeSupport(probeVaapiEncoding());
    return *support;
}

}  // namespace platform::video
