/*
 * Draws the product's mark, application tile and wordmark from numbers in code, with no image
 * files. MarkGeometry holds the mark's shape on a 16-unit grid, and it feeds the smooth painting,
 * the SVG text and the pixel-aligned version, so a change there reaches all three.
 * BrandAssets::drawn renders the named images once, on first use, and the widgets look them up by
 * name at each paint. Some images are templates whose alpha alone counts, coloured by tinted just
 * before drawing. The wordmark is laid out with a font, so the first call to drawn needs a running
 * QGuiApplication.
 */
#include "DiridaZurudidorDesign/Brand.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

namespace {

// Side of the square art in pixels and of the SVG's view box. It makes one grid unit exactly 16
// pixels.
constexpr int artSide = 256;

// The mark's geometry in sixteenths of its side: a tablet seen at a slant with a pencil
// stroke crossing it. The painted mark and the icon's SVG document are both made from it.
struct MarkGeometry {
    // The tablet is centred on the grid: 2.5 + 11 / 2 and 3 + 10 / 2 are both 8. Changing a
    // position without its size moves it off centre.
    static constexpr double tabletX = 2.5, tabletY = 3, tabletWidth = 11, tabletHeight = 10, tabletRadius = 2;
    static constexpr double tabletPen = 1.4, strokePen = 1.6;
    static constexpr double strokeFrom[2] = {5, 10.5};
    static constexpr double strokeControls[2][2] = {{7, 6}, {9, 11}};
    static constexpr double strokeTo[2] = {11.5, 5.5};
};
// The application tile behind the mark: its colour and corner radius as a share of its side.
QColor tileColour() { return {243, 77, 33}; }
constexpr double tileCorner = 0.22;

// Leaves the painter's pen, brush and antialiasing changed, so callers pass one of their own. At
// side 256 a unit is 16 pixels: the tablet starts at x 40, is 176 wide and has a 22.4 pixel pen.
void drawMark(QPainter& p, double side, const QColor& ink) {
    using G = MarkGeometry;
    p.setRenderHint(QPainter::Antialiasing);
    const double u = side / 16;
    QPainterPath tablet;
    tablet.addRoundedRect(QRectF(G::tabletX * u, G::tabletY * u, G::tabletWidth * u, G::tabletHeight * u),
                          G::tabletRadius * u, G::tabletRadius * u);
    p.setPen(QPen(ink, G::tabletPen * u));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tablet);
    QPainterPath stroke;
    stroke.moveTo(G::strokeFrom[0] * u, G::strokeFrom[1] * u);
    stroke.cubicTo(G::strokeControls[0][0] * u, G::strokeControls[0][1] * u, G::strokeControls[1][0] * u,
                   G::strokeControls[1][1] * u, G::strokeTo[0] * u, G::strokeTo[1] * u);
    p.setPen(QPen(ink, G::strokePen * u, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(stroke);
}

// The tile with the white mark on it, filling side by side.
void drawTile(QPainter& p, double side) {
    p.setRenderHint(QPainter::Antialiasing);
    // Without a pen the fill alone sets the tile's edge, and no outline is cut off at the image
    // border. The tile must come before the mark, which is painted over it.
    p.setPen(Qt::NoPen);
    p.setBrush(tileColour());
    p.drawRoundedRect(QRectF(0, 0, side, side), side * tileCorner, side * tileCorner);
    drawMark(p, side, QColor(255, 255, 255));
}

QImage blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so they must be cleared before anything is blended
    // onto them.
    image.fill(Qt::transparent);
    return image;
}

BrandAssets makeDrawn() {
    BrandAssets assets;
    {
        QImage logo = blank(artSide, artSide);
        QPainter p(&logo);
        drawMark(p, artSide, QColor(245, 245, 247));
        assets.images.insert(QStringLiteral("Logo"), logo);
    }
    assets.images.insert(QStringLiteral("BrandMark"), appIcon(artSide));
    {
        QImage template_ = blank(artSide, artSide);
        QPainter p(&template_);
        // Black is only a placeholder: tinted keeps the alpha and replaces the colour.
        drawMark(p, artSide, Qt::black);
        assets.images.insert(QStringLiteral("MenuBarMark"), template_);
    }
    {
        // The letters fill the art: they start at its left edge and reach its right edge (or
        // its top and bottom), so a wordmark of a given height is that size on screen and
        // stands exactly where it is placed.
        constexpr double wordWidth = 1074, wordHeight = 145;
        QImage word = blank(static_cast<int>(wordWidth), static_cast<int>(wordHeight));
        QFont font = macFont(12, 600);
        // Overrides the size given to macFont. The outline is scaled to fit later, so this size
        // and the 14 pixel letter spacing matter mainly as a ratio; change both together to keep
        // the look.
        font.setPixelSize(120);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 14);
        QPainterPath letters;
        letters.addText(0, 0, font, QStringLiteral("VESK XT"));
        const QRectF ink = letters.boundingRect();
        // The smaller ratio keeps the letters inside on both axes. Ink of 1000 by 100, for
        // example, gives min(1.074, 1.45) = 1.074, so it fills the width and is 107.4 high.
        const double scale = std::min(wordWidth / ink.width(), wordHeight / ink.height());
        QPainter p(&word);
        p.setRenderHint(QPainter::Antialiasing);
        // Painter transforms apply to the points in reverse order of these calls: the ink's corner
        // goes to the origin first, then comes the scaling, then the vertical centring. With ink
        // 107.4 high the last shift is (145 - 107.4) / 2 = 18.8. The move to the origin is needed
        // because addText places the baseline, not the top, at y 0.
        p.translate(0, (wordHeight - ink.height() * scale) / 2);
        p.scale(scale, scale);
        p.translate(-ink.topLeft());
        p.fillPath(letters, Qt::black);
        assets.images.insert(QStringLiteral("Wordmark"), word);
    }
    return assets;
}

}  // namespace

const BrandAssets& BrandAssets::drawn() {
    // Built on the first call and constant afterwards, so pointers that find returns from this set
    // stay valid while the program runs.
    static const BrandAssets assets = makeDrawn();
    return assets;
}

const QImage* BrandAssets::find(const QString& name) const {
    const auto found = images.constFind(name);
    // Null for an unknown name. The pointer leads into the map itself, so it is only good while
    // the map lives unchanged.
    return found == images.constEnd() ? nullptr : &*found;
}

QImage appIcon(int side) {
    // Sizes of zero or less become 1, because a null image can't be painted on.
    QImage icon = blank(std::max(1, side), std::max(1, side));
    QPainter p(&icon);
    drawTile(p, icon.width());
    return icon;
}

// Writes by hand the same tile and mark that drawTile paints, in the same order, since later SVG
// elements cover earlier ones. A change to how drawTile or drawMark draws must be repeated here; a
// change to the shared numbers need not be.
QByteArray appIconSvg() {
    using G = MarkGeometry;
    const double u = artSide / 16.0;
    // QByteArray::number ignores the locale, so decimals always use a point, as SVG requires. The
    // tile's corner, 256 * 0.22, comes out as 56.32.
    const auto n = [](double value) { return QByteArray::number(value, 'g', 6); };
    // Scales a grid point and writes it as an SVG pair: the stroke's start (5, 10.5) becomes "80
    // 168".
    const auto at = [&](const double (&point)[2]) { return n(point[0] * u) + ' ' + n(point[1] * u); };
    const QByteArray corner = n(artSide * tileCorner);
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n(artSide) + "\" height=\"" + n(artSide) +
           "\" viewBox=\"0 0 " + n(artSide) + ' ' + n(artSide) + "\">\n";
    svg += "  <rect width=\"" + n(artSide) + "\" height=\"" + n(artSide) + "\" rx=\"" + corner + "\" ry=\"" + corner +
           "\" fill=\"" + tileColour().name().toLatin1() + "\"/>\n";
    svg += "  <rect x=\"" + n(G::tabletX * u) + "\" y=\"" + n(G::tabletY * u) + "\" width=\"" + n(G::tabletWidth * u) +
           "\" height=\"" + n(G::tabletHeight * u) + "\" rx=\"" + n(G::tabletRadius * u) + "\" ry=\"" +
           n(G::tabletRadius * u) + "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + n(G::tabletPen * u) +
           "\"/>\n";
    svg += "  <path d=\"M " + at(G::strokeFrom) + " C " + at(G::strokeControls[0]) + ", " + at(G::strokeControls[1]) +
           ", " + at(G::strokeTo) + "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + n(G::strokePen * u) +
           "\" stroke-linecap=\"round\"/>\n";
    svg += "</svg>\n";
    return svg;
}

QImage menuBarIcon(double size, const BrandAssets& assets, double scale) {
    // The size is in logical units and the scale is pixels per unit: 18 at scale 2 gives 36
    // pixels.
    const int side = std::max(1, static_cast<int>(std::lround(size * scale)));
    QImage icon = blank(side, side);
    // An asset set without this image still gives an icon of the right size, fully transparent.
    if (const QImage* mark = assets.find(QStringLiteral("MenuBarMark"))) {
        QPainter p(&icon);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, side, side), *mark);
    }
    // Set only after painting. A painter opened on an image with ratio 2 works in logical units,
    // so the 36-unit target above would cover 72 pixels.
    icon.setDevicePixelRatio(scale);
    icon.setText(QStringLiteral("Description"), QString::fromLatin1(appName));
    return icon;
}

// Draws the same mark as drawMark but rounds the tablet's frame to whole pixels, which keeps
// straight edges sharp at small sizes. The unit comes from the box's width alone; its height isn't
// used. The painter's state is restored at the end.
void drawMarkOnPixels(QPainter& painter, const QRect& box, const QColor& ink, int widen) {
    using G = MarkGeometry;
    const double u = box.width() / 16.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The tablet's outer edges on whole pixels, its pen's middle line half a pen inside them.
    const int tabletPen = std::max(1, static_cast<int>(std::lround(G::tabletPen * u)));
    const auto edge = [&](double at, int origin) { return origin + static_cast<int>(std::lround(at * u)); };
    // QRect's second corner is the last pixel inside, hence the - 1. For a box 18 wide at x 0 the
    // unit is 1.125: the left edge 1.8 * 1.125 = 2.025 rounds to 2 and the right edge 14.2 * 1.125
    // = 15.975 to 16, so the frame covers pixels 2 to 15.
    const QRect outer(
        QPoint(edge(G::tabletX - G::tabletPen / 2, box.x()), edge(G::tabletY - G::tabletPen / 2, box.y())),
        QPoint(edge(G::tabletX + G::tabletWidth + G::tabletPen / 2, box.x()) - 1,
               edge(G::tabletY + G::tabletHeight + G::tabletPen / 2, box.y()) - 1));
    const double inset = tabletPen / 2.0;
    const QRectF middle = QRectF(outer).adjusted(inset, inset, -inset, -inset);
    // The middle line stays put and the pen grows by widen on both sides. In the 18 pixel example
    // the pen is 2 and the left line lies at x 3, covering 2 to 4; with widen 1 it covers 1 to 5.
    painter.setPen(QPen(ink, tabletPen + 2 * widen));
    painter.drawRoundedRect(middle, G::tabletRadius * u, G::tabletRadius * u);
    // The pencil's stroke is a curve, smoothed whatever its width: at least a pixel wide.
    const auto at = [&](const double(&point)[2]) {
        return QPointF(box.x() + point[0] * u, box.y() + point[1] * u);
    };
    QPainterPath stroke;
    stroke.moveTo(at(G::strokeFrom));
    stroke.cubicTo(at(G::strokeControls[0]), at(G::strokeControls[1]), at(G::strokeTo));
    painter.setPen(QPen(ink, std::max(1.0, G::strokePen * u) + 2 * widen, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(stroke);
    painter.restore();
}

QImage tinted(const QImage& templateImage, const QColor& colour) {
    QImage out = templateImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceIn multiplies the new colour by the alpha already there and drops the old colour, so
    // the shape and its soft edges survive. The caller's template is untouched, because painting
    // detaches the copy.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    return out;
}

// Stretches the whole image onto the target, so keeping the aspect is up to the caller. Saving the
// state keeps the two hints from leaking into later drawing.
void drawImage(QPainter& painter, const QRectF& target, const QImage& image) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(target, image);
    painter.restore();
}

BrandCircle::BrandCircle(bool large, bool brand, QWidget* parent)
    : DesignWidget(parent), large_(large), brand_(brand) {
    setFixedSize(sizeHint());
}

QSize BrandCircle::sizeHint() const {
    const int d = static_cast<int>(discSize());
    return {d, d};
}

void BrandCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double d = discSize();
    const double g = glyphSize();
    const QRectF disc((width() - d) / 2, (height() - d) / 2, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(MacColor::brandDisc());
    p.drawEllipse(disc);
    const QRectF glyph(disc.center().x() - g / 2, disc.center().y() - g / 2, g, g);
    if (brand_) {
        // The name must match the key used in makeDrawn, since the result is dereferenced
        // directly. This image already has its final colour, so it isn't tinted.
        drawImage(p, glyph, *BrandAssets::drawn().find(QStringLiteral("Logo")));
    } else {
        // Rendered at four pixels per logical unit, so there is detail to spare on dense screens.
        // The text colour is asked for at each paint instead of being stored.
        drawImage(p, glyph, tinted(menuBarIcon(g, BrandAssets::drawn(), 4), MacColor::text()));
    }
    p.setPen(QPen(MacColor::white(0.16), 0.5));
    p.setBrush(Qt::NoBrush);
    // Inset by half the 0.5 pen, so the ring's outer edge meets the disc's edge. It is drawn last
    // to lie over the glyph.
    p.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
}

BrandLogo::BrandLogo(double width, double aspect, QWidget* parent)
    : DesignWidget(parent), width_(width), aspect_(aspect) {
    setFixedSize(sizeHint());
}

QSizeF BrandLogo::frame() const {
    // The aspect is width over height: 200 wide at aspect 4 is 50 high. An aspect of zero or less
    // gives a square, which avoids the division.
    return {width_, aspect_ > 0 ? width_ / aspect_ : width_};
}

QSize BrandLogo::sizeHint() const {
    // Rounds to whole pixels, so the widget can differ slightly from frame; paintEvent centres the
    // exact frame to split the difference.
    return frame().toSize();
}

void BrandLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSizeF f = frame();
    drawImage(p, QRectF((width() - f.width()) / 2, (height() - f.height()) / 2, f.width(), f.height()),
              *BrandAssets::drawn().find(QStringLiteral("Logo")));
}

BrandMark::BrandMark(QWidget* parent) : DesignWidget(parent) {}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage& image = *BrandAssets::drawn().find(QStringLiteral("BrandMark"));
    // Fill: the larger scale, centred; what lies outside the widget is cut by Qt.
    const double scale = std::max(width() / static_cast<double>(image.width()),
                                  height() / static_cast<double>(image.height()));
    const QSizeF s(image.width() * scale, image.height() * scale);
    drawImage(p, QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), image);
}

MacWordmark::MacWordmark(double height, QWidget* parent) : DesignWidget(parent), height_(height) {
    setFixedSize(sizeHint());
    // The letters are painted as an image, so a screen reader has only this name to go by.
    setAccessibleName(QString::fromLatin1(appName));
}

QSize MacWordmark::sizeHint() const {
    return QSizeF(height_ * wordmarkAspect, height_).toSize();
}

void MacWordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The stored wordmark is black and serves as a template; tinting it at each paint uses the
    // text colour of that moment.
    drawImage(p, QRectF(QPointF(0, 0), frame()),
              tinted(*BrandAssets::drawn().find(QStringLiteral("Wordmark")), MacColor::text()));
}

}  // namespace dirida_zurudidor_design
