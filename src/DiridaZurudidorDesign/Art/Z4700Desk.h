#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "DiridaZurudidorDesign/Art/Z4700Colour.h"
#include "DiridaZurudidorDesign/Art/Z4700Scene.h"

namespace dirida_zurudidor_design {

enum class Z4700Floor { orange, dark };
enum class Z4700SceneKind { pair, pairIn, pairOut, solo, left, both };

inline constexpr std::array<Z4700Floor, 2> allZ4700Floors{Z4700Floor::orange, Z4700Floor::dark};
inline constexpr std::array<Z4700SceneKind, 6> allZ4700SceneKinds{
    Z4700SceneKind::pair, Z4700SceneKind::pairIn, Z4700SceneKind::pairOut,
    Z4700SceneKind::solo, Z4700SceneKind::left,   Z4700SceneKind::both};

QString rawValue(Z4700Floor floor);
QString rawValue(Z4700SceneKind kind);
// Exact, case-sensitive; any other text gives nothing.
std::optional<Z4700Floor> z4700FloorFromRaw(const QString& raw);
std::optional<Z4700SceneKind> z4700SceneKindFromRaw(const QString& raw);

struct Z4700FloorColours {
    Z4700Colour floor;
    Z4700Colour grid;
    Z4700Colour shadow;
    Z4700Colour band;
    bool operator==(const Z4700FloorColours&) const = default;
};

// The desk illustration read from its scene document: default colours, the
// floor finishes and one scene per kind. An immutable value.
struct Z4700Desk {
    struct Camera {
        double pitch = 0;
        double yaw = 0;
        double distance = 0;
        bool operator==(const Camera&) const = default;
    };

    Camera camera;
    double lw = 0;
    Z4700Colour floor;
    Z4700Colour grid;
    Z4700Colour shadow;
    Z4700Colour ink;
    std::vector<Z4700Colour> cable;
    std::map<Z4700SceneKind, Z4700Scene> scenes;
    std::map<Z4700Floor, Z4700FloorColours> floors;

    // The desk of a document; nothing when the document is rejected (a parse
    // error, a malformed required key, or any of the six scenes missing or
    // rejected). Rejection is silent.
    static std::optional<Z4700Desk> read(const QByteArray& document);

    // The desk without scenes that stands in for a rejected document.
    static const std::shared_ptr<const Z4700Desk>& fallback();

    // The process-wide desk: the document the application carries, read once
    // on first use (thread-safe), or the fallback desk when it is rejected.
    static const std::shared_ptr<const Z4700Desk>& shared();

    // The document the application carries, as compiled into it.
    static QByteArray embeddedDocument();

    const Z4700Scene* scene(Z4700SceneKind kind) const;

    bool operator==(const Z4700Desk&) const = default;
};

}  // namespace dirida_zurudidor_design
