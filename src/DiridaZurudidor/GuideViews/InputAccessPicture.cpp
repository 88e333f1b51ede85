/*
 * Paints one frame of the input access picture: a terminal in which commands are typed, above a
 * row whose capsule turns from grey to green. The frame follows from the picture's phase and dark
 * values; InputPicture turns the phase into the typed text, its opacity and the degree of access.
 * draw() paints the floor first, then the terminal and the row on top of it. The terminal keeps
 * fixed colours, while the row takes its own from the settings palette.
 */
#include "DiridaZurudidor/GuideViews/InputAccessPicture.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "DiridaZurudidor/GuideViews/Shadow.h"
#include "DiridaZurudidor/Panel/PermissionGuide.h"
#include "DiridaZurudidorDesign/Art/Z4700Desk.h"
#include "DiridaZurudidorDesign/Art/Z4700Picture.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor::guide_views {

namespace design = dirida_zurudidor_design;
using panel::InputPicture;
using panel::SettingsPicture;

namespace {

// The layout, in points from the picture's top-left corner.
constexpr double cornerRadius = 10;
constexpr double inset = 12;
constexpr double terminalTop = 10;
constexpr double terminalHeight = 84;
constexpr double titleBarHeight = 16;
constexpr double windowRadius = 7;
constexpr double textInset = 8;
// Text starts at 10 + 16 + 5 = 31 and the terminal ends at 94, so five lines of this step fit
// (57.5 of 63 points); a sixth would run over the edge.
constexpr double lineStep = 11.5;
// The terminal ends at 10 + 84 = 94, which leaves a gap of 8 points above the row; the row itself
// ends at 130.
constexpr double rowTop = 102;
constexpr double rowHeight = 28;
constexpr double markSide = 16;
constexpr double capsuleHeight = 16;
constexpr double capsuleWidth = 92;

const QColor terminalGround(30, 30, 33);
const QColor terminalBar(46, 46, 50);
const QColor terminalInk(236, 236, 240);
const QColor terminalDim(150, 150, 158);
const QColor promptGreen(120, 214, 128);
const QColor accessGreen(52, 199, 89);

QColor paletteColour(const SettingsPicture::Colour& c) {
    QColor made(c.red, c.green, c.blue);
    // The three colours go in as whole channel values, but the alpha is a fraction from 0 to 1 and
    // needs its own setter.
    made.setAlphaF(static_cast<float>(c.alpha));
    return made;
}

// Mixes each channel, alpha included, in a straight line: t = 0 gives from, t = 1 gives to, and t
// = 0.25 between 0.2 and 0.6 gives 0.3. The caller keeps t within 0 to 1.
QColor blend(const QColor& from, const QColor& to, double t) {
    const auto channel = [t](float a, float b) { return a + static_cast<float>(t) * (b - a); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

QFont labelFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(design::pointSizeFor(size));
    font.setWeight(weight);
    return font;
}

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The floor of the desk pictures, with the light band at its top.
void drawFloor(QPainter& painter, const QRectF& frame) {
    const auto colours =
        design::Z4700Picture::floorColours(*design::Z4700Desk::shared(), design::Z4700Floor::orange);
    QPainterPath corners;
    corners.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(corners, colours.floor.toQColor());
    // The gradient runs the full height, but the band fades from 30% of its own alpha to nothing a
    // quarter of the way down; below that the last stop carries on, so the floor shows unchanged.
    // Fading to the same colour at zero alpha keeps the hue even.
    QLinearGradient band(frame.topLeft(), frame.bottomLeft());
    band.setColorAt(0, colours.band.withAlpha(colours.band.a * 0.3).toQColor());
    band.setColorAt(0.25, colours.band.withAlpha(0).toQColor());
    painter.fillPath(corners, band);
}

void drawTerminal(QPainter& painter, const InputAccessPicture& picture) {
    const QRectF window(inset, terminalTop, SettingsPicture::width - 2 * inset, terminalHeight);
    drawRoundedShadow(painter, window, windowRadius, {QColor(0, 0, 0, 90), 6, {0, 3}});
    design::paint::fillRounded(painter, window, windowRadius, terminalGround);
    // The title bar: the window's name in its middle and its close button at the right.
    painter.save();
    // The bar is a plain rectangle, so it is clipped to the window's shape to round its top
    // corners. Intersecting keeps a clip the caller may have set, and restore() drops this one
    // before the title is drawn.
    QPainterPath clip;
    clip.addRoundedRect(window, windowRadius, windowRadius);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.fillRect(QRectF(window.left(), window.top(), window.width(), titleBarHeight), terminalBar);
    painter.restore();
    design::paint::text(painter, QRectF(window.left(), window.top(), window.width(), titleBarHeight),
                        QStringLiteral("Terminal"), labelFont(8.5, QFont::DemiBold), terminalDim,
                        Qt::AlignHCenter);
    // The centre of a cross 5 points wide, 10 points in from the right edge and halfway down the
    // bar, at y = 10 + 8 = 18.
    const QPointF close(window.right() - 10, window.top() + titleBarHeight / 2);
    painter.setPen(QPen(terminalDim, 1.1, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(close + QPointF(-2.5, -2.5), close + QPointF(2.5, 2.5));
    painter.drawLine(close + QPointF(-2.5, 2.5), close + QPointF(2.5, -2.5));
    // Drawn after the bar, which would otherwise cover the top of the outline.
    design::paint::strokeRoundedInside(painter, window, windowRadius, 0.5, QColor(255, 255, 255, 26));

    // The lines typed so far, the prompt in green, and the cursor after the last character.
    painter.save();
    // Multiplied into the current opacity so that a picture drawn faded stays faded. Only the text
    // and cursor are affected; the window around them keeps its strength.
    painter.setOpacity(painter.opacity() * InputPicture::textOpacity(picture.phase));
    const QFont mono = design::monoFont(7.5, QFont::Normal);
    const double left = window.left() + textInset;
    double top = window.top() + titleBarHeight + 5;
    const auto lines = InputPicture::typedLines(InputPicture::typed(picture.phase));
    // Stays at the start of the first line when nothing has been typed.
    QPointF cursor(left, top);
    for (const std::string& line : lines) {
        const QString shown = fromView(line);
        const QRectF box(left, top, window.width() - 2 * textInset, lineStep);
        // Only lines that begin with the prompt are split in two; the rest is shifted by the
        // prompt's measured width, so the line reads as if drawn in one piece.
        if (shown.startsWith('$')) {
            design::paint::text(painter, box, shown.left(1), mono, promptGreen, Qt::AlignLeft, Qt::ElideNone);
            const double prompt = design::paint::textWidth(mono, shown.left(1));
            design::paint::text(painter, box.adjusted(prompt, 0, 0, 0), shown.mid(1), mono, terminalInk,
                                Qt::AlignLeft, Qt::ElideNone);
        } else {
            design::paint::text(painter, box, shown, mono, terminalInk, Qt::AlignLeft, Qt::ElideNone);
        }
        // Each line moves the cursor to its own end, so after the loop it stands behind the last
        // one, while top is already one line further down.
        cursor = QPointF(left + design::paint::textWidth(mono, shown), top);
        top += lineStep;
    }
    // Typing is complete when the number of lines and the length of the last one match the full
    // text. The count is compared first, so back() is not reached on an empty list while the full
    // text has lines.
    if (lines.size() == InputPicture::lines.size() &&
        lines.back().size() == InputPicture::lines.back().size()) {
        // Everything typed and run: the cursor waits at a new prompt.
        design::paint::text(painter, QRectF(left, top, 10, lineStep), QStringLiteral("$"), mono, promptGreen,
                            Qt::AlignLeft, Qt::ElideNone);
        // Measured with the space after the prompt, so the cursor stands where the next command
        // would begin.
        cursor = QPointF(left + design::paint::textWidth(mono, QStringLiteral("$ ")), top);
    }
    // The block is 11.5 - 3 = 8.5 points high, which leaves 1.5 points free above and below it
    // within the line.
    painter.fillRect(QRectF(cursor.x() + 0.5, cursor.y() + 1.5, 4.5, lineStep - 3),
                     QColor(236, 236, 240, 190));
    painter.restore();
}

void drawAccessRow(QPainter& painter, const InputAccessPicture& picture) {
    const auto palette = SettingsPicture::palette(picture.dark);
    const QRectF row(inset, rowTop, SettingsPicture::width - 2 * inset, rowHeight);
    drawRoundedShadow(painter, row, windowRadius, {QColor(0, 0, 0, 60), 4, {0, 2}});
    design::paint::fillRounded(painter, row, windowRadius, paletteColour(palette.list));
    design::paint::strokeRoundedInside(painter, row, windowRadius, 0.5, paletteColour(palette.outline));

    // Centred on the row: its middle is at 102 + 14 = 116, so the mark reaches from 108 to 124.
    const QRectF mark(row.left() + 8, row.center().y() - markSide / 2, markSide, markSide);
    // Without the image the place stays empty; the device name is positioned from the mark's
    // rectangle and does not move.
    if (const QImage* image = design::BrandAssets::drawn().find(QStringLiteral("BrandMark"))) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(mark, 4, 4);
        painter.setClipPath(clip, Qt::IntersectClip);
        design::drawImage(painter, mark, *image);
        painter.restore();
    }
    const QRectF capsule(row.right() - 6 - capsuleWidth, row.center().y() - capsuleHeight / 2, capsuleWidth,
                         capsuleHeight);
    // The 11 points taken off are the 7 before the name and 4 kept free in front of the capsule,
    // so a long name ends before it.
    design::paint::text(
        painter, QRectF(mark.right() + 7, row.top(), capsule.left() - mark.right() - 11, rowHeight),
        fromView(InputPicture::device), design::monoFont(8.5, QFont::Normal), paletteColour(palette.ink));

    // The access: grey and closed, then green once the rule is applied.
    const double on = std::clamp(InputPicture::access(picture.phase), 0.0, 1.0);
    design::paint::fillCapsule(painter, capsule, blend(paletteColour(palette.trackOff), accessGreen, on));
    // The words change once the capsule is more green than grey.
    const QFont label = labelFont(8, QFont::DemiBold);
    // The closed state uses the row's ink at three quarters of its alpha, which makes it quieter
    // than the device name.
    QColor offInk = paletteColour(palette.ink);
    offInk.setAlphaF(offInk.alphaF() * 0.75F);
    // Words and ink switch together at the halfway point: 0.49 still shows the closed text, 0.5
    // the granted one in white.
    const bool granted = on >= 0.5;
    design::paint::text(painter, capsule,
                        fromView(granted ? InputPicture::accessOn : InputPicture::accessOff), label,
                        granted ? QColor(Qt::white) : offInk, Qt::AlignHCenter);
}

}  // namespace

// The width is the same one the terminal and the row subtract their insets from, so the layout and
// the reported size agree.
QSizeF InputAccessPicture::size() const {
    return {SettingsPicture::width, SettingsPicture::height(false)};
}

void InputAccessPicture::draw(QPainter& painter) const {
    // drawTerminal() leaves its own pen set, and the render hint changes as well; this pair of
    // save() and restore() gives the caller its painter back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawFloor(painter, QRectF(QPointF(0, 0), size()));
    drawTerminal(painter, *this);
    drawAccessRow(painter, *this);
    painter.restore();
}

}  // namespace dirida_zurudidor::guide_views
