/*
 * Draws named line symbols from hand-placed coordinates. drawSettingsSymbol() looks the name up in
 * a table of functions, sets pen and brush, and hands the match a Unit that maps fractions of a
 * square to painter coordinates. The symbol functions rely on that setup: they stroke with the pen
 * they are given, expect no brush, and may alter the painter since the caller restores it.
 */
#include "DiridaZurudidor/SettingsViews/RailSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <numbers>

namespace dirida_zurudidor::settings_views {

namespace {

// Each symbol is drawn in a unit square (0 … 1 both ways, y down), then scaled to its size.
struct Unit {
    QRectF square;
    // In a square of side 18 at (10, 20), at(0.5, 0.3) gives (10 + 9, 20 + 5.4) = (19, 25.4).
    QPointF at(double x, double y) const {
        return {square.left() + x * square.width(), square.top() + y * square.height()};
    }
    double len(double d) const { return d * square.width(); }
};

void ipad(QPainter& p, const Unit& u) {
    p.drawRoundedRect(QRectF(u.at(0.04, 0.19), u.at(0.96, 0.81)), u.len(0.13), u.len(0.13));
}

// An open outline from the wrist up round the thumb, over the fingers and down the far side; with
// no brush set, it need not close.
void hand(QPainter& p, const Unit& u) {
    QPainterPath path(u.at(0.30, 0.97));
    path.lineTo(u.at(0.27, 0.80));
    path.lineTo(u.at(0.10, 0.58));
    path.quadTo(u.at(0.04, 0.49), u.at(0.14, 0.47));
    path.lineTo(u.at(0.30, 0.61));
    // The four fingers, each up and back down its own side.
    const std::array<std::pair<double, double>, 4> fingers{
        {{0.30, 0.19}, {0.42, 0.09}, {0.54, 0.13}, {0.66, 0.25}}};
    // The first finger, left 0.30 and top 0.19, rises to y 0.25, rounds over the tip at y 0.19 and
    // comes down at x 0.42, the left side of the next.
    for (std::size_t i = 0; i < fingers.size(); ++i) {
        const auto [left, top] = fingers[i];
        const double right = left + 0.12;
        path.lineTo(u.at(left, top + 0.06));
        path.quadTo(u.at(left, top), u.at(left + 0.06, top));
        path.quadTo(u.at(right, top), u.at(right, top + 0.06));
        // Between fingers the line drops to y 0.46 and a new subpath starts there, so the next
        // stroke up is not joined to the one down. The last finger runs on into the palm's edge at
        // x 0.78.
        if (i + 1 < fingers.size()) {
            path.lineTo(u.at(right, 0.46));
            path.moveTo(u.at(right, 0.46));
        }
    }
    path.lineTo(u.at(0.78, 0.68));
    path.quadTo(u.at(0.78, 0.90), u.at(0.68, 0.97));
    p.drawPath(path);
}

void dashedRectangle(QPainter& p, const Unit& u) {
    QPen pen = p.pen();
    // Dash lengths count in pen widths, so they grow with the symbol. Round caps would add half a
    // width to each dash end and cut the 1.5 gap to 0.5, hence the flat cap.
    pen.setDashPattern({1.6, 1.5});
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(u.at(0.05, 0.20), u.at(0.95, 0.80)), u.len(0.08), u.len(0.08));
}

void gauge(QPainter& p, const Unit& u) {
    const QPointF centre = u.at(0.5, 0.5);
    p.drawEllipse(centre, u.len(0.45), u.len(0.45));
    // Ticks along the upper arc.
    for (double degrees : {150.0, 210.0, 270.0, 330.0, 30.0}) {
        // With y down, 270 degrees points up, and 150 and 30 lie below the centre on the left and
        // right.
        const double a = degrees * std::numbers::pi / 180;
        p.drawLine(QPointF(centre.x() + std::cos(a) * u.len(0.34), centre.y() + std::sin(a) * u.len(0.34)),
                   QPointF(centre.x() + std::cos(a) * u.len(0.27), centre.y() + std::sin(a) * u.len(0.27)));
    }
    p.drawLine(centre, u.at(0.70, 0.30));
    p.save();
    p.setBrush(p.pen().color());
    p.drawEllipse(centre, u.len(0.06), u.len(0.06));
    p.restore();
}

void circleGrid(QPainter& p, const Unit& u) {
    for (double y : {0.27, 0.73}) {
        for (double x : {0.27, 0.73}) {
            p.drawEllipse(u.at(x, y), u.len(0.19), u.len(0.19));
        }
    }
}

// Eight teeth make a step of 45 degrees; each spans 9.9 degrees either side of its middle at the
// root and 6.3 at the tip. The line from one tooth's last corner to the next one's first forms the
// valley.
void gear(QPainter& p, const Unit& u) {
    const QPointF centre = u.at(0.5, 0.5);
    constexpr int teeth = 8;
    const double outer = u.len(0.47);
    const double inner = u.len(0.36);
    QPainterPath path;
    for (int i = 0; i < teeth; ++i) {
        const double base = 2 * std::numbers::pi * i / teeth;
        const double step = 2 * std::numbers::pi / teeth;
        // A tooth takes the middle of its step, slightly narrower at its tip.
        const std::array<std::pair<double, double>, 4> corners{{{base - step * 0.22, inner},
                                                                {base - step * 0.14, outer},
                                                                {base + step * 0.14, outer},
                                                                {base + step * 0.22, inner}}};
        for (std::size_t c = 0; c < corners.size(); ++c) {
            const auto [angle, radius] = corners[c];
            const QPointF point(centre.x() + std::cos(angle) * radius, centre.y() + std::sin(angle) * radius);
            if (i == 0 && c == 0) {
                path.moveTo(point);
            } else {
                path.lineTo(point);
            }
        }
    }
    path.closeSubpath();
    p.drawPath(path);
    p.drawEllipse(centre, u.len(0.15), u.len(0.15));
}

void waveform(QPainter& p, const Unit& u) {
    const std::array<QPointF, 8> line{u.at(0.02, 0.55), u.at(0.24, 0.55), u.at(0.33, 0.33), u.at(0.44, 0.84),
                                      u.at(0.56, 0.13), u.at(0.66, 0.70), u.at(0.73, 0.55), u.at(0.98, 0.55)};
    p.drawPolyline(line.data(), static_cast<int>(line.size()));
}

void info(QPainter& p, const Unit& u) {
    p.drawEllipse(u.at(0.5, 0.5), u.len(0.45), u.len(0.45));
    p.drawLine(u.at(0.5, 0.46), u.at(0.5, 0.74));
    p.save();
    p.setBrush(p.pen().color());
    // Without the pen the dot keeps its radius of 0.065; an outline would widen it by half a line.
    p.setPen(Qt::NoPen);
    p.drawEllipse(u.at(0.5, 0.30), u.len(0.065), u.len(0.065));
    p.restore();
}

void shareArrow(QPainter& p, const Unit& u) {
    // An open tray with an arrow rising out of it.
    const std::array<QPointF, 6> tray{u.at(0.36, 0.40), u.at(0.20, 0.40), u.at(0.20, 0.96),
                                      u.at(0.80, 0.96), u.at(0.80, 0.40), u.at(0.64, 0.40)};
    // The tray's top edge is left open from x 0.36 to 0.64, where the shaft at 0.5 passes through.
    p.drawPolyline(tray.data(), static_cast<int>(tray.size()));
    p.drawLine(u.at(0.5, 0.04), u.at(0.5, 0.66));
    const std::array<QPointF, 3> head{u.at(0.33, 0.20), u.at(0.5, 0.04), u.at(0.67, 0.20)};
    p.drawPolyline(head.data(), static_cast<int>(head.size()));
}

}  // namespace

bool drawSettingsSymbol(QPainter& painter, std::string_view name, const QRectF& box, double size,
                        const QColor& colour) {
    using Draw = void (*)(QPainter&, const Unit&);
    static constexpr std::array<std::pair<std::string_view, Draw>, 9> symbols{{
        {"ipad.landscape", ipad},
        {"hand.raised", hand},
        {"rectangle.dashed", dashedRectangle},
        {"gauge.with.needle", gauge},
        {"circle.grid.2x2", circleGrid},
        {"gearshape", gear},
        {"waveform.path.ecg", waveform},
        {"info.circle", info},
        {"square.and.arrow.up", shareArrow},
    }};
    for (const auto& [symbol, draw] : symbols) {
        if (symbol != name) {
            continue;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // A medium-weight line, as the symbols stand beside medium text.
        painter.setPen(QPen(colour, std::max(1.0, size * 0.085), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // A size of 18 in a box of 22 leaves 2 on each side.
        const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
        draw(painter, Unit{square});
        painter.restore();
        return true;
    }
    return false;
}

}  // namespace dirida_zurudidor::settings_views
