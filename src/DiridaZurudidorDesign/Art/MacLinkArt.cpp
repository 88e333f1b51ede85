#include "DiridaZurudidorDesign/Art/MacLinkArt.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>

#include "DiridaZurudidorDesign/Brand.h"

namespace dirida_zurudidor_design {
namespace MacLinkArt {
namespace {

QColor rgb(int r, int g, int b, double opacity = 1) {
    QColor colour(r, g, b);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

const QColor ipadScreen = rgb(27, 28, 31);
const QColor wifiInk = rgb(18, 18, 18);
const QColor glow = rgb(243, 243, 245);
const QColor menuDot = rgb(233, 233, 238);

// The fractional part in [0, 1), also for negative values.
double fraction(double x) {
    double p = std::fmod(x, 1.0);
    if (p < 0) {
        p += 1;
    }
    return p >= 1 ? 0 : p;
}

// The standard normal distribution function.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// A disc of the given radius seen through a Gaussian blur: a radial gradient
// whose opacity follows the disc's edge spread by the blur.
void fillBlurredDisc(QPainter& p, QPointF centre, double radius, double sigma, const QColor& colour) {
    const double outer = radius + 3 * sigma;
    if (!(outer > 0)) {
        return;
    }
    QRadialGradient gradient(centre, outer);
    constexpr int stops = 24;
    for (int i = 0; i <= stops; ++i) {
        const double r = outer * i / stops;
        QColor c = colour;
        c.setAlphaF(static_cast<float>(colour.alphaF() * normalCdf((radius - r) / sigma)));
        gradient.setColorAt(static_cast<double>(i) / stops, c);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(centre, outer, outer);
}

void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, colour);
}

// A ring's cycle: it is born every `ringCycle` seconds, `ringSpacing` after the one
// before, and grows from 0.6 to 0.6 + `ringGrowth` bases over the first `growingShare` of
// its cycle.
constexpr double ringCycle = 2.4;
constexpr double ringSpacing = 0.8;
constexpr double growingShare = 0.7;
constexpr double ringGrowth = 1.6;

}  // namespace

std::array<Ring, 3> rings(double t, double base) {
    std::array<Ring, 3> result{};
    for (std::size_t k = 0; k < result.size(); ++k) {
        const double p = fraction((t - ringSpacing * static_cast<double>(k)) / ringCycle);
        const double a = std::isfinite(p) ? std::min(p / growingShare, 1.0) : 0.0;
        const double e = 1 - (1 - a) * (1 - a);
        result[k] = {base * (0.6 + ringGrowth * e), 0.63 * (1 - e)};
    }
    return result;
}

Z4700Picture picture(std::optional<ReceiverRoute> route, QSizeF size) {
    const auto kind = route == ReceiverRoute::usb ? Z4700SceneKind::pairIn : Z4700SceneKind::pair;
    const auto& desk = Z4700Desk::shared();
    const Z4700Scene* scene = desk->scene(kind);
    const QRectF b = scene ? scene->bounds : QRectF(0, 0, 1, 1);
    const double w = size.width();
    const double h = size.height();
    const double s = std::min(0.88 * w / std::max(b.width(), 1e-9), 0.88 * h / std::max(b.height(), 1e-9));
    const QPointF offset(w / 2 - s * b.center().x(), h / 2 - s * b.center().y());
    return {kind, size, 0, s, offset, desk};
}

namespace {

QRectF ipadBox(const Z4700Picture& pic) {
    if (const Z4700Scene* scene = pic.desk->scene(pic.kind); scene && !scene->ipads.empty()) {
        return pic.transform().mapRect(scene->ipads.front().bounds);
    }
    return {};
}

double ripplesBase(const QRectF& box) { return std::max(0.07 * box.width(), 4.0); }

}  // namespace

double ringBase(QSizeF size) { return ripplesBase(ipadBox(picture(std::nullopt, size))); }

double ripplesFrameInterval(QSizeF size, double pixelRatio) {
    const double ratio = std::isfinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1.0;
    // A ring grows fastest as it is born: its ease 1 - (1 - a)^2 rises 2 for each unit of a,
    // and a runs from 0 to 1 in growingShare x ringCycle seconds.
    const double pixelsPerSecond = ringBase(size) * ringGrowth * 2 / (growingShare * ringCycle) * ratio;
    return std::max(1.0 / 30, 1.0 / pixelsPerSecond);
}

void drawFrame(QPainter& painter, std::optional<ReceiverRoute> route, QSizeF size, double time) {
    drawDesk(painter, route, size);
    drawRouteMark(painter, route, size, time);
}

void drawDesk(QPainter& painter, std::optional<ReceiverRoute> route, QSizeF size) {
    if (!(size.width() > 0 && size.height() > 0)) {
        return;
    }
    const Z4700Picture pic = picture(route, size);
    const bool connected = route.has_value();
    Z4700Dress computer;
    computer.dim = connected ? 0 : 0.45;
    computer.screen = [connected](QPainter& p, const Z4700Screen& screen) { paintMacScreen(p, connected, screen.rect); };
    Z4700Dress ipad;
    ipad.bg = Z4700Colour{27 / 255.0, 28 / 255.0, 31 / 255.0, 1};
    ipad.dim = connected ? 0 : 0.35;
    ipad.screen = [](QPainter& p, const Z4700Screen& screen) { paintIPadScreen(p, screen.rect, 0.3); };
    Z4700Picture::draw(painter, pic, computer, {ipad}, std::nullopt, false, std::nullopt);
}

namespace {

// This computer's screen with a drawing open in a window: the picture the iPad shows too.
void paintDrawingScreen(QPainter& painter, const QRectF& rect) {
    paintMacScreen(painter, true, rect);
    const double W = rect.width();
    const double H = rect.height();
    const QRectF window(rect.left() + 0.16 * W, rect.top() + 0.17 * H, 0.68 * W, 0.7 * H);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, window, 0.03 * H, rgb(236, 236, 240));
    painter.fillRect(QRectF(window.left(), window.top(), window.width(), 0.09 * H), rgb(207, 207, 213));
    QPainterPath stroke(
        QPointF(window.left() + 0.14 * window.width(), window.top() + 0.78 * window.height()));
    stroke.cubicTo(QPointF(window.left() + 0.35 * window.width(), window.top() + 0.2 * window.height()),
                   QPointF(window.left() + 0.6 * window.width(), window.top() + 1.05 * window.height()),
                   QPointF(window.left() + 0.86 * window.width(), window.top() + 0.32 * window.height()));
    painter.setPen(
        QPen(rgb(255, 92, 40), std::max(0.045 * H, 0.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);
    painter.restore();
}

}  // namespace

void drawShowingDesk(QPainter& painter, QSizeF size) {
    if (!(size.width() > 0 && size.height() > 0)) {
        return;
    }
    const Z4700Picture pic = picture(ReceiverRoute::wifi, size);
    const auto showing = [](QPainter& p, const Z4700Screen& screen) { paintDrawingScreen(p, screen.rect); };
    Z4700Dress computer;
    computer.screen = showing;
    Z4700Dress ipad;
    ipad.bg = Z4700Colour{ipadScreen.redF(), ipadScreen.greenF(), ipadScreen.blueF(), 1};
    ipad.screen = showing;
    Z4700Picture::draw(painter, pic, computer, {ipad}, std::nullopt, false, std::nullopt);
}

void drawRouteMark(QPainter& painter, std::optional<ReceiverRoute> route, QSizeF size, double time) {
    if (!(size.width() > 0 && size.height() > 0)) {
        return;
    }
    const Z4700Picture pic = picture(route, size);
    const QRectF box = ipadBox(pic);
    if (!route) {
        drawRipples(painter, pic.portPoint(0), box, time);
    } else if (*route == ReceiverRoute::wifi) {
        drawWifiMark(painter, box);
    }
}

QRectF ripplesBounds(QSizeF size) {
    if (!(size.width() > 0 && size.height() > 0)) {
        return {};
    }
    const Z4700Picture pic = picture(std::nullopt, size);
    // The largest ring, its line and a pixel of antialiasing.
    const double reach = 2.2 * ripplesBase(ipadBox(pic)) + 2;
    const QPointF port = pic.portPoint(0);
    return QRectF(port.x() - reach, port.y() - reach, 2 * reach, 2 * reach);
}

void drawRipples(QPainter& painter, QPointF port, const QRectF& box, double time) {
    const double base = ripplesBase(box);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const Ring& ring : rings(time, base)) {
        painter.setPen(QPen(rgb(255, 255, 255, ring.opacity), 1));
        painter.drawEllipse(port, ring.radius, ring.radius);
    }
    painter.restore();
}

void drawWifiMark(QPainter& painter, const QRectF& box) {
    const double base = std::max(0.17 * box.width(), 11.0);
    const double cx = box.center().x();
    const double top = box.top() - 7;
    QPen pen(wifiInk, 0.16 * base, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const double f : {0.42, 0.78, 1.15}) {
        const double r = f * base;
        const double c = 0.72 * r;
        const double y = top - 0.62 * r;
        const double rise = std::sqrt(std::max(r * r - c * c, 0.0));
        const QPointF centre(cx, y + rise);
        const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        // Angles counter-clockwise from three o'clock with y up, as arcs take them.
        const double from = std::atan2(rise, -c) * 180 / M_PI;
        const double to = std::atan2(rise, c) * 180 / M_PI;
        QPainterPath arc;
        arc.arcMoveTo(circle, from);
        arc.arcTo(circle, from, to - from);
        painter.strokePath(arc, pen);
    }
    QPainterPath dot;
    dot.addEllipse(QPointF(cx, top - 0.04 * base), 0.11 * base, 0.11 * base);
    painter.fillPath(dot, wifiInk);
    painter.restore();
}

void paintMacScreen(QPainter& painter, bool lit, const QRectF& rect) {
    const double W = rect.width();
    const double H = rect.height();
    const double m = 0.065 * H;
    const double x = rect.left();
    const double y = rect.top();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, rgb(30, 30, 34));
    gradient.setColorAt(0.55, rgb(16, 16, 19));
    gradient.setColorAt(1, rgb(11, 11, 13));
    painter.fillRect(rect, gradient);
    // A soft glow rising from the lower left: the blur of radius 14 read as a
    // Gaussian of standard deviation 7.
    fillBlurredDisc(painter, QPointF(x + 0.1 * W, y + 1.05 * H), 0.42 * W, 7, rgb(243, 243, 245, 0.16));
    painter.fillRect(QRectF(x, y, W, m), rgb(0, 0, 0, 0.42));
    QPainterPath dot;
    dot.addEllipse(QPointF(x + 0.04 * W, y + 0.5 * m), 0.22 * m, 0.22 * m);
    painter.fillPath(dot, menuDot);
    const QColor titles = rgb(207, 207, 213, 0.7);
    for (const double at : {0.08, 0.13, 0.18}) {
        fillRounded(painter, QRectF(x + at * W, y + 0.38 * m, 0.035 * W, 0.24 * m), 0.1 * m, titles);
    }
    const double side = 0.065 * H * 0.32 * 2.2;
    const QPointF markCentre(x + 0.83 * W, y + 0.5 * 0.065 * H);
    drawMenuBarMark(painter, lit ? glow : menuDot,
                    QRectF(markCentre.x() - side / 2, markCentre.y() - side / 2, side, side));
    fillRounded(painter, QRectF(x + 0.88 * W, y + 0.38 * m, 0.08 * W, 0.24 * m), 0.1 * m, titles);
    painter.restore();
}

void drawMenuBarMark(QPainter& painter, const QColor& tint, const QRectF& square) {
    if (square.isEmpty()) {
        return;
    }
    // Only the template's alpha counts. The picture uses two tints; each is made once
    // (drawing runs on the main thread only).
    static std::map<QRgb, QImage> tintedMarks;
    auto found = tintedMarks.find(tint.rgba());
    if (found == tintedMarks.end()) {
        const QImage* mark = BrandAssets::drawn().find(QStringLiteral("MenuBarMark"));
        if (mark == nullptr) {
            return;
        }
        found = tintedMarks.emplace(tint.rgba(), tinted(*mark, tint)).first;
    }
    drawImage(painter, square, found->second);
}

void paintIPadScreen(QPainter& painter, const QRectF& rect, double opacity) {
    const double step = rect.width() / 26;
    if (!(step > 0)) {
        return;
    }
    const double d = ipadDotRadius(rect.width());
    QPainterPath dots;
    for (double y = rect.top() + 0.75 * step; y < rect.bottom(); y += step) {
        for (double x = rect.left() + 0.75 * step; x < rect.right(); x += step) {
            dots.addEllipse(QPointF(x, y), d, d);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(dots, rgb(255, 255, 255, opacity));
    painter.restore();
}

double ipadDotRadius(double width) {
    return std::round(width / 26 * 0.1 * 100) / 100;  // std::round takes halves away from zero
}

double referenceSeconds() {
    constexpr qint64 referenceEpochMs = 978307200000;  // 2001-01-01T00:00:00Z
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

}  // namespace MacLinkArt

MacLinkArtView::MacLinkArtView(QWidget* parent)
    : DesignWidget(parent), clock_(&MacLinkArt::referenceSeconds), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The timer is a child of the view: it stops and goes with it.
    // Only the rings move: the rest of the picture is not drawn again.
    connect(timer_, &QTimer::timeout, this,
            [this] { update(MacLinkArt::ripplesBounds(QSizeF(size())).toAlignedRect().adjusted(-1, -1, 1, 1)); });
    updateTimer();
}

void MacLinkArtView::setRoute(std::optional<ReceiverRoute> route) {
    route_ = route;
    updateTimer();
    update();
}

void MacLinkArtView::setStill(bool still) {
    still_ = still;
    updateTimer();
    update();
}

void MacLinkArtView::setClock(std::function<double()> clock) {
    clock_ = std::move(clock);
    update();
}

bool MacLinkArtView::animating() const { return !route_ && !still_ && !environment().systemReduceMotion; }

bool MacLinkArtView::ticking() const { return timer_->isActive(); }

void MacLinkArtView::showEvent(QShowEvent* event) {
    DesignWidget::showEvent(event);
    updateTimer();
}

void MacLinkArtView::hideEvent(QHideEvent* event) {
    DesignWidget::hideEvent(event);
    updateTimer();
}

void MacLinkArtView::environmentChanged() {
    updateTimer();
    update();
}

void MacLinkArtView::resizeEvent(QResizeEvent* event) {
    DesignWidget::resizeEvent(event);
    updateTimer();
}

void MacLinkArtView::updateTimer() {
    // A frame each time the fastest ring has grown by a pixel of the screen (30 a second at
    // most): each frame costs the window a paint and a flush, and one that moves the rings
    // by a fraction of a pixel shows next to nothing.
    const double interval = MacLinkArt::ripplesFrameInterval(QSizeF(size()), devicePixelRatioF());
    timer_->setInterval(static_cast<int>(std::ceil(interval * 1000)));
    if (animating() && isVisible()) {
        timer_->start();
    } else {
        timer_->stop();
    }
}

void MacLinkArtView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF canvas(size());
    // The kept desk is one pixel a point: drawn at another scale (a screen or a picture of
    // twice the pixels, whose painter scales), each frame draws the whole picture.
    if (!animating() || !clock_ || painter.deviceTransform().isScaling()) {
        desk_ = QImage();
        MacLinkArt::drawFrame(painter, route_, canvas, animating() && clock_ ? clock_() : MacLinkArt::stillTime);
        return;
    }
    // While the rings move, the desk under them is drawn once and laid down again for each
    // frame: the rings alone change.
    const QSize pixels = canvas.toSize();
    if (desk_.size() != pixels) {
        desk_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        desk_.fill(Qt::transparent);
        if (!pixels.isEmpty()) {
            QPainter deskPainter(&desk_);
            deskPainter.setRenderHint(QPainter::Antialiasing);
            MacLinkArt::drawDesk(deskPainter, route_, canvas);
        }
    }
    painter.drawImage(QPointF(0, 0), desk_);
    MacLinkArt::drawRouteMark(painter, route_, canvas, clock_());
}

}  // namespace dirida_zurudidor_design
