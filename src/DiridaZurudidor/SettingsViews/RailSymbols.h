#pragma once

#include <QColor>
#include <QRectF>
#include <string_view>

class QPainter;

namespace dirida_zurudidor::settings_views {

// The settings window's symbols, drawn by this program as line art in the colour
// of the text beside them: the rail's "ipad.landscape", "hand.raised",
// "rectangle.dashed", "gauge.with.needle", "circle.grid.2x2", "gearshape",
// "waveform.path.ecg" and "info.circle", and the share button's
// "square.and.arrow.up". `size` is the point size of the symbol (it fills about
// that much of `box`, centred); an unknown name draws nothing and says so.
bool drawSettingsSymbol(QPainter& painter, std::string_view name, const QRectF& box, double size,
                        const QColor& colour);

}  // namespace dirida_zurudidor::settings_views
