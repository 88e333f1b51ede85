#include "DiridaZurudidorDesign/Art/DeskLettering.h"

#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor_design {

// The heaviest weight the application carries, in its own typeface: the
// lettering then looks the same on every desktop.
QFont deskLetteringFont() {
    QFont font(QString::fromLatin1(MacFont::family));
    font.setPixelSize(deskLetteringPixels);
    font.setWeight(QFont::Bold);
    return font;
}

}  // namespace dirida_zurudidor_design
