/*
 * Draws a settings window for one phase of the how-to: title bar, a list of three rows with the
 * app in the middle, an optional add and remove bar, and a pointer. draw() paints from back to
 * front, with the switch position taken from the timeline and the sizes, palette and pointer from
 * SettingsPicture. Everything is in points from the picture's top-left corner. marks() reports
 * places from the same constants and helpers the painting uses, so a layout change has to go
 * through those to keep the two in step.
 */
#include "DiridaZurudidor/GuideViews/SystemSettingsPicture.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>

#include "DiridaZurudidor/GuideViews/Shadow.h"
#include "DiridaZurudidor/Panel/PermissionGuide.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor::guide_views {

namespace design = dirida_zurudidor_design;
using panel::SettingsPicture;
using Timeline = dirida_zurudidor_core::AccessibilityHowToTimeline;

namespace {

// The picture's layout, in points from its top-left corner.
constexpr double titleBarHeight = 34;
constexpr double titleInset = 11;
constexpr double titleSpacing = 6;
constexpr double lightSize = 8;
constexpr double chevronInset = 10;
constexpr double listInset = 10;
constexpr double listTop = 44;
constexpr double rowHeight = 30;
constexpr double rowInset = 10;
constexpr double separator = 0.5;
// Counted from the list's left edge. The app's name starts at 10 + 18 + 8 = 36 there, so the line
// begins 2 points further in.
constexpr double separatorStart = 38;
constexpr double listRadius = 7;
// Also the width of each cell in the bar, which makes the cells square.
constexpr double barHeight = 23;
constexpr double iconSide = 18;
constexpr double rowSpacing = 8;
constexpr double switchWidth = 26;
constexpr double switchHeight = 15;
// Leaves 1 point above and below the knob in the 15-point track.
constexpr double knobSide = 13;
constexpr double hairline = 0.5;

QColor colour(const SettingsPicture::Colour& c) {
    QColor made(c.red, c.green, c.blue);
    // The channels go through the integer constructor, while alpha is a fraction from 0 to 1 and
    // has to be set apart.
    made.setAlphaF(static_cast<float>(c.alpha));
    return made;
}

QFont systemFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(design::pointSizeFor(size));
    font.setWeight(weight);
    return font;
}

// A rectangle with one radius at both top corners and another at both bottom ones.
QPainterPath roundedPath(const QRectF& r, double top, double bottom) {
    // Runs clockwise from the end of the top-left corner. Qt counts arc angles counter-clockwise
    // from three o'clock, hence the negative sweeps. With a radius of 0 the arc has no extent and
    // the lines meet in a square corner, which the join between list and bar relies on.
    QPainterPath path;
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottom);
    path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    path.lineTo(r.left() + bottom, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.lineTo(r.left(), r.top() + top);
    path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
    path.closeSubpath();
    return path;
}

// A line of `width` along the inside of the path's edge.
void strokeInside(QPainter& painter, const QRectF& r, double top, double bottom, double width, const QColor& c) {
    // A pen is centred on its path, so the path moves in by half the width and its radii shrink as
    // much: a 0.5 line on a radius of 10 runs 0.25 inside with a radius of 9.75. The lower limit
    // of 0 keeps square corners from getting a negative radius.
    const double half = width / 2;
    painter.setPen(QPen(c, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(r.adjusted(half, half, -half, -half), std::max(0.0, top - half),
                                 std::max(0.0, bottom - half)));
}

// Three rows and the two lines between them: 3 * 30 + 2 * 0.5 = 91.
double listHeight() { return 3 * rowHeight + 2 * separator; }

// Each row after the first makes room for the line above it: the tops are 44, 74.5 and 105.
double rowTop(int row) { return listTop + row * (rowHeight + separator); }

// Placed from the right edge and centred in the row: 7.5 points below its top, so 82 for the app's
// row.
QPointF switchTopLeft(int row) {
    return {SettingsPicture::width - listInset - rowInset - switchWidth, rowTop(row) + (rowHeight - switchHeight) / 2};
}

void drawTitleBar(QPainter& painter, const SystemSettingsPicture& picture, const SettingsPicture::Palette& palette) {
    const double middle = titleBarHeight / 2;
    // Moves right as each part is drawn. The three lights bring it from 11 to 53, the chevron
    // starts at 63, and the pane's name at 74.5 gets what is left of the width.
    double x = titleInset;
    painter.setPen(Qt::NoPen);
    for (const QColor light : {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E), QColor(0x28, 0xC8, 0x40)}) {
        painter.setBrush(light);
        painter.drawEllipse(QRectF(x, middle - lightSize / 2, lightSize, lightSize));
        x += lightSize + titleSpacing;
    }
    // The back chevron, as wide as a 10-point symbol.
    x += chevronInset;
    constexpr double chevronWidth = 5.5;
    constexpr double chevronHeight = 9.5;
    QColor chevron = colour(palette.ink);
    // Halves the ink's own alpha rather than setting a fixed one, so a translucent ink stays in
    // proportion.
    chevron.setAlphaF(chevron.alphaF() * 0.5F);
    QPen pen(chevron, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The points sit 0.8 inside the chevron's box, half the pen's width, so the rounded ends and
    // tip just touch its edges.
    const QPointF chevronPoints[] = {{x + chevronWidth - 0.8, middle - chevronHeight / 2 + 0.8},
                                     {x + 0.8, middle},
                                     {x + chevronWidth - 0.8, middle + chevronHeight / 2 - 0.8}};
    painter.drawPolyline(chevronPoints, 3);
    x += chevronWidth + titleSpacing;

    // The pane's name shrinks to 70% before it is cut.
    const QFont font = systemFont(12, QFont::DemiBold);
    const double room = SettingsPicture::width - x - listInset;
    const QFont fitted = design::paint::scaled(font, design::paint::fitScale(font, picture.pane, room, 0.7));
    design::paint::text(painter, QRectF(x, 0, room, titleBarHeight), picture.pane, fitted, colour(palette.ink));
}

// A neutral row around the app's: a plain icon, a bar of the given width for the name, and a
// switch that is always off.
void drawPlaceholderRow(QPainter& painter, int row, double nameWidth, const SettingsPicture::Palette& palette) {
    const double top = rowTop(row);
    const double left = listInset + rowInset;
    const QColor placeholder = colour(palette.placeholder);
    design::paint::fillRounded(painter, QRectF(left, top + (rowHeight - iconSide) / 2, iconSide, iconSide), 4,
                               placeholder);
    design::paint::fillCapsule(painter, QRectF(left + iconSide + rowSpacing, top + (rowHeight - 6) / 2, nameWidth, 6),
                               placeholder);
    drawSettingsSwitch(painter, switchTopLeft(row), 0, colour(palette.accent), colour(palette.trackOff), false);
}

void drawAppRow(QPainter& painter, const SystemSettingsPicture& picture, const SettingsPicture::Palette& palette) {
    const double top = rowTop(1);
    if (picture.selected) {
        // Fills the row across the whole list, beyond the insets that the icon and switch keep.
        painter.fillRect(QRectF(listInset, top, SettingsPicture::width - 2 * listInset, rowHeight),
                         colour(palette.accent));
    }
    const double left = listInset + rowInset;
    const QRectF icon(left, top + (rowHeight - iconSide) / 2, iconSide, iconSide);
    // Without the image the icon's place stays empty, and the name keeps its position.
    if (const QImage* mark = design::BrandAssets::drawn().find(QStringLiteral("BrandMark"))) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(icon, 4.5, 4.5);
        // Intersecting keeps a clip the caller may have set; the restore below then drops the
        // icon's rounded one.
        painter.setClipPath(clip, Qt::IntersectClip);
        design::drawImage(painter, icon, *mark);
        painter.restore();
    }
    const double nameLeft = icon.right() + rowSpacing;
    const QPointF knob = switchTopLeft(1);
    // The text's room ends 8 points before the switch, so a long name does not run under it.
    design::paint::text(painter, QRectF(nameLeft, top, knob.x() - rowSpacing - nameLeft, rowHeight), picture.appName,
                        systemFont(11.5, QFont::Normal), picture.selected ? QColor(Qt::white) : colour(palette.ink));
    // The switch's filled track has the same accent colour as a selected row, so it gets an
    // outline there to stand out.
    drawSettingsSwitch(painter, knob, Timeline::switchPosition(picture.phase), colour(palette.accent),
                       colour(palette.trackOff), picture.selected);
}

void drawList(QPainter& painter, const SystemSettingsPicture& picture, const SettingsPicture::Palette& palette) {
    const QRectF box(listInset, listTop, SettingsPicture::width - 2 * listInset, listHeight());
    // With the bar attached, the list's lower corners are square and the bar rounds its own, so
    // both read as one box.
    const double bottom = picture.showsAddRemove ? 0 : listRadius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(palette.list));
    painter.drawPath(roundedPath(box, listRadius, bottom));
    strokeInside(painter, box, listRadius, bottom, hairline, colour(palette.outline));

    drawPlaceholderRow(painter, 0, 70, palette);
    drawAppRow(painter, picture, palette);
    drawPlaceholderRow(painter, 2, 52, palette);
    // Both lines border the app's row, one above and one below, where the selection's fill already
    // sets it apart.
    if (!picture.selected) {
        for (int row = 1; row <= 2; ++row) {
            painter.fillRect(QRectF(box.left() + separatorStart, rowTop(row) - separator,
                                    box.width() - separatorStart, separator),
                             colour(palette.hairline));
        }
    }
}

void drawAddRemoveBar(QPainter& painter, const SettingsPicture::Palette& palette) {
    // Starts where the list ends, at 44 + 91 = 135.
    const QRectF bar(listInset, listTop + listHeight(), SettingsPicture::width - 2 * listInset, barHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(palette.list));
    painter.drawPath(roundedPath(bar, 0, listRadius));
    const QFont font = systemFont(12.5, QFont::Normal);
    double x = bar.left();
    // U+2212 is the true minus sign, made to match the plus, unlike the shorter hyphen.
    for (const QString& symbol : {QStringLiteral("+"), QString(QChar(0x2212))}) {
        design::paint::text(painter, QRectF(x, bar.top(), barHeight, barHeight), symbol, font, colour(palette.ink),
                            Qt::AlignHCenter);
        // The cells start at 10 and 33.5, each followed by a divider. marks() repeats this sum, so
        // the two must change together.
        x += barHeight;
        painter.fillRect(QRectF(x, bar.top(), hairline, barHeight), colour(palette.hairline));
        x += hairline;
    }
    painter.fillRect(QRectF(bar.left(), bar.top(), bar.width(), hairline), colour(palette.hairline));
    strokeInside(painter, bar, 0, listRadius, hairline, colour(palette.outline));
}

void drawPointer(QPainter& painter, const SystemSettingsPicture::Phase& phase) {
    const SettingsPicture::Pointer pointer = SettingsPicture::pointer(phase);
    const QRectF frame(0, 0, SettingsPicture::pointerWidth, SettingsPicture::pointerHeight);
    painter.save();
    // Multiplies with the painter's opacity, so a picture that is itself being faded takes the
    // pointer along.
    painter.setOpacity(painter.opacity() * std::clamp(pointer.opacity, 0.0, 1.0));
    // The scale pivots on the frame's top-left corner, the arrow's tip.
    painter.translate(pointer.centreX - frame.width() / 2, pointer.centreY - frame.height() / 2);
    painter.scale(pointer.scale, pointer.scale);
    drawWithShadow(painter, frame, {QColor(0, 0, 0, 89), 1.5, {0, 1}}, [&frame](QPainter& p) {
        const QPainterPath arrow = pointerArrow(frame);
        p.fillPath(arrow, Qt::black);
        // Stroked after the fill, half inside the arrow's edge and half outside. The outer 0.65
        // points fit in the 4-point margin that the shadow's blur adds around the frame.
        QPen outline(Qt::white, 1.3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        outline.setMiterLimit(10);
        p.strokePath(arrow, outline);
    });
    painter.restore();
}

}  // namespace

QSizeF SystemSettingsPicture::size() const { return {SettingsPicture::width, SettingsPicture::height(showsAddRemove)}; }

std::map<int, QRectF> SystemSettingsPicture::marks() const {
    // The switch is always reported, the two cells only when the bar is shown, so a caller has to
    // check for those keys before using them.
    std::map<int, QRectF> marks{{appSwitch, QRectF(switchTopLeft(1), QSizeF(switchWidth, switchHeight))}};
    if (showsAddRemove) {
        const double top = listTop + listHeight();
        marks[addCell] = QRectF(listInset, top, barHeight, barHeight);
        marks[removeCell] = QRectF(listInset + barHeight + hairline, top, barHeight, barHeight);
    }
    return marks;
}

void SystemSettingsPicture::draw(QPainter& painter) const {
    // No render hints are set here, so the smoothness of the window's edges depends on the
    // caller's painter.
    const QRectF frame(QPointF(0, 0), size());
    // The window casts the shadow; the pointer carries its own.
    drawRoundedShadow(painter, frame, 10, {QColor(0, 0, 0, 115), 10, {0, 4}});
    {
        QPainter& p = painter;
        // Pen and brush change many times below; saving them hands the painter back as it came.
        p.save();
        const auto palette = SettingsPicture::palette(dark);
        p.setPen(Qt::NoPen);
        p.setBrush(colour(palette.window));
        p.drawPath(roundedPath(frame, 10, 10));
        strokeInside(p, frame, 10, 10, hairline, colour(palette.outline));
        drawTitleBar(p, *this, palette);
        drawList(p, *this, palette);
        if (showsAddRemove) {
            drawAddRemoveBar(p, palette);
        }
        // Last, so that the pointer lies over the window and its rows.
        if (SettingsPicture::drawsPointer(showsPointer, showsAddRemove)) {
            drawPointer(p, phase);
        }
        p.restore();
    }
}

void drawSettingsSwitch(QPainter& painter, const QPointF& topLeft, double on, const QColor& blue,
                        const QColor& trackOff, bool outlined) {
    // Positions outside 0 to 1 are held at the ends, which keeps the alpha valid and the knob
    // within its travel.
    const double t = std::clamp(on, 0.0, 1.0);
    const QRectF track(topLeft, QSizeF(switchWidth, switchHeight));
    design::paint::fillCapsule(painter, track, trackOff);
    QColor filled = blue;
    // The accent fades in over the off track as the knob moves: at 0.25 a quarter of its alpha is
    // laid over the grey.
    filled.setAlphaF(static_cast<float>(blue.alphaF() * t));
    design::paint::fillCapsule(painter, track, filled);
    if (outlined) {
        design::paint::strokeRoundedInside(painter, track, switchHeight / 2, 1, QColor(255, 255, 255, 140));
    }
    const QRectF knob(topLeft.x() + SettingsPicture::knobX(t), topLeft.y() + (switchHeight - knobSide) / 2, knobSide,
                      knobSide);
    // The knob comes after both tracks and the outline, so its shadow falls on them.
    drawWithShadow(painter, knob, {QColor(0, 0, 0, 64), 0.8, {0, 0.5}}, [&knob](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(knob);
    });
}

QPainterPath pointerArrow(const QRectF& rect) {
    const auto points = SettingsPicture::arrow({rect.x(), rect.y(), rect.width(), rect.height()});
    QPainterPath path;
    path.moveTo(points[0].x, points[0].y);
    // Starts at 1 because the first point already opened the path; closing it draws the last edge
    // back there.
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(points[i].x, points[i].y);
    }
    path.closeSubpath();
    return path;
}

}  // namespace dirida_zurudidor::guide_views
