/*
 * Paints a window's backdrop and passes the dark palette, text face, glass material and
 * reduced-motion setting to the widgets inside. The surface takes its motion setting from a
 * desktop feed at construction and then follows the feed's change signal through setEnvironment.
 * Painting reads the material from that environment and the translucency from its own flag.
 */
#include "DiridaZurudidorDesign/WindowSurface.h"

#include <QPainter>
#include <QPalette>

#include "DiridaZurudidorDesign/DesktopLook.h"
#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor_design {

// Liquid over an opaque window runs both fills, ground first and wash over it; liquid over a
// translucent window runs only the wash.
void paintBackdrop(QPainter& painter, const QRectF& rect, MenuGlass glass, bool translucentWindow) {
    if (glass == MenuGlass::solid || !translucentWindow) {
        painter.fillRect(rect, MacColor::dark());
    }
    if (glass == MenuGlass::liquid) {
        painter.fillRect(rect, MacColor::backdropGlass());
    }
}

WindowSurface::WindowSurface(MenuGlass glass, QWidget* parent, DesktopLookFeed* desktop) : DesignWidget(parent) {
    // One dark look: the palette every plain Qt child inherits is the dark one too.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, MacColor::text());
    dark.setColor(QPalette::Text, MacColor::text());
    dark.setColor(QPalette::ButtonText, MacColor::text());
    dark.setColor(QPalette::Window, MacColor::dark());
    dark.setColor(QPalette::Base, MacColor::dark());
    dark.setColor(QPalette::Highlight, MacColor::white(0.25));
    dark.setColor(QPalette::HighlightedText, MacColor::text());
    setPalette(dark);
    // Plain Qt text inside (an instruction, a note) is set in the design's face, not the
    // desktop's default.
    setFont(macFont(12, 400));
    DesktopLookFeed* feed = desktop != nullptr ? desktop : &DesktopLookFeed::shared();
    DesignEnvironment env = environment().withGlass(glass);
    env.systemReduceMotion = feed->look().reduceMotion;
    setEnvironment(env);
    // Passing this as the context ends the connection when the surface is destroyed, so the lambda
    // cannot run on a dead object.
    connect(feed, &DesktopLookFeed::changed, this, [this](const DesktopLook& look) {
        if (look.reduceMotion != environment().systemReduceMotion) {
            DesignEnvironment next = environment();
            next.systemReduceMotion = look.reduceMotion;
            setEnvironment(next);
        }
    });
}

void WindowSurface::setGlass(MenuGlass glass) {
    setEnvironment(environment().withGlass(glass));
}

void WindowSurface::setTranslucentWindow(bool on) {
    translucent_ = on;
    update();
}

void WindowSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (translucent_ && environment().menuGlass == MenuGlass::liquid) {
        // Source mode overwrites, so this really clears the area; blended over, transparent would
        // change nothing and washes could pile up.
        p.fillRect(rect(), Qt::transparent);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintBackdrop(p, rect(), environment().menuGlass, translucent_);
}

}  // namespace dirida_zurudidor_design
