#pragma once

#include <QRect>
#include <optional>
#include <vector>

namespace dirida_zurudidor_app {

// A screen as the windows see it: all of it, and the part windows may use (without the
// strips panels and trays keep for themselves).
struct ScreenArea {
    QRect whole;
    QRect visible;
};

// Where a window's frame goes to lie wholly in a visible area: moved as little as it must
// each way, its size kept. A frame wider or taller than the area keeps its left or top edge
// at the area's, where its title bar and its first controls stay within reach.
QRect keptOnScreen(const QRect& frame, const QRect& area);

// The visible area a frame belongs to: that of the screen it overlaps most, else that of
// the first screen (the primary, as the caller lists them); none without a screen.
std::optional<QRect> visibleAreaFor(const QRect& frame, const std::vector<ScreenArea>& screens);

}  // namespace dirida_zurudidor_app
