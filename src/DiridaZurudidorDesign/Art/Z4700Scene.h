#pragma once

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include "DiridaZurudidorDesign/Art/Z4700Colour.h"

namespace dirida_zurudidor_design {

using Z4700Points = std::vector<QPointF>;

// One scene of the desk illustration: already projected vector art in raw
// units (projected millimetres, y downward) and the layout records beside it.
struct Z4700Scene {
    struct IPad {
        QString side;
        QRectF bounds;
        QPointF port;
        bool operator==(const IPad&) const = default;
    };

    struct Screen {
        QString role;
        QString of;
        int index = 0;
        Z4700Points corners;
        QSizeF mm;
        Z4700Points outline;
        Z4700Points glare;
        double edge = 1;
        double glareOpacity = 0;
        Z4700Colour bg;
        bool operator==(const Screen&) const = default;
    };

    struct Pencil {
        QString role;
        Z4700Points body;
        Z4700Points shade;
        Z4700Points tip;
        Z4700Points ring;
        Z4700Colour fill;
        Z4700Colour shadeFill;
        Z4700Colour tipFill;
        bool operator==(const Pencil&) const = default;
    };

    struct Poly {
        QString role;
        Z4700Colour fill;
        std::optional<double> w;
        Z4700Points points;
        bool operator==(const Poly&) const = default;
    };
    struct Line {
        QString role;
        Z4700Colour stroke;
        double w = 1;
        Z4700Points points;
        bool operator==(const Line&) const = default;
    };
    struct Cable {
        QString role;
        Z4700Points points;
        bool operator==(const Cable&) const = default;
    };
    struct Text {
        QString role;
        QString text;
        Z4700Colour fill;
        double size = 1;
        double length = 0;
        QTransform matrix;
        bool operator==(const Text&) const = default;
    };

    using Op = std::variant<Poly, Line, Cable, Screen, Text, Pencil>;

    struct Segment {
        QPointF from;
        QPointF to;
        bool operator==(const Segment&) const = default;
    };
    struct Shadow {
        QString role;
        Z4700Points points;
        bool operator==(const Shadow&) const = default;
    };
    struct Computer {
        double x = 0;
        double w = 0;
        double top = 0;
        double floor = 0;
        QPointF back;
        double deskY = 0;
        bool operator==(const Computer&) const = default;
    };
    struct CablePath {
        Z4700Points points;
        double width = 4.2;
        std::optional<QPointF> mouth;
        bool operator==(const CablePath&) const = default;
    };
    struct Probe {
        std::vector<double> mm;
        QPointF at;
        bool operator==(const Probe&) const = default;
    };

    std::vector<double> target;
    QRectF bounds;
    std::vector<Segment> grid;
    std::vector<Shadow> shadows;
    std::vector<Op> ops;
    Computer computer;
    std::vector<IPad> ipads;
    std::optional<CablePath> cable;
    std::vector<Probe> probes;

    // A scene object of the document; nothing when a required member is
    // missing or malformed. Malformed optional members take their defaults.
    static std::optional<Z4700Scene> read(const QJsonObject& object);

    // Every entry that is an array of exactly two numbers, in order; any other
    // value (or none) gives an empty list.
    static Z4700Points points(const QJsonValue& value);
    // An array of exactly two numbers; anything else gives nothing.
    static std::optional<QPointF> point(const QJsonValue& value);

    bool operator==(const Z4700Scene&) const = default;
};

// The role of an op, whatever its kind.
const QString& roleOf(const Z4700Scene::Op& op);

}  // namespace dirida_zurudidor_design
