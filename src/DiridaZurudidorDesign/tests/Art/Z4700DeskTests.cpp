/*
 * Checks how Z4700Desk::read turns a JSON document into a desk of camera, colours, floors and
 * scenes. Many of the tests edit a small good fixture through a callback and read the result, so a
 * case states only its difference from that fixture. A malformed required key makes read return
 * nothing, while a malformed optional part is skipped or falls back to a default. The last tests
 * look at two shared desks: the fallback, which has no scenes, and the art the application
 * carries.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <QJsonArray>

#include <gtest/gtest.h>

#include "Art/DeskFixture.h"
#include "DiridaZurudidorDesign/Art/Z4700Desk.h"

namespace dirida_zurudidor_design {
namespace {

using testing::deskFixture;
using testing::editedFixture;
using testing::setSceneMember;
using testing::toDocument;

// Builds an array of numbers alone, so that its length is the only thing that can be wrong with
// it. Arrays that mix in a text or a bool are written out as QJsonArray where they are used.
QJsonArray numbers(std::initializer_list<double> values) {
    QJsonArray array;
    for (const double v : values) {
        array.append(v);
    }
    return array;
}

// Reads the fixture after an edit, which by default changes nothing. A rejected document fails the
// calling test, but the helper then goes on with a default desk instead of reading an empty
// optional. Use it only for documents that must be accepted; the rejection cases call read
// directly.
Z4700Desk readFixture(const std::function<void(QJsonObject&)>& edit = [](QJsonObject&) {}) {
    auto desk = Z4700Desk::read(editedFixture(edit));
    EXPECT_TRUE(desk.has_value());
    return desk.value_or(Z4700Desk{});
}

TEST(Z4700Desk, ReadsTheFixtureWithItsDefaultsAndSkipsMalformedOpsRowsAndPoints) {
    const Z4700Desk desk = readFixture();
    EXPECT_EQ(desk.camera, (Z4700Desk::Camera{22, 28, 3300}));
    EXPECT_EQ(desk.lw, 2);
    EXPECT_EQ(desk.floor, Z4700Colour::parse(QStringLiteral("#102030")));
    EXPECT_EQ(desk.grid, (Z4700Colour{1 / 255.0, 2 / 255.0, 3 / 255.0, 0.5}));
    EXPECT_EQ(desk.ink, (Z4700Colour{1, 0, 0, 1}));
    // ASSERT rather than EXPECT, because front() on an empty list is undefined. The size checks
    // before indexing further down are there for the same reason.
    ASSERT_EQ(desk.cable.size(), 2u);
    EXPECT_EQ(desk.cable.front(), (Z4700Colour{0, 1, 0, 1}));
    EXPECT_EQ(desk.floors.size(), 2u);
    EXPECT_EQ(desk.floors.at(Z4700Floor::dark).grid, (Z4700Colour{1, 1, 1, 0.13}));
    EXPECT_EQ(desk.scenes.size(), 6u);

    const Z4700Scene& pair = desk.scenes.at(Z4700SceneKind::pair);
    EXPECT_EQ(pair.bounds, QRectF(0, 0, 100, 50));
    ASSERT_EQ(pair.grid.size(), 2u);  // the row of three numbers is skipped alone
    EXPECT_EQ(pair.grid[1], (Z4700Scene::Segment{{0, 30}, {100, 30}}));
    ASSERT_EQ(pair.shadows.size(), 2u);
    EXPECT_EQ(pair.shadows[1].role, u"ipad");
    ASSERT_EQ(pair.ipads.size(), 1u);
    EXPECT_EQ(pair.ipads[0], (Z4700Scene::IPad{QStringLiteral("right"), QRectF(60, 10, 30, 20), QPointF(60, 20)}));
    ASSERT_TRUE(pair.cable.has_value());
    EXPECT_EQ(pair.cable->width, 4.2);
    EXPECT_EQ(pair.cable->mouth, QPointF(40, 30));
    ASSERT_EQ(pair.probes.size(), 1u);
    EXPECT_EQ(pair.probes[0].mm, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(pair.target, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(pair.computer, (Z4700Scene::Computer{1, 2, 3, 4, {5, 6}, 7}));

    // poly, poly, line, cable, screen, screen, text, pencil: the text whose matrix has five
    // numbers, the unknown kind and the op without a kind are skipped.
    ASSERT_EQ(pair.ops.size(), 8u);
    // std::get throws if the op at this index is of another kind, so these lines check the order
    // of the ops as well as their members. Skipped ops leave no gap: the indices count the kept
    // ops alone.
    const auto& outlined = std::get<Z4700Scene::Poly>(pair.ops[0]);
    EXPECT_EQ(outlined.w, 0.7);
    const auto& plain = std::get<Z4700Scene::Poly>(pair.ops[1]);
    EXPECT_FALSE(plain.w.has_value());  // null "w": filled, not outlined
    EXPECT_EQ(plain.points, (Z4700Points{{0, 0}, {1, 1}}));  // the point of three numbers is skipped
    const auto& line = std::get<Z4700Scene::Line>(pair.ops[2]);
    EXPECT_EQ(line.w, 1);  // null "w" on a line is 1
    EXPECT_EQ(line.stroke, (Z4700Colour{1, 1, 1, 0.8}));
    EXPECT_EQ(std::get<Z4700Scene::Cable>(pair.ops[3]).role, u"cable");
    const auto& computerScreen = std::get<Z4700Scene::Screen>(pair.ops[4]);
    EXPECT_EQ(computerScreen.mm, QSizeF(352, 248));
    EXPECT_EQ(computerScreen.edge, 1.2);
    EXPECT_EQ(computerScreen.glareOpacity, 0.07);
    const auto& ipadScreen = std::get<Z4700Scene::Screen>(pair.ops[5]);
    EXPECT_EQ(ipadScreen.mm, QSizeF(264.8, 1));  // one number: a height of 1
    EXPECT_EQ(ipadScreen.edge, 1);
    EXPECT_EQ(ipadScreen.glareOpacity, 0);
    const auto& text = std::get<Z4700Scene::Text>(pair.ops[6]);
    EXPECT_TRUE(text.matrix.isIdentity());  // no "m": the identity
    EXPECT_EQ(text.size, 22.002);
    EXPECT_EQ(text.length, 40);
    const auto& pencil = std::get<Z4700Scene::Pencil>(pair.ops[7]);
    EXPECT_EQ(pencil.ring.size(), 2u);
    EXPECT_EQ(pencil.tipFill, Z4700Colour::parse(QStringLiteral("#ADABA5")));

    // A scene may have an empty op list and no cable and still be accepted, but its "ops" and
    // "comp" keys must be there, as the rejection cases show.
    const Z4700Scene& solo = desk.scenes.at(Z4700SceneKind::solo);
    EXPECT_TRUE(solo.ops.empty());
    EXPECT_FALSE(solo.cable.has_value());
    EXPECT_EQ(solo.computer, Z4700Scene::Computer{});
}

// One way to spoil the fixture. The edit changes the good document in place, and the name goes
// into the trace so that a failure tells which edit was wrongly accepted.
struct Rejection {
    const char* name;
    std::function<void(QJsonObject&)> edit;
};

// Rejection is all or nothing: bounds of three numbers in one scene also lose the other five
// scenes, the palette and the camera.
TEST(Z4700Desk, RejectsTheWholeDocumentForAnyMalformedRequiredKey) {
    const auto scene = [](const char* kind, const char* key, QJsonValue value) {
        // Captures by copy, because the returned function runs in the loop further down, when the
        // parameters of this lambda are gone. Cases for an absent member pass
        // QJsonValue::Undefined, which removes the key when it is inserted into a QJsonObject.
        return [=](QJsonObject& d) { setSceneMember(d, QString::fromLatin1(kind), QString::fromLatin1(key), value); };
    };
    std::vector<Rejection> cases = {
        {"LW as a text", [](QJsonObject& d) { d.insert("LW", "1.385"); }},
        {"no LW", [](QJsonObject& d) { d.remove("LW"); }},
        {"no camera", [](QJsonObject& d) { d.remove("camera"); }},
        {"camera with a text", [](QJsonObject& d) { d.insert("camera", QJsonObject{{"pitch", "22"}}); }},
        {"palette not an object", [](QJsonObject& d) { d.insert("palette", QJsonArray{}); }},
        {"no scenes", [](QJsonObject& d) { d.remove("scenes"); }},
        {"a scene member not an object",
         [](QJsonObject& d) {
             // toObject() returns a copy, so the changed object must be inserted into its parent
             // again. Without that step the edit would be lost and the document would stay valid.
             // The floors edits below follow the same pattern.
             QJsonObject s = d["scenes"].toObject();
             s.insert("notAKind", 5);
             d.insert("scenes", s);
         }},
        {"bounds of five numbers", scene("both", "bounds", numbers({0, 0, 1, 1, 1}))},
        {"bounds of three numbers", scene("pair", "bounds", numbers({0, 0, 1}))},
        {"bounds with a text", scene("pair", "bounds", QJsonArray{0, 0, 1, "1"})},
        {"no comp", scene("solo", "comp", QJsonValue::Undefined)},
        {"comp an array", scene("solo", "comp", QJsonArray{})},
        {"no ops", scene("left", "ops", QJsonValue::Undefined)},
        {"an op that is not an object", scene("left", "ops", QJsonArray{QJsonObject{}, 3})},
    };
    // Leaving out a single kind is enough for a rejection, so a desk that read has accepted can be
    // asked for scenes.at(kind) with each of these kinds. The kind is captured by value because
    // the edit runs after this loop has ended.
    for (const Z4700SceneKind kind : allZ4700SceneKinds) {
        cases.push_back({"a missing scene", [kind](QJsonObject& d) {
                             QJsonObject s = d["scenes"].toObject();
                             s.remove(rawValue(kind));
                             d.insert("scenes", s);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Z4700Desk::read(editedFixture(c.edit)).has_value());
    }
    // Input that gives no object at the top is refused too: the first text breaks off after a
    // comma, and the second is valid JSON but an array.
    EXPECT_FALSE(Z4700Desk::read("{\"LW\": 1,").has_value());
    EXPECT_FALSE(Z4700Desk::read("[1, 2]").has_value());
    EXPECT_FALSE(Z4700Desk::read("").has_value());
    // The control case: the fixture without an edit is accepted, so the rejections above come from
    // the edits themselves.
    EXPECT_TRUE(Z4700Desk::read(toDocument(deskFixture())).has_value());
}

TEST(Z4700Desk, MalformedOptionalMembersFallBackOneByOne) {
    // No floors at all.
    EXPECT_TRUE(readFixture([](QJsonObject& d) { d.remove("floors"); }).floors.empty());
    // A finish without its band is ignored; the other stays.
    const auto noBand = readFixture([](QJsonObject& d) {
        QJsonObject floors = d["floors"].toObject();
        QJsonObject orange = floors["orange"].toObject();
        orange.remove("band");
        floors.insert("orange", orange);
        d.insert("floors", floors);
    });
    EXPECT_EQ(noBand.floors.size(), 1u);
    EXPECT_TRUE(noBand.floors.contains(Z4700Floor::dark));
    // One member of one finish that is not a text drops every finish; an unknown key is skipped.
    EXPECT_TRUE(readFixture([](QJsonObject& d) {
                    QJsonObject floors = d["floors"].toObject();
                    QJsonObject dark = floors["dark"].toObject();
                    dark.insert("band", 0);
                    floors.insert("dark", dark);
                    d.insert("floors", floors);
                }).floors.empty());
    EXPECT_EQ(readFixture([](QJsonObject& d) {
                  QJsonObject floors = d["floors"].toObject();
                  // Copy before removing, since a removed key has no value left to copy. Keys are
                  // matched by exact case, so "Orange" is unknown and only the dark finish
                  // remains.
                  floors.insert("Orange", floors["orange"]);
                  floors.remove("orange");
                  d.insert("floors", floors);
              }).floors.size(),
              1u);
    // A cable list with a non-text is empty; a missing ink is black.
    const auto palette = readFixture([](QJsonObject& d) {
        // This replaces the palette as a whole, so one edit covers three faults: a number among
        // the cable texts, a number as the floor colour, and no ink at all.
        d.insert("palette", QJsonObject{{"cable", QJsonArray{"#FFFFFF", 1}}, {"floor", 3}});
    });
    EXPECT_TRUE(palette.cable.empty());
    EXPECT_EQ(palette.ink, (Z4700Colour{0, 0, 0, 1}));
    EXPECT_EQ(palette.floor, (Z4700Colour{0, 0, 0, 1}));
    // Camera members that are absent are 0.
    EXPECT_EQ(readFixture([](QJsonObject& d) { d.insert("camera", QJsonObject{{"yaw", 28}}); }).camera,
              (Z4700Desk::Camera{0, 28, 0}));

    // Returns the scene by value. at() gives a reference into a temporary desk that is gone when
    // the lambda returns, so returning a reference here would leave it dangling.
    const auto pairOf = [](const std::function<void(QJsonObject&)>& edit) {
        return readFixture(edit).scenes.at(Z4700SceneKind::pair);
    };
    // An entry that is not an array empties the whole grid, even though the first row is good. A
    // row of numbers with the wrong length, as in the fixture, costs only itself.
    EXPECT_TRUE(pairOf([](QJsonObject& d) { setSceneMember(d, "pair", "grid", QJsonArray{numbers({0, 0, 1, 1}), "row"}); })
                    .grid.empty());
    EXPECT_TRUE(pairOf([](QJsonObject& d) { setSceneMember(d, "pair", "shadows", QJsonArray{QJsonObject{}, 1}); })
                    .shadows.empty());
    EXPECT_TRUE(pairOf([](QJsonObject& d) { setSceneMember(d, "pair", "ips", QJsonObject{}); }).ipads.empty());
    // A null cable counts as no cable; the scene and the document are still accepted.
    EXPECT_FALSE(pairOf([](QJsonObject& d) { setSceneMember(d, "pair", "cable", QJsonValue::Null); }).cable.has_value());
    EXPECT_TRUE(pairOf([](QJsonObject& d) { setSceneMember(d, "pair", "target", QJsonArray{1, "2"}); }).target.empty());
    // Inside an iPad a bad member costs only itself: the numeric side becomes "right", the text x
    // becomes 0 and the port of three numbers becomes the origin, but the iPad stays in the list.
    const auto ipad = pairOf([](QJsonObject& d) {
        setSceneMember(d, "pair", "ips", QJsonArray{QJsonObject{{"side", 3}, {"x", "1"}, {"port", numbers({1, 2, 3})}}});
    });
    ASSERT_EQ(ipad.ipads.size(), 1u);
    EXPECT_EQ(ipad.ipads[0], (Z4700Scene::IPad{QStringLiteral("right"), QRectF(0, 0, 0, 0), QPointF(0, 0)}));
}

TEST(Z4700Desk, ScreenOpsTakeWholeIndicesAndADefaultSizeForAnEmptyList) {
    // Makes a screen op with one chosen member the only op of the solo scene. at(0) throws if the
    // op was dropped, so each call also shows that a bad member does not cost the op itself. The
    // screen is returned as a copy because the desk is local.
    const auto screenWith = [](const char* key, QJsonValue value) {
        QJsonObject op{{"k", "screen"}};
        op.insert(QString::fromLatin1(key), value);
        const auto desk = readFixture([&](QJsonObject& d) { setSceneMember(d, "solo", "ops", QJsonArray{op}); });
        return std::get<Z4700Scene::Screen>(desk.scenes.at(Z4700SceneKind::solo).ops.at(0));
    };
    // An index counts only if it is a whole number that fits an int. 1.5 is not whole, and 1e12
    // and 2147483648, one past the largest int, do not fit, so they become 0, while both ends of
    // the range are kept.
    EXPECT_EQ(screenWith("index", 2).index, 2);
    EXPECT_EQ(screenWith("index", -1).index, -1);
    EXPECT_EQ(screenWith("index", 1.5).index, 0);
    EXPECT_EQ(screenWith("index", 1e12).index, 0);
    EXPECT_EQ(screenWith("index", 2147483647).index, 2147483647);
    EXPECT_EQ(screenWith("index", -2147483648.0).index, -2147483648);
    EXPECT_EQ(screenWith("index", 2147483648.0).index, 0);
    EXPECT_EQ(screenWith("index", "1").index, 0);
    // Without two usable numbers the missing ones are 1. A text in the list voids all of it, so
    // the 3 beside "4" is not kept, while numbers after the second are ignored.
    EXPECT_EQ(screenWith("mm", QJsonArray{}).mm, QSizeF(1, 1));
    EXPECT_EQ(screenWith("mm", QJsonArray{3, "4"}).mm, QSizeF(1, 1));
    EXPECT_EQ(screenWith("mm", numbers({3, 4, 5})).mm, QSizeF(3, 4));
    EXPECT_EQ(screenWith("bg", 7).bg, (Z4700Colour{0, 0, 0, 1}));
}

// points() keeps the entries made of exactly two numbers and passes over the others, so two of
// these six remain, in their order. A value that is not an array gives an empty list. point() puts
// the same demand on a single value and returns nothing if it fails; a bool is not taken as a
// number.
TEST(Z4700Scene, PointReaders) {
    const QJsonArray list{numbers({1, 2}), numbers({3}), numbers({4, 5, 6}), QJsonArray{7, "8"}, "x", numbers({9, 10})};
    EXPECT_EQ(Z4700Scene::points(list), (Z4700Points{{1, 2}, {9, 10}}));
    EXPECT_TRUE(Z4700Scene::points(QJsonObject{}).empty());
    EXPECT_TRUE(Z4700Scene::points(QJsonValue::Undefined).empty());
    EXPECT_EQ(Z4700Scene::point(numbers({1, 2})), QPointF(1, 2));
    EXPECT_FALSE(Z4700Scene::point(numbers({1, 2, 3})).has_value());
    EXPECT_FALSE(Z4700Scene::point(QJsonArray{1, true}).has_value());
}

// The raw texts are the keys of scenes and floors in the document, so changing one would stop
// existing documents from being read as before. The round trip would still pass after such a
// change, which is why one text is also compared with a literal.
TEST(Z4700Desk, RawValuesRoundTripExactly) {
    for (const Z4700SceneKind kind : allZ4700SceneKinds) {
        EXPECT_EQ(z4700SceneKindFromRaw(rawValue(kind)), kind);
    }
    for (const Z4700Floor floor : allZ4700Floors) {
        EXPECT_EQ(z4700FloorFromRaw(rawValue(floor)), floor);
    }
    EXPECT_EQ(rawValue(Z4700SceneKind::pairIn), u"pairIn");
    EXPECT_FALSE(z4700SceneKindFromRaw(QStringLiteral("PairIn")).has_value());
    EXPECT_FALSE(z4700FloorFromRaw(QStringLiteral("Dark")).has_value());
}

// The fallback has a camera, a line width and some colours to work with, but scenes.at() on it
// throws for any kind, so code that may receive it must look a scene up with care.
TEST(Z4700Desk, FallbackHasNoScenes) {
    const Z4700Desk& fallback = *Z4700Desk::fallback();
    EXPECT_EQ(fallback.camera, (Z4700Desk::Camera{22, 28, 3300}));
    EXPECT_EQ(fallback.lw, 1.385);
    EXPECT_EQ(fallback.floor, Z4700Colour::parse(QStringLiteral("#F34D21")));
    EXPECT_EQ(fallback.grid, (Z4700Colour{0, 0, 0, 1}));
    EXPECT_EQ(fallback.ink, Z4700Colour::parse(QStringLiteral("#121212")));
    EXPECT_TRUE(fallback.cable.empty());
    EXPECT_TRUE(fallback.scenes.empty());
    EXPECT_TRUE(fallback.floors.empty());
    // The same object comes back on a second call, so a desk can be recognised as the fallback by
    // its address, as the test of the carried art does.
    EXPECT_EQ(Z4700Desk::fallback().get(), Z4700Desk::fallback().get());
}

// The link cable of the carried art: out of the display's back it is painted before the
// display (which hides the stretch behind it), and it bends smoothly all the way to the
// plug, with no kink where it meets the desk or rises to the port.
TEST(Z4700Desk, TheLinkCableRunsBehindTheDisplayAndBendsSmoothly) {
    const auto& desk = Z4700Desk::shared();
    for (const auto kind : {Z4700SceneKind::pairIn, Z4700SceneKind::pairOut}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const Z4700Scene& scene = desk->scenes.at(kind);
        // Optionals keep "not found" apart from index 0, which is a valid place. The loop runs to
        // the end, so the last match counts. The cable pointer refers to points inside the shared
        // desk, which the reference above keeps within reach.
        std::optional<std::size_t> cableAt;
        std::optional<std::size_t> displayAt;
        const Z4700Points* cable = nullptr;
        for (std::size_t i = 0; i < scene.ops.size(); ++i) {
            if (const auto* c = std::get_if<Z4700Scene::Cable>(&scene.ops[i])) {
                cableAt = i;
                cable = &c->points;
            }
            // A screen op may belong to an iPad as well; only the computer's own display matters
            // for the order.
            if (const auto* screen = std::get_if<Z4700Scene::Screen>(&scene.ops[i]); screen && screen->of == u"comp") {
                displayAt = i;
            }
        }
        ASSERT_TRUE(cableAt && displayAt && cable != nullptr);
        // A lower index means painted earlier and so behind. The order is demanded for pairIn
        // alone; for pairOut only the bends are checked.
        if (kind == Z4700SceneKind::pairIn) {
            EXPECT_LT(*cableAt, *displayAt);
        }
        ASSERT_GE(cable->size(), 3u);
        double sharpest = 0;
        // At each inner point, a is the step into it and b the step out of it, and the angle
        // between them is the turn. For (0,0), (1,0), (1,1) the steps are (1,0) and (0,1), the
        // cosine is 0 and the turn is 90 degrees, well over the limit. Writing i + 1 < size()
        // avoids the wrap-around of size() - 1 on an empty list.
        for (std::size_t i = 1; i + 1 < cable->size(); ++i) {
            const QPointF a = (*cable)[i] - (*cable)[i - 1];
            const QPointF b = (*cable)[i + 1] - (*cable)[i];
            const double la = std::hypot(a.x(), a.y());
            const double lb = std::hypot(b.x(), b.y());
            // Doubled points give a step of length 0, which has no direction and would make the
            // quotient below a division by zero.
            if (la > 1e-9 && lb > 1e-9) {
                // Rounding can push the quotient slightly outside -1 to 1, where acos gives NaN.
                // std::max(sharpest, NaN) returns sharpest, so without the clamp a full reversal
                // of 180 degrees could go unnoticed.
                const double cosine = std::clamp(QPointF::dotProduct(a, b) / (la * lb), -1.0, 1.0);
                sharpest = std::max(sharpest, std::acos(cosine) * 180 / M_PI);
            }
        }
        EXPECT_LT(sharpest, 30) << "the cable turns by " << sharpest << " degrees at one point";
    }
}

// The art the application carries: read once, in the stated camera, line width, floors,
// scenes and roles.
TEST(Z4700Desk, SharedDeskIsTheCarriedArt) {
    const auto& desk = Z4700Desk::shared();
    // shared() hands out the fallback when the carried document is rejected. Stopping here gives
    // that cause by name, before the at() calls below would throw on the missing entries.
    ASSERT_NE(desk.get(), Z4700Desk::fallback().get()) << "the carried document was rejected";
    EXPECT_EQ(Z4700Desk::shared().get(), desk.get());
    EXPECT_EQ(desk->camera, (Z4700Desk::Camera{22, 28, 3300}));
    EXPECT_EQ(desk->lw, 1.385);
    EXPECT_EQ(desk->floor, Z4700Colour::parse(QStringLiteral("#F34D21")));
    EXPECT_EQ(desk->shadow, Z4700Colour::parse(QStringLiteral("rgba(55,10,0,.40)")));
    EXPECT_EQ(desk->cable.size(), 2u);
    EXPECT_EQ(desk->floors.at(Z4700Floor::orange).band, Z4700Colour::parse(QStringLiteral("#3C0A00")));
    EXPECT_EQ(desk->floors.at(Z4700Floor::dark).floor, Z4700Colour::parse(QStringLiteral("#0A0A0B")));
    ASSERT_EQ(desk->scenes.size(), 6u);
    for (const auto& [kind, scene] : desk->scenes) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        EXPECT_EQ(scene.grid.size(), 56u);
        // Gathered over all ops of a scene and checked after the loop. The sets merge repeats, so
        // it does not matter how often a size or role occurs, while the vector keeps its count and
        // would show a second screen with the same index.
        std::set<double> textSizes;
        std::set<QString> roles;
        std::vector<int> ipadScreens;
        for (const auto& op : scene.ops) {
            roles.insert(roleOf(op));
            if (const auto* text = std::get_if<Z4700Scene::Text>(&op)) {
                textSizes.insert(text->size);
                EXPECT_EQ(text->text, u"Z4700");
            }
            if (const auto* screen = std::get_if<Z4700Scene::Screen>(&op); screen && screen->of == u"ipad") {
                ipadScreens.push_back(screen->index);
                EXPECT_EQ(screen->mm, QSizeF(264.8, 198.7));
            }
        }
        // Exact comparison of doubles works because the sizes are expected to be these very
        // decimals, not results of arithmetic that could differ in the last bit.
        EXPECT_EQ(textSizes, (std::set<double>{22.002, 11.257}));
        EXPECT_TRUE(roles.contains(QStringLiteral("comp")));
        // The cable op, the plug op and the scene's own cable data go together: the two cabled
        // scenes have all three and the other four have none.
        const bool cabled = kind == Z4700SceneKind::pairIn || kind == Z4700SceneKind::pairOut;
        EXPECT_EQ(roles.contains(QStringLiteral("cable")), cabled);
        EXPECT_EQ(roles.contains(QStringLiteral("plug")), cabled);
        EXPECT_EQ(scene.cable.has_value(), cabled);
        // None for solo, two for both, and one for each of the other four kinds. The iPads listed
        // in the scene and the iPad screens among its ops must both reach this number, so neither
        // can be added or removed alone.
        const std::size_t ipads = kind == Z4700SceneKind::solo ? 0 : kind == Z4700SceneKind::both ? 2 : 1;
        EXPECT_EQ(scene.ipads.size(), ipads);
        EXPECT_EQ(ipadScreens.size(), ipads);
        EXPECT_TRUE(scene.bounds.isValid());
        for (const auto& ipad : scene.ipads) {
            // contains() also accepts an iPad that touches the edge of the scene bounds.
            EXPECT_TRUE(scene.bounds.contains(ipad.bounds));
        }
    }
    EXPECT_EQ(desk->scenes.at(Z4700SceneKind::left).ipads.at(0).side, u"left");
    EXPECT_EQ(desk->scenes.at(Z4700SceneKind::pair).ipads.at(0).side, u"right");
    // Both optionals hold a value, as checked in the loop, so this compares the cables themselves:
    // the two scenes must not share the same cable data.
    EXPECT_NE(desk->scenes.at(Z4700SceneKind::pairIn).cable, desk->scenes.at(Z4700SceneKind::pairOut).cable);
}

}  // namespace
}  // namespace dirida_zurudidor_design
