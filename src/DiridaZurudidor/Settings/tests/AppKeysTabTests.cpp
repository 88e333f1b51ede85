/*
 * Tests reordering of the app list, by dragging and by the move actions, and the texts of its
 * rows. A drag is fed through changed, read through dropIndex and rowShift, and finished by ended,
 * which gives a move or nothing. The moves are then applied to a real list of five apps, so the
 * tests check the resulting order as well as the numbers.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/AppKeysTab.h"

namespace dirida_zurudidor::settings {
namespace {

// The order matters: the expected lists below are permutations of these five names.
AppKeyAllowlist fiveApps() {
    AppKeyAllowlist list;
    for (const char* name : {"Krita", "GIMP", "Inkscape", "Blender", "Darktable"}) {
        list.add(std::string("org.example.") + name + ".desktop", name);
    }
    return list;
}

std::vector<std::string> names(const AppKeyAllowlist& list) {
    std::vector<std::string> out;
    for (const AppKey& app : list.apps) {
        out.push_back(app.name);
    }
    return out;
}

// What the receiver's allow list becomes: the model applies the move to the list.
AppKeyAllowlist applied(AppKeyAllowlist list, const std::optional<AppKeyMove>& move) {
    if (move) {
        list.move(move->from, move->toOffset);
    }
    return list;
}

// A row is 56 high, so 120 is about 2.14 rows and rounds to 2: row 1 drops at 3. Rows 2 and 3 each
// move up by 56 to close the gap, while the dragged row follows the pointer.
TEST(AppKeyDrag, DraggingTheSecondRowOfFiveByTwoRows) {
    AppKeyDrag drag;
    drag.changed(1, 120);
    EXPECT_EQ(drag.dropIndex(5), 3);
    const double shifts[] = {0, 120, -56, -56, 0};
    for (std::int64_t row = 0; row < 5; ++row) {
        EXPECT_EQ(drag.rowShift(row, 5), shifts[row]) << row;
    }
    const auto move = drag.ended(1, 5);
    EXPECT_EQ(drag.dragging(), std::nullopt);
    EXPECT_EQ(drag.dragY(), 0);
    // The offset counts places in the list before the row is taken out. Ending at index 3 from
    // above therefore means inserting before old index 4, Darktable.
    EXPECT_EQ(move, (AppKeyMove{{1}, 4}));
    EXPECT_EQ(names(applied(fiveApps(), move)),
              (std::vector<std::string>{"Krita", "Inkscape", "Blender", "GIMP", "Darktable"}));
}

TEST(AppKeyDrag, DropIndexRoundsAndClamps) {
    struct Case {
        std::int64_t row;
        double dy;
        std::int64_t drop;
    };
    // The turning point is half a row, 28, and halves round away from zero in both directions: 84
    // is 1.5 rows and moves row 2 to 4. Far drags stop at the first and last row.
    const Case cases[] = {{2, 27.9, 2}, {2, -27.9, 2}, {2, 28, 3},   {2, -28, 1}, {2, 84, 4},
                          {0, -500, 0}, {4, 900, 4},   {3, -112, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        AppKeyDrag drag;
        drag.changed(c.row, c.dy);
        EXPECT_EQ(drag.dropIndex(5), c.drop) << c.row << " " << c.dy;
    }
    // Without a changed call there is no dragged row, hence no drop index and no shift.
    AppKeyDrag idle;
    EXPECT_EQ(idle.dropIndex(5), std::nullopt);
    EXPECT_EQ(idle.rowShift(2, 5), 0);
}

TEST(AppKeyDrag, UpwardDragShiftsRowsDown) {
    AppKeyDrag drag;
    drag.changed(4, -120);
    const double shifts[] = {0, 0, 56, 56, -120};
    for (std::int64_t row = 0; row < 5; ++row) {
        EXPECT_EQ(drag.rowShift(row, 5), shifts[row]) << row;
    }
    const auto move = drag.ended(4, 5);
    // Going up needs no extra one: the places before the target are not affected by taking row 4
    // out, so index 2 is also the offset.
    EXPECT_EQ(move, (AppKeyMove{{4}, 2}));
    EXPECT_EQ(names(applied(fiveApps(), move)),
              (std::vector<std::string>{"Krita", "GIMP", "Darktable", "Inkscape", "Blender"}));
}

TEST(AppKeyDrag, SmallDragChangesNothing) {
    AppKeyDrag drag;
    // 20 is under half a row, so the drop index equals the start and no move results.
    drag.changed(2, 20);
    EXPECT_EQ(drag.ended(2, 5), std::nullopt);
}

TEST(AppKeysTab, MoveRuleAndAccessibilityActions) {
    // Gives no move for an unchanged place, then for each index below 0 or equal to the count of
    // 5.
    EXPECT_EQ(AppKeysTab::move(0, 0, 5), std::nullopt);
    EXPECT_EQ(AppKeysTab::move(-1, 2, 5), std::nullopt);
    EXPECT_EQ(AppKeysTab::move(1, 5, 5), std::nullopt);
    EXPECT_EQ(AppKeysTab::move(5, 1, 5), std::nullopt);
    EXPECT_EQ(AppKeysTab::move(2, -1, 5), std::nullopt);
    // The last index, 4, becomes offset 5, one past the end, as this is a move down.
    EXPECT_EQ(AppKeysTab::move(0, 4, 5), (AppKeyMove{{0}, 5}));
    EXPECT_EQ(AppKeysTab::move(4, 0, 5), (AppKeyMove{{4}, 0}));
    EXPECT_EQ(AppKeysTab::moveUp(0, 5), std::nullopt);
    EXPECT_EQ(AppKeysTab::moveDown(4, 5), std::nullopt);
    EXPECT_EQ(names(applied(fiveApps(), AppKeysTab::moveUp(2, 5))),
              (std::vector<std::string>{"Krita", "Inkscape", "GIMP", "Blender", "Darktable"}));
    EXPECT_EQ(names(applied(fiveApps(), AppKeysTab::moveDown(2, 5))),
              (std::vector<std::string>{"Krita", "GIMP", "Blender", "Inkscape", "Darktable"}));
}

TEST(AppKeysTab, Texts) {
    EXPECT_EQ(AppKeysTab::note(AppKeyAllowlist{}), "0 of 16");
    const AppKeyAllowlist list = fiveApps();
    EXPECT_EQ(AppKeysTab::note(list), "5 of 16");
    // The label counts from one, so index 1 reads "2."
    EXPECT_EQ(AppKeysTab::rowLabel(1, list.apps[1]), "2. GIMP");
    EXPECT_EQ(AppKeysTab::removeLabel(list.apps[0]), "Remove Krita");
}

}  // namespace
}  // namespace dirida_zurudidor::settings
