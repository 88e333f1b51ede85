/*
 * Checks the ordered list of applications that may receive keys: how names and ids are cleaned,
 * how edits and moves change the order, and what survives storage. Small helpers build lists and
 * reduce them to ids, so most checks compare order alone. Edits are applied against a map of
 * installed applications, as a remote edit may name something that is not there. The last test
 * covers the default choice and the lookup of paths.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidorCore/AppKeyAllowlist.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace dirida_zurudidor_core {
namespace {

using Op = link_framing::AppKeyEdit::Op;
using Refusal = AppKeyAllowlist::EditRefusal;
using platform::preferences::MemoryPreferences;
using platform::preferences::Value;

std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// Gives well-formed, distinct ids, so that only the count can make the list drop entries.
std::vector<AppKey> numbered(int count) {
    std::vector<AppKey> apps;
    for (int i = 0; i < count; ++i) {
        apps.push_back({"org.example.App" + std::to_string(i) + ".desktop", "App " + std::to_string(i)});
    }
    return apps;
}

// Leaves the names out, so a comparison shows only which applications are listed and in what
// order.
std::vector<std::string> ids(const AppKeyAllowlist& list) {
    std::vector<std::string> out;
    for (const AppKey& app : list.apps) {
        out.push_back(app.bundleID);
    }
    return out;
}

// A name that is blank or has a line break inside is replaced by the last non-empty part of the
// id, without a ".desktop" ending.
TEST(AppKey, DisplayNames) {
    // The limit is 64 bytes, not characters: "é" takes two bytes in UTF-8, so 30 of them (60
    // bytes) fit and 40 (80 bytes) are cut to 32.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"org.gnome.Calculator.desktop", "  \t ", "Calculator"},
        {"com.example.Editor", " Editor \n", "Editor"},
        {"org.example.A.desktop", repeat("a", 70), repeat("a", 64)},
        {"org.gnome.Calculator.desktop", "Calc\nulator", "Calculator"},
        {"org.example.A.desktop", repeat("é", 30), repeat("é", 30)},
        {"org.example.A.desktop", repeat("é", 40), repeat("é", 32)},
        {"firefox-esr.desktop", "", "firefox-esr"},
        {"org.x.", "", "x"},
        // Cut after 64 bytes, then trimmed again, so the stored name reads back as itself.
        {"org.example.A.desktop", repeat("a", 63) + " b", repeat("a", 63)},
    };
    for (const auto& [id, name, shown] : cases) {
        EXPECT_EQ(AppKey::make(id, name), (AppKey{id, shown})) << id << " / " << name;
    }
}

TEST(AppKeyAllowlist, Normalises) {
    // Only the first 16 of the 20 entries stay.
    EXPECT_EQ(AppKeyAllowlist(numbered(20)).apps, AppKeyAllowlist(numbered(16)).apps);
    EXPECT_EQ(AppKeyAllowlist(numbered(20)).apps.size(), 16U);
    // The first entry wins for a repeated id. The other three are dropped for having no dot, an
    // empty part between dots, and a blank.
    std::vector<AppKey> mixed{{"org.example.A.desktop", "First"},
                              {"org.example.A.desktop", "Again"},
                              {"nodot", "No dot"},
                              {"org..example", "Two dots"},
                              {"org.example .B", "Blank"},
                              {"org.example.B.desktop", "B"}};
    EXPECT_EQ(AppKeyAllowlist(mixed).apps,
              (std::vector<AppKey>{{"org.example.A.desktop", "First"}, {"org.example.B.desktop", "B"}}));
}

TEST(AppKeyAllowlist, Edits) {
    const std::map<std::string, AppKey, std::less<>> installed{
        {"org.example.A.desktop", {"org.example.A.desktop", "A"}},
        {"org.example.B.desktop", {"org.example.B.desktop", "B"}},
        {"org.example.C.desktop", {"org.example.C.desktop", "C"}},
        {"org.example.D.desktop", {"org.example.D.desktop", "D"}}};
    // Builds lists through add(), so the expected lists follow the same rules as the edited ones.
    const auto listOf = [](std::vector<std::string> names) {
        AppKeyAllowlist list;
        for (const std::string& name : names) {
            list.add("org.example." + name + ".desktop", name);
        }
        return list;
    };
    const auto edit = [](Op op, std::string name, std::int64_t index = 0) {
        // A single letter is expanded to a full id; longer text goes through unchanged, which lets
        // the table pass malformed ids.
        return AppKeyAllowlist::Edit{op, name.size() == 1 ? "org.example." + name + ".desktop" : name, index};
    };
    struct Case {
        const char* name;
        AppKeyAllowlist before;
        AppKeyAllowlist::Edit edit;
        std::optional<Refusal> outcome;
        AppKeyAllowlist after;
    };
    // Its ids are App0 to App15, so adding A meets a full list and not an entry that is already
    // there.
    const AppKeyAllowlist full(numbered(16));
    // A move's index is the place in the finished list: moving A to 2 in A B C D takes A out,
    // leaves B C D, and inserts it after C. Indexes outside the list are brought to the nearest
    // end. Moving an entry to where it already stands succeeds, while adding a listed one is
    // refused as noChange.
    const std::vector<Case> cases{
        {"add", listOf({"A"}), edit(Op::add, "B"), std::nullopt, listOf({"A", "B"})},
        {"add, already listed: noChange", listOf({"A"}), edit(Op::add, "A"), Refusal::noChange,
         listOf({"A"})},
        {"add, not installed", listOf({"A"}), edit(Op::add, "Z"), Refusal::notInstalled, listOf({"A"})},
        {"add, full", full, edit(Op::add, "A"), Refusal::full, full},
        {"add, malformed", listOf({"A"}), edit(Op::add, "bad id"), Refusal::malformed, listOf({"A"})},
        {"remove, malformed", listOf({"A"}), edit(Op::remove, "nodot"), Refusal::malformed, listOf({"A"})},
        {"move, malformed", listOf({"A"}), edit(Op::move, "a..b", 0), Refusal::malformed, listOf({"A"})},
        {"remove", listOf({"A", "B"}), edit(Op::remove, "A"), std::nullopt, listOf({"B"})},
        {"remove, not listed", listOf({"A"}), edit(Op::remove, "B"), Refusal::noChange, listOf({"A"})},
        {"move to index 99 goes last", listOf({"A", "B", "C", "D"}), edit(Op::move, "B", 99), std::nullopt,
         listOf({"A", "C", "D", "B"})},
        {"move to index 0 goes first", listOf({"A", "B", "C", "D"}), edit(Op::move, "C", 0), std::nullopt,
         listOf({"C", "A", "B", "D"})},
        {"move to a negative index goes first", listOf({"A", "B", "C"}), edit(Op::move, "C", -5),
         std::nullopt, listOf({"C", "A", "B"})},
        {"move down one", listOf({"A", "B", "C", "D"}), edit(Op::move, "A", 2), std::nullopt,
         listOf({"B", "C", "A", "D"})},
        {"move in place", listOf({"A", "B", "C"}), edit(Op::move, "B", 1), std::nullopt,
         listOf({"A", "B", "C"})},
        {"move, not listed", listOf({"A"}), edit(Op::move, "B", 0), Refusal::noChange, listOf({"A"})},
    };
    for (const Case& c : cases) {
        // Works on a copy, since apply() changes the list in place.
        AppKeyAllowlist list = c.before;
        // No value means the edit was applied; a refusal must leave the order as it was, which the
        // next check confirms.
        EXPECT_EQ(list.apply(c.edit, installed), c.outcome) << c.name;
        EXPECT_EQ(ids(list), ids(c.after)) << c.name;
    }
    // Goes through the link's own edit type to check the conversion by Edit::of(). Index 15 is far
    // past the end of two entries, so A lands last.
    const auto wire = link_framing::AppKeyEdit::move("org.example.A.desktop", 15);
    ASSERT_TRUE(wire);
    AppKeyAllowlist list = listOf({"A", "B"});
    EXPECT_EQ(list.apply(AppKeyAllowlist::Edit::of(*wire), installed), std::nullopt);
    EXPECT_EQ(ids(list), ids(listOf({"B", "A"})));
    // The refusal converts to text and back by its raw name, so renaming a case changes that text.
    EXPECT_EQ(rawValue(Refusal::notInstalled), "notInstalled");
    EXPECT_EQ(base::fromRaw<Refusal>(std::string_view("full")), Refusal::full);
}

TEST(AppKeyAllowlist, MoveOffsets) {
    AppKeyAllowlist list(numbered(5));
    // The destination counts positions before anything is taken out, unlike the index of an edit.
    // Entries 0 and 2 go in front of old entry 4 in their own order, giving 1 3 0 2 4; offset 40
    // does not exist and is ignored.
    list.move({0, 2, 40}, 4);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"org.example.App1.desktop", "org.example.App3.desktop",
                                                   "org.example.App0.desktop", "org.example.App2.desktop",
                                                   "org.example.App4.desktop"}));
    list.move({4}, 0);
    EXPECT_EQ(list.apps.front().bundleID, "org.example.App4.desktop");
    // A destination past the end means last.
    list.move({0}, 100);
    EXPECT_EQ(list.apps.back().bundleID, "org.example.App4.desktop");
}

TEST(AppKeyAllowlist, StoredForm) {
    MemoryPreferences store;
    // Nothing stored gives no value, which a caller can tell apart from a stored empty list.
    EXPECT_EQ(AppKeyAllowlist::load(store), std::nullopt);

    const AppKeyAllowlist list(numbered(3));
    ASSERT_TRUE(list.save(store));
    EXPECT_EQ(AppKeyAllowlist::load(store), list);

    // Writes raw bytes without going through save(), so that load() meets content save() would not
    // produce.
    const auto stored = [&](std::string text) {
        store.writeFromOutside(AppKeyAllowlist::key, Value::data({text.begin(), text.end()}));
        return AppKeyAllowlist::load(store);
    };
    // An unknown field is ignored, and an entry with a bad id is dropped without losing its
    // neighbour.
    EXPECT_EQ(
        stored(R"([{"bundleID":"org.a.desktop","name":"A","extra":1},{"bundleID":"x","name":"bad id"}])"),
        AppKeyAllowlist(std::vector<AppKey>{{"org.a.desktop", "A"}}));
    // Data of the wrong shape loads as an empty list and not as absent: an object in place of an
    // array, a missing name, a name that is a number, or text that is not JSON.
    EXPECT_EQ(stored(R"({"bundleID":"org.a.desktop","name":"A"})"), AppKeyAllowlist{});
    EXPECT_EQ(stored(R"([{"bundleID":"org.a.desktop"}])"), AppKeyAllowlist{});
    EXPECT_EQ(stored(R"([{"bundleID":"org.a.desktop","name":5}])"), AppKeyAllowlist{});
    EXPECT_EQ(stored("not json"), AppKeyAllowlist{});
    std::string big = R"([{"bundleID":"org.a.desktop","name":"A"}])";
    // Padding with spaces keeps the JSON valid, so size alone decides the result; 65,537 is 64 ×
    // 1024 + 1.
    big.resize(65'537, ' ');
    EXPECT_EQ(stored(big), std::nullopt) << "more than 64 KiB is treated as absent";
    // Exactly 65,536 bytes is still accepted.
    big.resize(65'536);
    EXPECT_EQ(stored(big), AppKeyAllowlist(std::vector<AppKey>{{"org.a.desktop", "A"}}));
    store.writeFromOutside(AppKeyAllowlist::key, Value::text("[]"));
    EXPECT_EQ(AppKeyAllowlist::load(store), std::nullopt) << "a text is not data";
}

TEST(AppKeyAllowlist, DefaultListAndLocations) {
    const std::vector<AppKey> installed{
        {"org.a.desktop", "A"}, {"org.b.desktop", "B"}, {"org.c.desktop", "C"}};
    // The result follows the order of the installed list, not of the wanted ids, and org.z.desktop
    // is left out because it is not installed.
    EXPECT_EQ(
        ids(AppKeyAllowlist::defaultList(installed, {"org.c.desktop", "org.a.desktop", "org.z.desktop"})),
        (std::vector<std::string>{"org.a.desktop", "org.c.desktop"}));
    // The iPad's names for applications match their desktop-file ids; only the whole
    // ".desktop" ending counts, and names no application answers to stay inert.
    const std::vector<AppKey> linux{{"org.kde.krita.desktop", "Krita"},
                                    {"org.kde.kritadesktop", "Not Krita"},
                                    {"org.kde.krita.desktop.desktop", "Twice"},
                                    {"com.figma.Desktop", "Figma"},
                                    {"org.gimp.GIMP.desktop", "GIMP"}};
    // Krita matches once its ending is removed, while Figma matches by its whole id. The doubled
    // ending loses only one ".desktop" and so does not match.
    EXPECT_EQ(
        ids(AppKeyAllowlist::defaultList(linux, {"org.kde.krita", "com.apple.finder", "com.figma.Desktop"})),
        (std::vector<std::string>{"org.kde.krita.desktop", "com.figma.Desktop"}));
    const AppKeyAllowlist list(std::vector<AppKey>{{"org.a.desktop", "A"}, {"org.b.desktop", "B"}});
    EXPECT_TRUE(list.contains("org.a.desktop"));
    EXPECT_EQ(list.bundleIDs(), (std::set<std::string>{"org.a.desktop", "org.b.desktop"}));
    // The paths cover A and C but the list holds A and B, so each lookup below lacks a different
    // condition.
    const std::map<std::string, std::filesystem::path, std::less<>> paths{
        {"org.a.desktop", "/usr/share/applications/org.a.desktop"},
        {"org.c.desktop", "/usr/share/applications/org.c.desktop"}};
    // A path is given only for an application that is both listed and found in the map.
    EXPECT_EQ(list.url("org.a.desktop", paths),
              std::filesystem::path("/usr/share/applications/org.a.desktop"));
    EXPECT_EQ(list.url("org.b.desktop", paths), std::nullopt) << "not installed";
    EXPECT_EQ(list.url("org.c.desktop", paths), std::nullopt) << "not allowed";
}

}  // namespace
}  // namespace dirida_zurudidor_core
