#pragma once

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

// Paints the backdrop of a window: the solid material is opaque #0B0B0C. The liquid
// material is a dark wash (#16161A at 0.72) over what lies behind; Linux has no portable
// behind-window blur, so over a translucent window (a compositor runs) the desktop shows
// through the wash unblurred, and elsewhere the wash lies over the solid ground, so the
// window is always opaque enough to read.
void paintBackdrop(QPainter& painter, const QRectF& rect, MenuGlass glass, bool translucentWindow);

class DesktopLookFeed;

// The root of every window's content: the backdrop under everything (also under a
// transparent title bar), the text colour and face, the dark look, the user's material and the
// desktop's reduce-motion setting (followed while the window lives) handed down to every
// piece inside.
class WindowSurface : public DesignWidget {
    Q_OBJECT
public:
    // `desktop` is where the desktop's look comes from: the shared feed unless given.
    explicit WindowSurface(MenuGlass glass, QWidget* parent = nullptr, DesktopLookFeed* desktop = nullptr);

    void setGlass(MenuGlass glass);
    // Whether the window lets the desktop through (set with a compositing window manager).
    void setTranslucentWindow(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool translucent_ = false;
};

}  // namespace dirida_zurudidor_design
