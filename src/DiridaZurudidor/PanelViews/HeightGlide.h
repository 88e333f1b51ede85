#pragma once

#include <QWidget>
#include <functional>

#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor::panel_views {

// What the panel needs of a window height animator: it moves the window's
// height toward its content's, one frame at a time, and owns the height it set
// while it moves. The application gives the panel its window glide.
class HeightGlide {
public:
    virtual ~HeightGlide() = default;
    // Follows window from now on (and forgets any glide). setHeight puts each height on the
    // window, its frame as the window's owner wants it; none keeps the window's top edge.
    // rested is called when a glide has brought the window to the content's height.
    virtual void attach(QWidget* window, std::function<void(int height)> setHeight = {},
                        std::function<void()> rested = {}) = 0;
    // Stops and forgets the glide and the owned height.
    virtual void reset() = 0;
    // Aims the window at a new content height.
    virtual void glide(double contentHeight) = 0;
    // The window's height is on its way to the content's.
    virtual bool moving() const = 0;
    virtual const dirida_zurudidor_core::MacMotion::HeightOwner& owner() const = 0;
};

}  // namespace dirida_zurudidor::panel_views
