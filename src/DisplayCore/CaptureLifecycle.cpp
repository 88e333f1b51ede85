/*
 * Decides when a capture must start or stop, and edits a crop rectangle by dragging.
 * CaptureLifecycle performs nothing itself: it returns an effect, and the caller reports the
 * outcome through didStart or didStop with that effect's token. CropEdit holds the rectangle as
 * fractions of the picture; handle finds what a point grabs, drag moves it, and crop converts the
 * result back.
 */
#include "DisplayCore/CaptureLifecycle.h"

#include <algorithm>
#include <cmath>

#include "DisplayCore/DisplayArithmetic.h"
#include "DisplayCore/DisplaySource.h"

namespace display_core {

// Each start gets a fresh token, so a late report about an earlier capture no longer matches the
// state and is ignored. Wrapping around would break that, hence the check.
CaptureLifecycle::Effect CaptureLifecycle::beginStart() {
    if (nextToken_ == UINT64_MAX) {
        arithmetic::fault("capture token");
    }
    ++nextToken_;
    state_ = Starting{nextToken_};
    return Effect::start(nextToken_);
}

// While starting or stopping, only the wish is recorded and no effect is returned; didStart or
// didStop settles it later from the want passed to them.
std::optional<CaptureLifecycle::Effect> CaptureLifecycle::setWant(bool want) {
    want_ = want;
    if (const auto* running = std::get_if<Running>(&state_); running && !want) {
        const std::uint64_t token = running->token;
        state_ = Stopping{token};
        return Effect::stop(token);
    }
    if (std::holds_alternative<Idle>(state_) && want) {
        return beginStart();
    }
    return std::nullopt;
}

std::optional<CaptureLifecycle::Effect> CaptureLifecycle::didStart(std::uint64_t token, bool succeeded,
                                                                   bool want) {
    if (state_ != State{Starting{token}}) {
        return std::nullopt;
    }
    // A failed start also clears the wish, so there is no automatic retry; the next setWant(true)
    // tries again.
    if (!succeeded) {
        state_ = Idle{};
        want_ = false;
        return std::nullopt;
    }
    state_ = Running{token};
    want_ = want;
    if (!want) {
        state_ = Stopping{token};
        return Effect::stop(token);
    }
    return std::nullopt;
}

// Running is accepted as well as Stopping, which covers a capture that ends without being asked
// to. If still wanted, it restarts under a new token.
std::optional<CaptureLifecycle::Effect> CaptureLifecycle::didStop(std::uint64_t token, bool want) {
    if (state_ != State{Running{token}} && state_ != State{Stopping{token}}) {
        return std::nullopt;
    }
    state_ = Idle{};
    want_ = want;
    if (want) {
        return beginStart();
    }
    return std::nullopt;
}

// The added millionth keeps the side at about 3277.07 units, so floating-point error doesn't push
// it below 3277.
double CropEdit::smallestSide() {
    static const double side = 3277.0 / 65535.0 + 0.000001;
    return side;
}

CropEdit::CropEdit(const DisplayCrop& crop)
    : x_(crop.x() / 65535.0),
      y_(crop.y() / 65535.0),
      width_(crop.width() / 65535.0),
      height_(crop.height() / 65535.0) {}

DisplayCrop CropEdit::crop() const {
    return DisplayCrop::fromFractions(x_, y_, width_, height_).value_or(DisplayCrop::full());
}

void CropEdit::reset() {
    *this = CropEdit();
}

std::optional<CropEdit::Handle> CropEdit::handle(double px, double py, double toleranceX,
                                                 double toleranceY) const {
    if (!std::isfinite(px) || !std::isfinite(py)) {
        return std::nullopt;
    }
    struct Corner {
        Handle handle;
        double x;
        double y;
    };
    const Corner corners[] = {{Handle::topLeft, x_, y_},
                              {Handle::topRight, x_ + width_, y_},
                              {Handle::bottomLeft, x_, y_ + height_},
                              {Handle::bottomRight, x_ + width_, y_ + height_}};
    std::optional<Handle> best;
    double bestDistance = 0;
    // Corners are tried before the body, so a corner can be grabbed from inside the crop. If
    // several are in reach the nearest wins, and on a tie the earlier in the list.
    for (const auto& corner : corners) {
        if (std::abs(px - corner.x) <= toleranceX && std::abs(py - corner.y) <= toleranceY) {
            const double distance = std::hypot(px - corner.x, py - corner.y);
            if (!best || distance < bestDistance) {
                best = corner.handle;
                bestDistance = distance;
            }
        }
    }
    if (best) {
        return best;
    }
    if (x_ <= px && px <= x_ + width_ && y_ <= py && py <= y_ + height_) {
        return Handle::body;
    }
    return std::nullopt;
}

CropEdit::Handle CropEdit::drag(Handle handle, double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return handle;
    }
    const double m = smallestSide();
    // Moving the body keeps its size and stops at the edges: x 0.5, width 0.4 and dx 0.3 give 0.6,
    // not 0.8.
    if (handle == Handle::body) {
        x_ = std::min(std::max(x_ + dx, 0.0), 1 - width_);
        y_ = std::min(std::max(y_ + dy, 0.0), 1 - height_);
        return handle;
    }
    // The corner opposite the dragged one stays fixed, and the moving edges stop at the picture's
    // border or one smallest side away from it.
    double left = x_;
    double top = y_;
    double right = x_ + width_;
    double bottom = y_ + height_;
    const bool movesLeft = handle == Handle::topLeft || handle == Handle::bottomLeft;
    const bool movesTop = handle == Handle::topLeft || handle == Handle::topRight;
    if (movesLeft) {
        left = std::min(right - m, std::max(x_ + dx, 0.0));
    } else {
        right = std::max(std::min(std::max(right + dx, left + m), 1.0), left + m);
    }
    if (movesTop) {
        top = std::min(bottom - m, std::max(y_ + dy, 0.0));
    } else {
        bottom = std::max(std::min(std::max(bottom + dy, top + m), 1.0), top + m);
    }
    // Position is settled before size, because width and height are measured from the new x_ and
    // y_. This last clamp keeps the rectangle inside 0...1 and no side below the minimum despite
    // rounding.
    x_ = std::clamp(left, 0.0, 1 - m);
    y_ = std::clamp(top, 0.0, 1 - m);
    width_ = std::min(1 - x_, std::max(m, right - x_));
    height_ = std::min(1 - y_, std::max(m, bottom - y_));
    return handle;
}

}  // namespace display_core
