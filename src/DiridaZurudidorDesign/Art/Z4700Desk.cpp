#include "DiridaZurudidorDesign/Art/Z4700Desk.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// The resource's initialiser lives in the global namespace; it registers the data once.
static void initialiseDeskResource() {
    [[maybe_unused]] static const bool registered = [] {
        Q_INIT_RESOURCE(desk);
        return true;
    }();
}

namespace dirida_zurudidor_design {
namespace {

bool allMembers(const QJsonObject& object, bool (QJsonValue::*is)() const) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!(QJsonValue(it.value()).*is)()) {
            return false;
        }
    }
    return true;
}

Z4700Colour colourMember(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return Z4700Colour::parse(value.isString() ? value.toString() : QString());
}

std::vector<Z4700Colour> cableColours(const QJsonValue& value) {
    std::vector<Z4700Colour> colours;
    if (!value.isArray()) {
        return colours;
    }
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) {
            return {};
        }
        colours.push_back(Z4700Colour::parse(entry.toString()));
    }
    return colours;
}

std::map<Z4700Floor, Z4700FloorColours> floorFinishes(const QJsonValue& value) {
    std::map<Z4700Floor, Z4700FloorColours> finishes;
    if (!value.isObject()) {
        return finishes;
    }
    const QJsonObject floors = value.toObject();
    for (auto it = floors.begin(); it != floors.end(); ++it) {
        if (!it.value().isObject() || !allMembers(it.value().toObject(), &QJsonValue::isString)) {
            return {};  // every finish must be an object of texts, or there are none
        }
    }
    for (auto it = floors.begin(); it != floors.end(); ++it) {
        const auto finish = z4700FloorFromRaw(it.key());
        const QJsonObject colours = it.value().toObject();
        if (!finish || !colours.contains(QStringLiteral("floor")) || !colours.contains(QStringLiteral("grid")) ||
            !colours.contains(QStringLiteral("shadow")) || !colours.contains(QStringLiteral("band"))) {
            continue;
        }
        finishes[*finish] = {colourMember(colours, QStringLiteral("floor")), colourMember(colours, QStringLiteral("grid")),
                             colourMember(colours, QStringLiteral("shadow")), colourMember(colours, QStringLiteral("band"))};
    }
    return finishes;
}

}  // namespace

QString rawValue(Z4700Floor floor) {
    switch (floor) {
        case Z4700Floor::orange: return QStringLiteral("orange");
        case Z4700Floor::dark: return QStringLiteral("dark");
    }
    return {};
}

QString rawValue(Z4700SceneKind kind) {
    switch (kind) {
        case Z4700SceneKind::pair: return QStringLiteral("pair");
        case Z4700SceneKind::pairIn: return QStringLiteral("pairIn");
        case Z4700SceneKind::pairOut: return QStringLiteral("pairOut");
        case Z4700SceneKind::solo: return QStringLiteral("solo");
        case Z4700SceneKind::left: return QStringLiteral("left");
        case Z4700SceneKind::both: return QStringLiteral("both");
    }
    return {};
}

std::optional<Z4700Floor> z4700FloorFromRaw(const QString& raw) {
    for (const Z4700Floor floor : allZ4700Floors) {
        if (rawValue(floor) == raw) {
            return floor;
        }
    }
    return std::nullopt;
}

std::optional<Z4700SceneKind> z4700SceneKindFromRaw(const QString& raw) {
    for (const Z4700SceneKind kind : allZ4700SceneKinds) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<Z4700Desk> Z4700Desk::read(const QByteArray& document) {
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        return std::nullopt;
    }
    const QJsonObject top = json.object();
    const QJsonValue camera = top.value(QStringLiteral("camera"));
    if (!camera.isObject() || !allMembers(camera.toObject(), &QJsonValue::isDouble)) {
        return std::nullopt;
    }
    const QJsonValue lw = top.value(QStringLiteral("LW"));
    if (!lw.isDouble()) {
        return std::nullopt;
    }
    const QJsonValue palette = top.value(QStringLiteral("palette"));
    if (!palette.isObject()) {
        return std::nullopt;
    }
    const QJsonValue scenes = top.value(QStringLiteral("scenes"));
    if (!scenes.isObject() || !allMembers(scenes.toObject(), &QJsonValue::isObject)) {
        return std::nullopt;
    }

    Z4700Desk desk;
    const QJsonObject cameraObject = camera.toObject();
    desk.camera = {cameraObject.value(QStringLiteral("pitch")).toDouble(0),
                   cameraObject.value(QStringLiteral("yaw")).toDouble(0),
                   cameraObject.value(QStringLiteral("distance")).toDouble(0)};
    desk.lw = lw.toDouble();
    const QJsonObject colours = palette.toObject();
    desk.floor = colourMember(colours, QStringLiteral("floor"));
    desk.grid = colourMember(colours, QStringLiteral("grid"));
    desk.shadow = colourMember(colours, QStringLiteral("shadow"));
    desk.ink = colourMember(colours, QStringLiteral("ink"));
    desk.cable = cableColours(colours.value(QStringLiteral("cable")));
    desk.floors = floorFinishes(top.value(QStringLiteral("floors")));

    const QJsonObject sceneObjects = scenes.toObject();
    for (const Z4700SceneKind kind : allZ4700SceneKinds) {
        const QJsonValue value = sceneObjects.value(rawValue(kind));
        if (!value.isObject()) {
            return std::nullopt;
        }
        auto scene = Z4700Scene::read(value.toObject());
        if (!scene) {
            return std::nullopt;
        }
        desk.scenes.emplace(kind, std::move(*scene));
    }
    return desk;
}

const std::shared_ptr<const Z4700Desk>& Z4700Desk::fallback() {
    static const std::shared_ptr<const Z4700Desk> desk = [] {
        auto d = std::make_shared<Z4700Desk>();
        d->camera = {22, 28, 3300};
        d->lw = 1.385;
        d->floor = Z4700Colour::parse(QStringLiteral("#F34D21"));
        d->grid = Z4700Colour::parse(QStringLiteral("#000000"));
        d->shadow = Z4700Colour::parse(QStringLiteral("#000000"));
        d->ink = Z4700Colour::parse(QStringLiteral("#121212"));
        return std::shared_ptr<const Z4700Desk>(std::move(d));
    }();
    return desk;
}

const std::shared_ptr<const Z4700Desk>& Z4700Desk::shared() {
    static const std::shared_ptr<const Z4700Desk> desk = []() -> std::shared_ptr<const Z4700Desk> {
        if (auto read = Z4700Desk::read(embeddedDocument())) {
            return std::make_shared<const Z4700Desk>(std::move(*read));
        }
        return fallback();
    }();
    return desk;
}

QByteArray Z4700Desk::embeddedDocument() {
    // Compiled into the program as a Qt resource; never read from disk.
    initialiseDeskResource();
    QFile file(QStringLiteral(":/desk/desk.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

const Z4700Scene* Z4700Desk::scene(Z4700SceneKind kind) const {
    const auto it = scenes.find(kind);
    return it == scenes.end() ? nullptr : &it->second;
}

}  // namespace dirida_zurudidor_design
