#include "VadoruvEze/CaptureRateMeter.h"

namespace vadoruv_eze {

void CaptureRateMeter::record(std::uint64_t captureTime) {
    if (captureTime < since_) {
        return;
    }
    // A frame no later than the one before it spans no time: it is not a space of its own.
    if (last_ && captureTime > *last_) {
        ++spaces_;
        spanNanos_ += captureTime - *last_;
    }
    if (!last_ || captureTime > *last_) {
        last_ = captureTime;
    }
}

double CaptureRateMeter::closeWindow(double asked) {
    const double rate =
        spanNanos_ == 0 ? 0.0 : static_cast<double>(spaces_) * 1e9 / static_cast<double>(spanNanos_);
    spaces_ = 0;
    spanNanos_ = 0;
    return asked > 0 && rate > asked ? asked : rate;
}

void CaptureRateMeter::restart(std::uint64_t since) {
    since_ = since;
    last_.reset();
    spaces_ = 0;
    spanNanos_ = 0;
}

}  // namespace vadoruv_eze
