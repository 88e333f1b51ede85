#include "DiridaZurudidorDesign/Art/Z4700Picture.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "DiridaZurudidorDesign/Art/DeskLettering.h"

namespace dirida_zurudidor_design {
namespace {

// The band colour of a desk that carries no finish of its own.
const Z4700Colour standardBand{60 / 255.0, 10 / 255.0, 0, 1};

QPainterPath polyline(const Z4700Points& points, const QTransform& t, bool closed) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (points.empty()) {
        return path;
    }
    path.moveTo(t.map(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(t.map(points[i]));
    }
    if (closed) {
        path.closeSubpath();
    }
    return path;
}

QPen strokePen(const QColor& colour, double width) {
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

void strokePath(QPainter& p, const QPainterPath& path, const QColor& colour, double width) {
    p.strokePath(path, strokePen(colour, width));
}

struct Context {
    const Z4700Desk& desk;
    QTransform t;
    double s;
    double line;  // L: the desk's line-width factor in view points
    const Z4700Dress& computer;
    const std::vector<Z4700Dress>& ipads;
};

void paintScreen(QPainter& p, const Context& c, const Z4700Scene::Screen& screen) {
    const Z4700Dress* dress = nullptr;
    if (screen.of == u"comp") {
        dress = &c.computer;
    } else if (screen.index >= 0 && static_cast<std::size_t>(screen.index) < c.ipads.size()) {
        dress = &c.ipads[static_cast<std::size_t>(screen.index)];
    }
    const QPainterPath outline = polyline(screen.outline, c.t, true);
    const Z4700Colour bg = dress && dress->bg ? *dress->bg : screen.bg;
    p.fillPath(outline, bg.toQColor());

    p.save();
    p.setClipPath(outline, Qt::IntersectClip);
    if (dress && dress->screen) {
        std::vector<QPointF> corners;
        corners.reserve(screen.corners.size());
        for (const QPointF& corner : screen.corners) {
            corners.push_back(c.t.map(corner));
        }
        const Z4700Screen fit = Z4700Screen::fitting(corners, screen.mm);
        p.save();
        p.setTransform(fit.transform, true);
        dress->screen(p, fit);
        p.restore();
    }
    const double glare = dress && dress->glare ? *dress->glare : screen.glareOpacity;
    p.fillPath(polyline(screen.glare, c.t, true), QColor::fromRgbF(1, 1, 1, static_cast<float>(std::clamp(glare, 0.0, 1.0))));
    if (dress && dress->dim > 0) {
        p.fillPath(outline, QColor::fromRgbF(0, 0, 0, static_cast<float>(std::min(dress->dim, 1.0))));
    }
    p.restore();
    strokePath(p, outline, c.desk.ink.toQColor(), screen.edge * c.line);
}

void paintText(QPainter& p, const Context& c, const Z4700Scene::Text& text) {
    // The lettering is laid out at a reference size and scaled to its own.
    const double k = text.size / deskLetteringPixels;
    if (!(k > 0) || !std::isfinite(k)) {
        return;
    }
    p.save();
    p.setTransform(QTransform::fromScale(k, k) * text.matrix * c.t, true);
    QFont font = deskLetteringFont();
    const qsizetype count = text.text.size();
    if (count >= 2) {
        const double untracked = QFontMetricsF(font).horizontalAdvance(text.text) * k;
        font.setLetterSpacing(QFont::AbsoluteSpacing, (text.length - untracked) / static_cast<double>(count - 1) / k);
    }
    p.setFont(font);
    p.setPen(text.fill.toQColor());
    p.drawText(QPointF(0, 0), text.text);  // the baseline's left end on the origin
    p.restore();
}

void paintCable(QPainter& p, const Context& c, const Z4700Scene::Cable& cable) {
    const double width = 4.2 * c.s;
    const QPainterPath path = polyline(cable.points, c.t, false);
    const auto& colours = c.desk.cable;
    strokePath(p, path, colours.empty() ? c.desk.ink.toQColor() : colours.back().toQColor(), width + 2.2 * c.line);
    strokePath(p, path, colours.empty() ? QColor(Qt::white) : colours.front().toQColor(), std::max(c.line, width));
    strokePath(p, path.translated(0, -0.18 * width), QColor::fromRgbF(1, 1, 1, 0.55f),
               std::max(0.5 * c.line, 0.22 * width));
}

void paintPencil(QPainter& p, const Context& c, const Z4700Scene::Pencil& pencil) {
    const QPainterPath body = polyline(pencil.body, c.t, true);
    p.fillPath(body, pencil.fill.toQColor());
    p.save();
    p.setClipPath(body, Qt::IntersectClip);
    p.fillPath(polyline(pencil.shade, c.t, true), pencil.shadeFill.toQColor());
    p.fillPath(polyline(pencil.tip, c.t, true), pencil.tipFill.toQColor());
    p.restore();
    const QColor ink = c.desk.ink.toQColor();
    strokePath(p, body, ink, 0.9 * c.line);
    strokePath(p, polyline(pencil.ring, c.t, false), ink, 0.6 * c.line);
}

void paintOp(QPainter& p, const Context& c, const Z4700Scene::Op& op) {
    if (const auto* poly = std::get_if<Z4700Scene::Poly>(&op)) {
        const QPainterPath path = polyline(poly->points, c.t, true);
        p.fillPath(path, poly->fill.toQColor());
        if (poly->w) {
            strokePath(p, path, c.desk.ink.toQColor(), *poly->w * c.line);
        }
    } else if (const auto* line = std::get_if<Z4700Scene::Line>(&op)) {
        strokePath(p, polyline(line->points, c.t, false), line->stroke.toQColor(), line->w * c.line);
    } else if (const auto* cable = std::get_if<Z4700Scene::Cable>(&op)) {
        paintCable(p, c, *cable);
    } else if (const auto* screen = std::get_if<Z4700Scene::Screen>(&op)) {
        paintScreen(p, c, *screen);
    } else if (const auto* text = std::get_if<Z4700Scene::Text>(&op)) {
        paintText(p, c, *text);
    } else if (const auto* pencil = std::get_if<Z4700Scene::Pencil>(&op)) {
        paintPencil(p, c, *pencil);
    }
}

// The computer's ops in a layer of their own, laid down at one opacity.
void paintComputerLayer(QPainter& p, const Context& c, const Z4700Scene& scene, QSizeF view, double opacity) {
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QTransform world = p.worldTransform();
    const QRectF area = world.mapRect(QRectF(QPointF(0, 0), view));
    const QSize pixels(static_cast<int>(std::ceil(area.width() * ratio)), static_cast<int>(std::ceil(area.height() * ratio)));
    if (pixels.isEmpty()) {
        return;
    }
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(p.renderHints());
        lp.setTransform(world * QTransform::fromTranslate(-area.x(), -area.y()));
        for (const auto& op : scene.ops) {
            if (roleOf(op) == u"comp") {
                paintOp(lp, c, op);
            }
        }
    }
    p.save();
    p.resetTransform();
    p.setOpacity(p.opacity() * std::clamp(opacity, 0.0, 1.0));
    p.drawImage(area.topLeft(), layer);
    p.restore();
}

}  // namespace

Z4700Screen Z4700Screen::fitting(const std::vector<QPointF>& corners, QSizeF mm) {
    if (corners.size() != 4 || !(mm.width() > 0)) {
        return {};
    }
    const QPointF& c0 = corners[0];
    const QPointF& c1 = corners[1];
    const QPointF& c2 = corners[2];
    const QPointF& c3 = corners[3];
    const QPointF across = ((c1 - c0) + (c2 - c3)) / 2;
    const double width = std::hypot(across.x(), across.y());
    if (!(width > 0)) {
        return {};
    }
    const double height = mm.height() * width / mm.width();
    if (!(height > 0)) {
        return {};
    }
    const QPointF u = across / width;
    const QPointF v = ((c3 - c0) + (c2 - c1)) / 2 / height;
    const QPointF m = (c0 + c1 + c2 + c3) / 4;
    const QPointF shift = m - u * m.x() - v * m.y();
    return {QRectF(m.x() - width / 2, m.y() - height / 2, width, height),
            QTransform(u.x(), u.y(), v.x(), v.y(), shift.x(), shift.y())};
}

Z4700FloorColours Z4700Picture::floorColours(const Z4700Desk& desk, Z4700Floor finish) {
    const auto it = desk.floors.find(finish);
    if (it != desk.floors.end()) {
        return it->second;
    }
    return {desk.floor, desk.grid, desk.shadow, standardBand};
}

void Z4700Picture::draw(QPainter& painter, const Z4700Picture& picture, const Z4700Dress& computer,
                        const std::vector<Z4700Dress>& ipads, std::optional<double> compOpacity,
                        bool hideCompShadows, std::optional<Z4700Floor> floor, Z4700Floor environmentFloor) {
    if (!picture.desk) {
        return;
    }
    const Z4700Desk& desk = *picture.desk;
    const Z4700Scene* scene = desk.scene(picture.kind);
    if (!scene) {
        return;
    }
    const Z4700FloorColours colours = floorColours(desk, floor.value_or(environmentFloor));
    const Context c{desk, picture.transform(), picture.scale, desk.lw * picture.scale, computer, ipads};
    const QRectF whole(QPointF(0, 0), picture.view);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(whole, picture.cornerRadius, picture.cornerRadius);
    painter.setClipPath(clip, Qt::IntersectClip);

    painter.fillRect(whole, colours.floor.toQColor());

    QPainterPath grid;
    for (const auto& segment : scene->grid) {
        grid.moveTo(c.t.map(segment.from));
        grid.lineTo(c.t.map(segment.to));
    }
    strokePath(painter, grid, colours.grid.toQColor(), 0.9 * c.line);

    QLinearGradient band(QPointF(0, 0), QPointF(0, picture.view.height()));
    band.setColorAt(0, colours.band.withAlpha(colours.band.a * 0.3).toQColor());
    band.setColorAt(0.25, colours.band.withAlpha(0).toQColor());
    painter.fillRect(whole, band);

    QPainterPath shadows;
    shadows.setFillRule(Qt::WindingFill);
    for (const auto& shadow : scene->shadows) {
        if (hideCompShadows && shadow.role == u"comp") {
            continue;
        }
        shadows.addPath(polyline(shadow.points, c.t, true));
    }
    painter.fillPath(shadows, colours.shadow.toQColor());

    if (compOpacity) {
        paintComputerLayer(painter, c, *scene, picture.view, *compOpacity);
        for (const auto& op : scene->ops) {
            if (roleOf(op) != u"comp") {
                paintOp(painter, c, op);
            }
        }
    } else {
        for (const auto& op : scene->ops) {
            paintOp(painter, c, op);
        }
    }
    painter.restore();
}

QPointF Z4700Picture::portPoint(int i) const {
    const Z4700Scene* scene = desk ? desk->scene(kind) : nullptr;
    if (!scene || i < 0 || static_cast<std::size_t>(i) >= scene->ipads.size()) {
        return offset;
    }
    return offset + scale * scene->ipads[static_cast<std::size_t>(i)].port;
}

}  // namespace dirida_zurudidor_design
