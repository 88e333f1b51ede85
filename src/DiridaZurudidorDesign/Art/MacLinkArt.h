#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "DiridaZurudidorDesign/Art/Z4700Picture.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "MorvitReceiver/ReceiverRoute.h"

class QPainter;
class QTimer;

namespace dirida_zurudidor_design {

using morvit_receiver::ReceiverRoute;

// The small desk picture that shows the state of the link to the iPad: dimmed
// screens and rings pulsing from the iPad's port while nothing is connected,
// the cable plugged in over USB, a Wi-Fi mark over the iPad on Wi-Fi. Every
// function maps its arguments to exactly one drawing.
namespace MacLinkArt {

// The fixed time of the still picture.
inline constexpr double stillTime = 0.9;

struct Ring {
    double radius = 0;
    double opacity = 0;
    bool operator==(const Ring&) const = default;
};

// The three rings at time t for a base radius, in drawing order.
std::array<Ring, 3> rings(double t, double base);

Z4700Picture picture(std::optional<ReceiverRoute> route, QSizeF size);

// One frame; nothing unless the size is positive in both directions. It is the desk
// with the route's mark drawn over it.
void drawFrame(QPainter& painter, std::optional<ReceiverRoute> route, QSizeF size, double time);
// The desk alone: everything of a frame but the rings or the Wi-Fi mark.
void drawDesk(QPainter& painter, std::optional<ReceiverRoute> route, QSizeF size);
// The desk in Display mode: this computer's screen lit, and the iPad beside it showing that
// screen. Nothing unless the size is positive in both directions.
void drawShowingDesk(QPainter& painter, QSizeF size);
// What stands over the desk for the route: the rings at this time with no iPad, the Wi-Fi
// mark over the iPad on Wi-Fi, nothing on the cable.
void drawRouteMark(QPainter& painter, std::optional<ReceiverRoute> route, QSizeF size, double time);

// The rings' base radius on a canvas of this size: they grow from 0.6 to 2.2 times it.
double ringBase(QSizeF size);
// Seconds from one frame of the rings to the next on a canvas of this size, with this many
// screen pixels a point: the time the fastest ring takes to grow by one screen pixel, and
// never under 1/30 s.
double ripplesFrameInterval(QSizeF size, double pixelRatio);

// Where the rings of the unconnected picture can draw on a canvas of this size (their
// largest radius and line around the port); empty when nothing is drawn.
QRectF ripplesBounds(QSizeF size);

// The ripples around a port point, sized by the iPad's box.
void drawRipples(QPainter& painter, QPointF port, const QRectF& box, double time);
void drawWifiMark(QPainter& painter, const QRectF& box);
void paintMacScreen(QPainter& painter, bool lit, const QRectF& rect);
void drawMenuBarMark(QPainter& painter, const QColor& tint, const QRectF& square);
void paintIPadScreen(QPainter& painter, const QRectF& rect, double opacity);
// The radius of the iPad screen's dots: a tenth of the grid step, to two decimals.
double ipadDotRadius(double width);

// Seconds since 1 January 2001 00:00 UTC, the animated picture's clock.
double referenceSeconds();

}  // namespace MacLinkArt

// The link art as a widget: animated while no iPad is connected, motion is allowed and it
// is shown, a frame each time the fastest ring has grown by a screen pixel (30 a second at
// most; only the rings' square is drawn again), one still frame otherwise. It follows the desktop's
// reduce-motion setting alone (the environment's `systemReduceMotion`), never the
// application's override. It fills the space its container offers.
class MacLinkArtView : public DesignWidget {
public:
    explicit MacLinkArtView(QWidget* parent = nullptr);

    void setRoute(std::optional<ReceiverRoute> route);
    void setStill(bool still);
    // Seconds on the picture's clock; the reference-date clock unless replaced.
    void setClock(std::function<double()> clock);

    bool animating() const;
    // Whether its frames run: only while it animates and is shown.
    bool ticking() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    void updateTimer();

    std::optional<ReceiverRoute> route_;
    bool still_ = false;
    std::function<double()> clock_;
    QTimer* timer_ = nullptr;
    // The desk under the moving rings, drawn once for the canvas's pixels; empty while still.
    QImage desk_;
};

}  // namespace dirida_zurudidor_design
