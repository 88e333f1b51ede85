#include "DiridaZurudidor/App/OnScreen.h"

#include <algorithm>

namespace dirida_zurudidor_app {

namespace {

// The start of a span of `length` moved as little as it must to lie within [low, high);
// at `low` when it is longer than that.
int keptWithin(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

}  // namespace

QRect keptOnScreen(const QRect& frame, const QRect& area) {
    if (area.isEmpty()) {
        return frame;
    }
    const int x = keptWithin(frame.x(), frame.width(), area.x(), area.x() + area.width());
    const int y = keptWithin(frame.y(), frame.height(), area.y(), area.y() + area.height());
    return {QPoint(x, y), frame.size()};
}

std::optional<QRect> visibleAreaFor(const QRect& frame, const std::vector<ScreenArea>& screens) {
    if (screens.empty()) {
        return std::nullopt;
    }
    const ScreenArea* best = &screens.front();
    long long bestOverlap = 0;
    for (const ScreenArea& screen : screens) {
        const QRect shared = frame.intersected(screen.whole);
        const long long overlap =
            shared.isEmpty() ? 0 : static_cast<long long>(shared.width()) * shared.height();
        if (overlap > bestOverlap) {
            best = &screen;
            bestOverlap = overlap;
        }
    }
    return best->visible;
}

}  // namespace dirida_zurudidor_app
