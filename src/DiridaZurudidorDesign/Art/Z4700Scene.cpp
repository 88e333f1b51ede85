/*
 * Turns one scene's JSON object into a Z4700Scene. Z4700Scene::read first checks the three members
 * it can't do without, bounds, comp and ops, and gives up before building anything if one has the
 * wrong shape. The rest goes through small readers that test the JSON type and put a default in
 * place of a missing or mistyped value, without converting. A bad entry costs more or less by
 * list: a bad point or an unreadable op is skipped alone, while a non-object among the ops rejects
 * the scene. Nothing is kept between calls.
 */
#include "DiridaZurudidorDesign/Art/Z4700Scene.h"

#include <cmath>
#include <limits>

#include <QJsonArray>

namespace dirida_zurudidor_design {
namespace {

// The array's numbers when every entry is a number; nothing otherwise.
std::optional<std::vector<double>> numberList(const QJsonValue& value) {
    // An empty array passes and gives an engaged but empty vector, so callers that index the
    // result must check its size first.
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    std::vector<double> numbers;
    numbers.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue& entry : array) {
        if (!entry.isDouble()) {
            return std::nullopt;
        }
        numbers.push_back(entry.toDouble());
    }
    return numbers;
}

// Every entry an object; nothing otherwise.
std::optional<std::vector<QJsonObject>> objectList(const QJsonValue& value) {
    if (!value.isArray()) {
        return std::nullopt;
    }
    std::vector<QJsonObject> objects;
    for (const QJsonValue& entry : value.toArray()) {
        // One entry of another type discards the whole list. For ops that rejects the scene; for
        // shadows, ips and probes it only leaves that list empty.
        if (!entry.isObject()) {
            return std::nullopt;
        }
        objects.push_back(entry.toObject());
    }
    return objects;
}

double number(const QJsonObject& object, const QString& key, double otherwise) {
    // A missing key yields an undefined value, which fails the type test like any wrong type. A
    // number written as text, such as "3", also gives the default.
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : otherwise;
}

QString text(const QJsonObject& object, const QString& key, const QString& otherwise = {}) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : otherwise;
}

// A missing or non-text colour reads as the empty text: opaque black.
Z4700Colour colour(const QJsonObject& object, const QString& key) {
    return Z4700Colour::parse(text(object, key));
}

// A JSON number that is an integer within int's range.
int wholeNumber(const QJsonValue& value, int otherwise) {
    if (!value.isDouble()) {
        return otherwise;
    }
    const double v = value.toDouble();
    // The range is tested before the cast because converting a double outside int's range is
    // undefined behaviour. 2.0 gives 2, while 2.5 and 3e9 give the fallback.
    if (std::trunc(v) != v || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max()) {
        return otherwise;
    }
    return static_cast<int>(v);
}

// Picks the variant's alternative from the text under "k". An unknown or non-text kind gives
// nothing, and read then leaves out that op alone. Bad colours, numbers and point lists don't
// reject an op, so one can come back with no points at all.
std::optional<Z4700Scene::Op> readOp(const QJsonObject& op) {
    const QString role = text(op, QStringLiteral("role"));
    const QJsonValue kindValue = op.value(QStringLiteral("k"));
    if (!kindValue.isString()) {
        return std::nullopt;
    }
    const QString kind = kindValue.toString();
    const QJsonValue p = op.value(QStringLiteral("p"));
    if (kind == u"poly") {
        Z4700Scene::Poly poly{role, colour(op, QStringLiteral("fill")), std::nullopt, Z4700Scene::points(p)};
        // Left unset instead of defaulted, so a polygon without a width stays distinct from one
        // whose width is 0.
        if (const QJsonValue w = op.value(QStringLiteral("w")); w.isDouble()) {
            poly.w = w.toDouble();
        }
        return poly;
    }
    if (kind == u"line") {
        return Z4700Scene::Line{role, colour(op, QStringLiteral("stroke")), number(op, QStringLiteral("w"), 1),
                                Z4700Scene::points(p)};
    }
    if (kind == u"cable") {
        return Z4700Scene::Cable{role, Z4700Scene::points(p)};
    }
    if (kind == u"screen") {
        // An empty "mm" list has no width to read: it is taken as absent.
        std::vector<double> mm = numberList(op.value(QStringLiteral("mm"))).value_or(std::vector<double>{});
        if (mm.empty()) {
            mm = {1, 1};
        }
        Z4700Scene::Screen screen;
        screen.role = role;
        screen.of = text(op, QStringLiteral("of"));
        screen.index = wholeNumber(op.value(QStringLiteral("index")), 0);
        // The number of corners isn't checked here. Malformed points are dropped by points, so the
        // list can be shorter than four.
        screen.corners = Z4700Scene::points(op.value(QStringLiteral("corners")));
        // A single number is taken as the width with height 1: [300] gives 300 by 1, and an absent
        // list gives 1 by 1.
        screen.mm = QSizeF(mm[0], mm.size() >= 2 ? mm[1] : 1);
        screen.outline = Z4700Scene::points(op.value(QStringLiteral("outline")));
        screen.glare = Z4700Scene::points(op.value(QStringLiteral("glare")));
        screen.edge = number(op, QStringLiteral("edge"), 1);
        screen.glareOpacity = number(op, QStringLiteral("glareOpacity"), 0);
        screen.bg = colour(op, QStringLiteral("bg"));
        return screen;
    }
    if (kind == u"text") {
        // A missing or non-numeric matrix falls back to the identity, but a numeric list of the
        // wrong length drops the op. The order is QTransform's m11, m12, m21, m22, dx, dy, so [1,
        // 0, 0, 1, 5, 7] moves the text by (5, 7).
        const std::vector<double> m =
            numberList(op.value(QStringLiteral("m"))).value_or(std::vector<double>{1, 0, 0, 1, 0, 0});
        if (m.size() != 6) {
            return std::nullopt;
        }
        return Z4700Scene::Text{role,
                                text(op, QStringLiteral("text")),
                                colour(op, QStringLiteral("fill")),
                                number(op, QStringLiteral("size"), 1),
                                number(op, QStringLiteral("length"), 0),
                                QTransform(m[0], m[1], m[2], m[3], m[4], m[5])};
    }
    if (kind == u"pencil") {
        return Z4700Scene::Pencil{role,
                                  Z4700Scene::points(op.value(QStringLiteral("body"))),
                                  Z4700Scene::points(op.value(QStringLiteral("shade"))),
                                  Z4700Scene::points(op.value(QStringLiteral("tip"))),
                                  Z4700Scene::points(op.value(QStringLiteral("ring"))),
                                  colour(op, QStringLiteral("fill")),
                                  colour(op, QStringLiteral("shadeFill")),
                                  colour(op, QStringLiteral("tipFill"))};
    }
    return std::nullopt;
}

std::vector<Z4700Scene::Segment> readGrid(const QJsonValue& value) {
    std::vector<Z4700Scene::Segment> grid;
    if (!value.isArray()) {
        return grid;
    }
    for (const QJsonValue& rowValue : value.toArray()) {
        const auto row = numberList(rowValue);
        if (!row) {
            return {};  // one row that is not a number list empties the grid
        }
        // A numeric row of another length is skipped alone. [0, 0, 10, 0] becomes the segment from
        // (0, 0) to (10, 0).
        if (row->size() == 4) {
            grid.push_back({{(*row)[0], (*row)[1]}, {(*row)[2], (*row)[3]}});
        }
    }
    return grid;
}

}  // namespace

Z4700Points Z4700Scene::points(const QJsonValue& value) {
    Z4700Points result;
    if (!value.isArray()) {
        return result;
    }
    for (const QJsonValue& entry : value.toArray()) {
        // Skipping a bad entry moves the later points up, so positions in the result need not
        // match positions in the JSON array.
        if (const auto p = point(entry)) {
            result.push_back(*p);
        }
    }
    return result;
}

std::optional<QPointF> Z4700Scene::point(const QJsonValue& value) {
    const auto numbers = numberList(value);
    if (!numbers || numbers->size() != 2) {
        return std::nullopt;
    }
    return QPointF((*numbers)[0], (*numbers)[1]);
}

// The required members are checked before anything is built, so a caller gets a whole scene or
// none. Only comp's being an object is required: its own members default to zero.
std::optional<Z4700Scene> Z4700Scene::read(const QJsonObject& object) {
    const auto bounds = numberList(object.value(QStringLiteral("bounds")));
    if (!bounds || bounds->size() != 4) {
        return std::nullopt;
    }
    const QJsonValue compValue = object.value(QStringLiteral("comp"));
    if (!compValue.isObject()) {
        return std::nullopt;
    }
    const auto opObjects = objectList(object.value(QStringLiteral("ops")));
    if (!opObjects) {
        return std::nullopt;
    }

    Z4700Scene scene;
    const auto& b = *bounds;
    // The JSON holds two opposite corners while QRectF wants a corner and a size: [10, 20, 110,
    // 70] becomes x 10, y 20, width 100, height 50.
    scene.bounds = QRectF(b[0], b[1], b[2] - b[0], b[3] - b[1]);
    scene.ops.reserve(opObjects->size());
    // Ops that can't be read are left out, and the others keep their order.
    for (const QJsonObject& op : *opObjects) {
        if (auto read = readOp(op)) {
            scene.ops.push_back(std::move(*read));
        }
    }
    scene.grid = readGrid(object.value(QStringLiteral("grid")));
    // value_or returns a new vector by value, which the loop keeps alive until it ends; the
    // optional itself is gone by then.
    for (const QJsonObject& shadow : objectList(object.value(QStringLiteral("shadows"))).value_or(std::vector<QJsonObject>{})) {
        scene.shadows.push_back({text(shadow, QStringLiteral("role")), points(shadow.value(QStringLiteral("p")))});
    }
    for (const QJsonObject& ipad : objectList(object.value(QStringLiteral("ips"))).value_or(std::vector<QJsonObject>{})) {
        // These bounds are read as x, y, width and height, unlike the scene's two corners. A bad
        // port becomes (0, 0), so every object in the list still yields one iPad and the indices
        // match the JSON.
        scene.ipads.push_back({text(ipad, QStringLiteral("side"), QStringLiteral("right")),
                               QRectF(number(ipad, QStringLiteral("x"), 0), number(ipad, QStringLiteral("y"), 0),
                                      number(ipad, QStringLiteral("w"), 0), number(ipad, QStringLiteral("h"), 0)),
                               point(ipad.value(QStringLiteral("port"))).value_or(QPointF())});
    }
    // Without a cable object the optional stays unset. With one, a bad mouth also stays unset
    // instead of becoming (0, 0), so its absence can be told apart.
    if (const QJsonValue cable = object.value(QStringLiteral("cable")); cable.isObject()) {
        const QJsonObject c = cable.toObject();
        scene.cable = CablePath{points(c.value(QStringLiteral("p"))), number(c, QStringLiteral("w"), 4.2),
                                point(c.value(QStringLiteral("mouth")))};
    }
    for (const QJsonObject& probe : objectList(object.value(QStringLiteral("probes"))).value_or(std::vector<QJsonObject>{})) {
        // A probe with a malformed "mm" is kept with an empty list, so check the size before
        // indexing it.
        scene.probes.push_back({numberList(probe.value(QStringLiteral("mm"))).value_or(std::vector<double>{}),
                                point(probe.value(QStringLiteral("at"))).value_or(QPointF())});
    }
    scene.target = numberList(object.value(QStringLiteral("target"))).value_or(std::vector<double>{});
    const QJsonObject comp = compValue.toObject();
    // Filled by position in the order Computer declares its members. Most are doubles, so
    // reordering them there would mix up values without a compile error.
    scene.computer = {number(comp, QStringLiteral("x"), 0),     number(comp, QStringLiteral("w"), 0),
                      number(comp, QStringLiteral("top"), 0),   number(comp, QStringLiteral("floor"), 0),
                      point(comp.value(QStringLiteral("back"))).value_or(QPointF()),
                      number(comp, QStringLiteral("deskY"), 0)};
    return scene;
}

const QString& roleOf(const Z4700Scene::Op& op) {
    // The explicit return type matters: without it the lambda would return a copy and the function
    // a dangling reference. The result refers into the op and lives only as long as it does. A new
    // op kind needs a role member for this to compile.
    return std::visit([](const auto& item) -> const QString& { return item.role; }, op);
}

}  // namespace dirida_zurudidor_design
