#pragma once

#include <QSizeF>

#include "DiridaZurudidorCore/PermissionGuides.h"

class QPainter;

namespace dirida_zurudidor::guide_views {

// The picture beside the input-access steps, on the desk's floor like the screen guide's:
// a terminal in which the udev rule is saved and the rules are reloaded, typed as the loop
// goes, and under it Vesk XT's access to /dev/uinput turning on. It keeps no state and
// runs no timer: each phase maps to one drawing.
struct InputAccessPicture {
    using Phase = dirida_zurudidor_core::AccessibilityHowToTimeline::Phase;

    Phase phase = dirida_zurudidor_core::AccessibilityHowToTimeline::Rest{};
    // The access row in the desktop's dark look; the terminal is dark in both.
    bool dark = false;

    QSizeF size() const;
    // Draws the picture with its top-left corner at the painter's origin.
    void draw(QPainter& painter) const;
};

}  // namespace dirida_zurudidor::guide_views
