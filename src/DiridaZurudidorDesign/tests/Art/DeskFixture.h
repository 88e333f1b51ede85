/*
 * Supplies a small desk document as JSON for tests, with helpers to alter it. Each call parses the
 * text afresh, so one test's edit cannot reach another; editedFixture passes that object to a
 * callback and returns it as bytes, and setSceneMember can do the editing inside such a callback.
 */
#pragma once

#include <functional>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dirida_zurudidor_design::testing {

// A small desk document written by hand: every scene a 100 x 50 raw rectangle
// with a few ops; "pair" holds one of each op kind and an iPad. Tests change
// one member and look at what the reader makes of it.
inline QJsonObject deskFixture() {
    // The uneven entries are part of the data: in pair, one grid line has three numbers, one
    // polygon has a point of three, one m list has five, one screen has a single mm value, one op
    // has the kind sphere and one has no k at all. Evening them out would leave a reader's
    // handling of such input unexercised by this document. Quotes need no escapes, since the raw
    // string ends only at its json delimiter.
    static const char* const text = R"json({
      "about": "fixture",
      "camera": {"pitch": 22, "yaw": 28, "distance": 3300},
      "LW": 2,
      "palette": {"floor": "#102030", "grid": "rgba(1,2,3,.5)", "shadow": "#000000", "ink": "#FF0000",
                  "cable": ["#00FF00", "#0000FF"]},
      "floors": {
        "orange": {"floor": "#F34D21", "grid": "rgba(110,22,0,.34)", "shadow": "rgba(55,10,0,.40)", "band": "#3C0A00"},
        "dark": {"floor": "#0A0A0B", "grid": "rgba(255,255,255,.13)", "shadow": "rgba(0,0,0,.55)", "band": "#000000"}
      },
      "scenes": {
        "pair": {
          "bounds": [0, 0, 100, 50],
          "comp": {"x": 1, "w": 2, "top": 3, "floor": 4, "back": [5, 6], "deskY": 7},
          "grid": [[0, 10, 100, 10], [0, 20, 100], [0, 30, 100, 30]],
          "shadows": [{"role": "comp", "p": [[10, 40], [30, 40], [30, 48], [10, 48]]},
                      {"role": "ipad", "p": [[60, 40], [80, 40], [80, 48], [60, 48]]}],
          "ips": [{"side": "right", "x": 60, "y": 10, "w": 30, "h": 20, "port": [60, 20]}],
          "cable": {"p": [[40, 30], [60, 20]], "mouth": [40, 30]},
          "probes": [{"mm": [0, 0, 0], "at": [50, 25]}],
          "target": [1, 2, 3],
          "ops": [
            {"k": "poly", "role": "comp", "fill": "#FFFFFF", "w": 0.7, "p": [[10, 10], [30, 10], [30, 40], [10, 40]]},
            {"k": "poly", "role": "comp", "fill": "#FFFFFF", "w": null, "p": [[0, 0], [1, 0, 5], [1, 1]]},
            {"k": "line", "role": "comp", "stroke": "rgba(255,255,255,.8)", "w": null, "p": [[10, 5], [30, 5]]},
            {"k": "cable", "role": "cable", "p": [[40, 30], [60, 20]]},
            {"k": "screen", "role": "comp", "of": "comp", "index": 0, "corners": [[12, 12], [28, 12], [28, 30], [12, 30]],
             "mm": [352, 248], "outline": [[12, 12], [28, 12], [28, 30], [12, 30]], "glare": [[12, 12], [20, 12], [12, 20]],
             "edge": 1.2, "glareOpacity": 0.07, "bg": "#0C0C0C"},
            {"k": "screen", "role": "ipad", "of": "ipad", "index": 0, "corners": [[62, 12], [88, 12], [88, 28], [62, 28]],
             "mm": [264.8], "outline": [[62, 12], [88, 12], [88, 28], [62, 28]], "glare": [], "bg": "#0B0B0B"},
            {"k": "text", "role": "comp", "text": "Z4700", "fill": "#8C8A85", "size": 22.002, "length": 40},
            {"k": "text", "role": "comp", "text": "Z4700", "m": [1, 0, 0, 1, 0]},
            {"k": "pencil", "role": "ipad", "body": [[60, 45], [90, 45], [90, 47], [60, 47]], "shade": [[60, 46], [90, 46]],
             "tip": [[88, 45], [90, 46], [88, 47]], "ring": [[80, 45], [80, 47]], "fill": "#FFFFFF",
             "shadeFill": "#C2C0BA", "tipFill": "#ADABA5"},
            {"k": "sphere", "role": "comp"},
            {"role": "comp", "p": [[0, 0]]}
          ]
        },
        "pairIn": {"bounds": [0, 0, 100, 50], "comp": {}, "ops": []},
        "pairOut": {"bounds": [0, 0, 100, 50], "comp": {}, "ops": []},
        "solo": {"bounds": [0, 0, 100, 50], "comp": {}, "ops": []},
        "left": {"bounds": [0, 0, 100, 50], "comp": {}, "ops": []},
        "both": {"bounds": [0, 0, 100, 50], "comp": {}, "ops": []},
        "notAKind": {"anything": true}
      }
    })json";
    // A syntax slip in the text is not reported here: fromJson then gives a null document, whose
    // object() is empty.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

inline QByteArray toDocument(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The fixture with one change made to a copy of it.
inline QByteArray editedFixture(const std::function<void(QJsonObject&)>& edit) {
    QJsonObject document = deskFixture();
    edit(document);
    return toDocument(document);
}

// Replaces one member of one scene.
inline void setSceneMember(QJsonObject& document, const QString& scene, const QString& key, const QJsonValue& value) {
    // toObject returns copies, so the change is made innermost first and then written back, scene
    // into scenes and scenes into the document; leaving out either insert loses it. A scene name
    // not yet present starts from an empty object and is added.
    QJsonObject scenes = document.value(QStringLiteral("scenes")).toObject();
    QJsonObject object = scenes.value(scene).toObject();
    // An undefined value removes the member, while a JSON null stays as a member: undefined for
    // ops in solo leaves bounds and comp only, null leaves ops present and null.
    if (value.isUndefined()) {
        object.remove(key);
    } else {
        object.insert(key, value);
    }
    scenes.insert(scene, object);
    document.insert(QStringLiteral("scenes"), scenes);
}

}  // namespace dirida_zurudidor_design::testing
