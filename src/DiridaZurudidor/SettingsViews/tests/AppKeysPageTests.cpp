/*
 * Drives the App keys page with mouse events, clicks and accessibility actions, and checks what
 * reaches the model, the iPad and the stored preferences. The fixture fills the model's list,
 * shows a page over it and reads the order back in two ways: order() asks the model,
 * catalogOrder() decodes the last bytes the receiver was given. Changes travel through the main
 * queue, so the helpers run that queue and then Qt's events before a test looks again. Rows and
 * cells are mostly fetched anew from the page after a change, since the widgets may have been
 * built again.
 */
#include <gmock/gmock.h>

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>

#include "DiridaZurudidor/SettingsViews/AppKeysPage.h"
#include "DiridaZurudidor/SettingsViews/MacAppPicker.h"
#include "LinkFraming/AppCatalog.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

dirida_zurudidor_core::InstalledApp installed(std::string id, std::string name) {
    return {{std::move(id), std::move(name)}, "/usr/share/applications/" + name + ".desktop"};
}

struct AppKeysPageTest : ViewsFixture {
    AppKeysPageTest() { QApplication::processEvents(); }

    // Puts apps "a0" ... on the list, named "App 0" ...
    void list(int count) {
        for (int i = 0; i < count; ++i) {
            model->addAppKey("org.example.a" + std::to_string(i), "App " + std::to_string(i));
        }
        main.runUntilIdle();
    }
    std::unique_ptr<AppKeysPage> page() {
        auto made = std::make_unique<AppKeysPage>(model);
        made->resize(480, 900);
        made->show();
        // The model's queued work goes first, so that what it changes on the page is laid out by
        // the Qt events that follow.
        main.runUntilIdle();
        QApplication::processEvents();
        return made;
    }
    std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const auto& app : model->allowlist().apps) {
            // Cuts off the first 12 characters without looking at them. An id shorter than the
            // prefix would make substr throw, so the apps a test lists need ids that begin with
            // "org.example.".
            ids.push_back(app.bundleID.substr(std::string_view("org.example.").size()));
        }
        return ids;
    }
    // The order the iPad was last handed, read back from the catalogue bytes.
    std::vector<std::string> catalogOrder() const {
        std::vector<std::string> ids;
        // No catalogue sent and bytes that do not decode both give an empty list, so a comparison
        // with a real order fails in either case.
        if (receiver->lastCatalog) {
            if (auto catalog = link_framing::AppCatalog::decode(*receiver->lastCatalog)) {
                for (const auto& app : catalog->apps) {
                    ids.push_back(app.bundleID.substr(std::string_view("org.example.").size()));
                }
            }
        }
        return ids;
    }
    // The pointer's way on a grip: press, move in steps, release.
    void dragGrip(QWidget* grip, double dy, const std::function<void()>& midway = {}) {
        const QPointF start(12, 18);
        // The screen position stays where the pointer is, however the row moves under it.
        const QPointF origin = grip->mapToGlobal(start);
        // `at` is in the grip's own coordinates as they were at the press. The screen position is
        // the fixed origin plus the travel, so it stays true even when the grip has moved along
        // with its row.
        auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, origin + (at - start), button, buttons, {});
            QApplication::sendEvent(grip, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // Four equal steps: a dy of 120 reports 30, 60, 90 and 120 below the start. A move names
        // no button of its own but carries the left one as held.
        for (int step = 1; step <= 4; ++step) {
            send(QEvent::MouseMove, start + QPointF(0, dy * step / 4), Qt::NoButton, Qt::LeftButton);
        }
        // Runs at full travel with the button still down, the one moment when the state of a drag
        // in progress can be checked.
        if (midway) {
            midway();
        }
        send(QEvent::MouseButtonRelease, start + QPointF(0, dy), Qt::LeftButton, Qt::NoButton);
        main.runUntilIdle();
        QApplication::processEvents();
    }
};

TEST_F(AppKeysPageTest, AnEmptyListShowsTheEmptyRowAndNoRows) {
    auto shown = page();
    EXPECT_NE(named(shown.get(), "noApps"), nullptr);
    EXPECT_EQ(shown->list(), nullptr);
    // The page is already on screen when the first app arrives, so it has to swap the empty row
    // for a list by itself.
    list(1);
    EXPECT_EQ(named(shown.get(), "noApps"), nullptr);
    ASSERT_NE(shown->list(), nullptr);
    EXPECT_EQ(shown->list()->row(0)->accessibleName(), "1. App 0");
}

TEST_F(AppKeysPageTest, ADragOfTheGripMovesTheAppAndTheIPadGetsTheNewOrder) {
    struct Case {
        std::size_t row;
        double dy;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        // round(120 / 56) = 2: the second app lands fourth.
        {1, 120, {"a0", "a2", "a3", "a1", "a4"}},
        // Less than half a row leaves the order.
        {1, 27, {"a0", "a1", "a2", "a3", "a4"}},
        // -84 / 56 = -1.5, a half rounded away from zero: two places up.
        {2, -84, {"a2", "a0", "a1", "a3", "a4"}},
        {2, -83, {"a0", "a2", "a1", "a3", "a4"}},
        // Far beyond either end stops at the end.
        {0, 900, {"a1", "a2", "a3", "a4", "a0"}},
        {4, -900, {"a4", "a0", "a1", "a2", "a3"}},
        {0, -300, {"a0", "a1", "a2", "a3", "a4"}},
    };
    for (const auto& c : cases) {
        // The cases share one model. Removing the five apps first wipes the order the case before
        // left behind; on the first pass there is nothing to remove.
        for (int i = 0; i < 5; ++i) {
            model->removeAppKey("org.example.a" + std::to_string(i));
        }
        list(5);
        auto shown = page();
        // Counted after the list was filled and the page shown, so that only what the drag sends
        // can make a difference.
        const auto catalogsBefore = only("receiver.setCatalog").size();
        dragGrip(shown->list()->grip(c.row), c.dy);
        EXPECT_EQ(order(), c.expected) << c.row << " by " << c.dy;
        // Two cases end in the starting order: 27 / 56 rounds to 0, and the first row dragged up
        // by 300 is already at its end.
        if (c.expected == std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}) {
            EXPECT_EQ(only("receiver.setCatalog").size(), catalogsBefore) << "no move, nothing sent";
        } else {
            EXPECT_EQ(catalogOrder(), c.expected);
            // Loaded afresh from the preferences, which shows that the new order was saved and not
            // only held by the model.
            const auto stored = dirida_zurudidor_core::AppKeyAllowlist::load(defaults);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->apps.at(0).bundleID, "org.example." + c.expected.at(0));
        }
        EXPECT_FALSE(shown->list()->drag().dragging().has_value());
    }
}

TEST_F(AppKeysPageTest, WhileDraggingTheRowsBetweenMakeRoomAndTheRowFollowsThePointer) {
    list(5);
    auto shown = page();
    auto* rows = shown->list();
    // With rows 56 high, 120 / 56 rounds to 2, so row 1 is bound for place 3. Rows 2 and 3 each
    // give way by one height, to 56 and 112, while rows 0 and 4 lie outside the way and stay.
    dragGrip(rows->grip(1), 120, [&] {
        EXPECT_EQ(rows->drag().dragging(), 1);
        EXPECT_EQ(rows->targetY(0), 0);
        // The dragged row is at 176, where the pointer has taken it, and not at 168, where place 3
        // begins.
        EXPECT_EQ(rows->targetY(1), 56 + 120);
        EXPECT_EQ(rows->row(1)->y(), 56 + 120) << "the dragged row is not eased";
        EXPECT_EQ(rows->targetY(2), 2 * 56 - 56);
        EXPECT_EQ(rows->targetY(3), 3 * 56 - 56);
        EXPECT_EQ(rows->targetY(4), 4 * 56);
        EXPECT_NE(rows->row(1)->graphicsEffect(), nullptr) << "lifted with its shadow";
        // Qt paints sibling widgets in the order of the parent's children, the last one on top.
        EXPECT_EQ(rows->findChildren<AppKeyRow*>(QString(), Qt::FindDirectChildrenOnly).last(), rows->row(1))
            << "drawn over the others";
        EXPECT_EQ(rows->grip(1)->cursor().shape(), Qt::ClosedHandCursor);
        // Another button let go changes nothing of the drag.
        QMouseEvent other(QEvent::MouseButtonRelease, QPointF(12, 18),
                          rows->grip(1)->mapToGlobal(QPointF(12, 18)), Qt::RightButton, Qt::LeftButton, {});
        QApplication::sendEvent(rows->grip(1), &other);
        EXPECT_EQ(rows->drag().dragging(), 1);
    });
    // The real release comes after the checks above and still drops the app in place 3, so the
    // other button did not end the drag.
    EXPECT_EQ(order(), (std::vector<std::string>{"a0", "a2", "a3", "a1", "a4"}));
}

TEST_F(AppKeysPageTest, ADropThatMovesNothingLandsAtOnceWithoutItsShadow) {
    list(3);
    auto shown = page();
    auto* rows = shown->list();
    EXPECT_EQ(rows->grip(1)->cursor().shape(), Qt::OpenHandCursor);
    dragGrip(rows->grip(1), 27);
    // An assertion and not an expectation: had the list been built again, `rows` would point to a
    // deleted widget and the lines below could not use it.
    ASSERT_EQ(shown->list(), rows) << "the same list: nothing moved";
    EXPECT_EQ(rows->row(1)->y(), 56) << "back in its place at once, not eased";
    EXPECT_EQ(rows->row(1)->graphicsEffect(), nullptr);
    EXPECT_EQ(rows->grip(1)->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(AppKeysPageTest, APressWithoutTravelIsNoDrag) {
    list(3);
    auto shown = page();
    // Even the last of the four moves is only 1.5 from the press, far less than half a row.
    dragGrip(shown->list()->grip(0), 1.5);
    EXPECT_EQ(order(), (std::vector<std::string>{"a0", "a1", "a2"}));
    EXPECT_FALSE(shown->list()->drag().dragging().has_value());
}

TEST_F(AppKeysPageTest, TheMinusButtonRemovesTheApp) {
    list(3);
    auto shown = page();
    click(shown->list()->row(1)->findChild<QWidget*>("remove"));
    EXPECT_EQ(order(), (std::vector<std::string>{"a0", "a2"}));
    EXPECT_EQ(catalogOrder(), (std::vector<std::string>{"a0", "a2"}));
    ASSERT_NE(shown->list(), nullptr);
    // The number comes from the row's new place and the name from the app, so App 2 moves up to
    // "2." when App 1 goes.
    EXPECT_EQ(shown->list()->row(1)->accessibleName(), "2. App 2");
}

// The picker under the list.

std::vector<std::string> ids(const std::vector<PickerCell*>& cells) {
    std::vector<std::string> out;
    // Keeps the order and the duplicates, since an app that is both suggested and listed has two
    // cells.
    for (auto* cell : cells) {
        out.push_back(cell->app().bundleID);
    }
    return out;
}

TEST_F(AppKeysPageTest, AClickOnACellAddsTheAppWhichLeavesThePicker) {
    apps = {installed("org.blenderfoundation.blender", "Blender"), installed("org.example.Notes", "Notes")};
    // The fixture may have scanned already, so the test counts only what showing the page adds.
    const auto scansBefore = only("scan").size();
    auto shown = page();
    auto* picker = shown->picker();
    EXPECT_EQ(only("scan").size(), scansBefore + 1) << "each showing scans";
    ASSERT_THAT(ids(picker->cells()), ElementsAre("org.blenderfoundation.blender",
                                                  "org.blenderfoundation.blender", "org.example.Notes"))
        << "Blender is suggested and listed";
    // The last cell is Notes. Blender's two cells stay, because only an app on the list leaves the
    // picker.
    click(picker->cells().back());
    EXPECT_EQ(order(), std::vector<std::string>{"Notes"});
    EXPECT_EQ(catalogOrder(), std::vector<std::string>{"Notes"});
    EXPECT_THAT(ids(picker->cells()),
                ElementsAre("org.blenderfoundation.blender", "org.blenderfoundation.blender"));
    EXPECT_EQ(picker->view().note, "1 of 16");
    ASSERT_NE(shown->list(), nullptr);
    EXPECT_EQ(shown->list()->row(0)->accessibleName(), "1. Notes");
}

TEST_F(AppKeysPageTest, AFullWheelFadesTheCellsAndRefusesClicks) {
    apps = {installed("org.example.Extra", "Extra")};
    // The sixteen listed apps are not among the installed ones, so the picker holds Extra's cell
    // alone.
    list(16);
    auto shown = page();
    auto* picker = shown->picker();
    EXPECT_EQ(picker->view().note, "Wheel is full");
    ASSERT_EQ(picker->cells().size(), 1u);
    auto* cell = picker->cells().front();
    EXPECT_FALSE(cell->isEnabled());
    EXPECT_EQ(cell->accessibleName(), "Extra, wheel is full");
    // The list keeps its 16 apps even when the cell's click() is called directly, and Extra must
    // not be among them.
    cell->click();
    main.runUntilIdle();
    EXPECT_EQ(order().size(), 16u);
    EXPECT_FALSE(model->allowlist().contains("org.example.Extra"));
    EXPECT_EQ(picker->view().footnote, "Remove an app to add another. The iPad's wheel holds 16.");
}

TEST_F(AppKeysPageTest, SearchPagesAndTheEmptyTexts) {
    for (int i = 0; i < 25; ++i) {
        // Twenty-five tools, numbered 100 to 124 so that they sort alike by name and by number. A
        // page holds 24, which leaves tool124 alone on the second.
        apps.push_back(
            installed("org.example.tool" + std::to_string(100 + i), "Tool " + std::to_string(100 + i)));
    }
    auto shown = page();
    auto* picker = shown->picker();
    EXPECT_EQ(picker->cells().size(), 24u);
    auto* pager = named(picker, "pager");
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(named(pager, "pageDots")->accessibleName(), "Page 1 of 2");
    EXPECT_FALSE(named(pager, "previousPage")->isEnabled());
    EXPECT_EQ(named(pager, "previousPage")->accessibleName(), "Previous page");
    EXPECT_EQ(named(pager, "nextPage")->accessibleName(), "Next page");
    click(named(pager, "nextPage"));
    ASSERT_THAT(ids(picker->cells()), ElementsAre("org.example.tool124"));
    EXPECT_EQ(named(picker, "results")->height(), 200 + 24) << "the grid keeps its three rows";
    // The pager is looked up again here, because turning the page may have replaced the one found
    // before.
    EXPECT_EQ(named(named(picker, "pager"), "pageDots")->accessibleName(), "Page 2 of 2");

    // Typing goes back to the first page and narrows the results.
    picker->search()->field()->setText("tool 11 EXAMPLE");
    QApplication::processEvents();
    EXPECT_EQ(picker->input().page, 0);
    // The words match separately and without regard to case: "11" keeps Tool 110 to Tool 119, and
    // "EXAMPLE" is found only in the ids. Ten cells fit on one page, so the pager goes.
    EXPECT_EQ(picker->cells().size(), 10u);
    EXPECT_EQ(named(picker, "pager"), nullptr);
    picker->search()->field()->setText("xyz");
    QApplication::processEvents();
    EXPECT_TRUE(picker->cells().empty());
    ASSERT_NE(named(picker, "emptyText"), nullptr);
    EXPECT_EQ(picker->view().emptyText, "No app matches “xyz”.");
}

TEST_F(AppKeysPageTest, TheFirstScanSaysItIsLooking) {
    // Holds the scan back until runBackground(). The app is installed only after the page is
    // shown, and the scan still finds it because it has not run before then.
    deferBackground = true;
    auto shown = page();
    EXPECT_NE(named(shown->picker(), "looking"), nullptr);
    EXPECT_TRUE(shown->picker()->cells().empty());
    apps = {installed("org.example.Notes", "Notes")};
    runBackground();
    main.runUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(named(shown->picker(), "looking"), nullptr);
    EXPECT_THAT(ids(shown->picker()->cells()), ElementsAre("org.example.Notes"));
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing

namespace dirida_zurudidor::settings_views::testing {
namespace {

// Through Qt's own lookup each row is one list item named by its place and its app, with
// the row's three actions; a tile that is not a row is given none of them.
TEST_F(AppKeysPageTest, QtFindsEachRowAsAListItemWithItsActions) {
    list(2);
    auto shown = page();
    const QStringList actions{"Move up", "Move down", "Remove"};
    for (std::size_t i = 0; i < 2; ++i) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(shown->list()->row(i));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::ListItem);
        // Places count from 1 and the apps' names from 0, so the first row reads "1. App 0".
        EXPECT_EQ(accessible->text(QAccessible::Name), QString("%1. App %2").arg(i + 1).arg(i));
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_EQ(accessible->actionInterface()->actionNames(), actions);
    }
    // A tile of the same kind that is not a row.
    dirida_zurudidor_design::MacTile plain({}, new QLabel("Notes"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&plain);
    ASSERT_NE(accessible, nullptr);
    EXPECT_NE(accessible->role(), QAccessible::ListItem);
    // The tile may offer no actions at all; if it offers some, the row's must not be among them.
    if (accessible->actionInterface() != nullptr) {
        EXPECT_FALSE(accessible->actionInterface()->actionNames().contains("Move up"));
    }
}

TEST_F(AppKeysPageTest, TheRowsNamedActionsMoveAndRemove) {
    list(3);
    auto shown = page();
    // Finds the row anew for each action, as a move can rebuild the list. A failed ASSERT leaves
    // only this lambda, not the test, so the checks after the call still run.
    auto act = [&](std::size_t row, const char* action) {
        auto* accessible = QAccessible::queryAccessibleInterface(shown->list()->row(row));
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_EQ(accessible->actionInterface()->actionNames(),
                  (QStringList{"Move up", "Move down", "Remove"}));
        accessible->actionInterface()->doAction(action);
        main.runUntilIdle();
        QApplication::processEvents();
    };
    const auto sentBefore = only("receiver.setCatalog").size();
    // The first row cannot go up nor the last one down, yet both actions are still offered by
    // name.
    act(0, "Move up");
    act(2, "Move down");
    EXPECT_EQ(order(), (std::vector<std::string>{"a0", "a1", "a2"}));
    EXPECT_EQ(only("receiver.setCatalog").size(), sentBefore) << "nothing to move, nothing sent";
    // From a0 a1 a2, moving row 0 down gives a1 a0 a2, moving row 2 up gives a1 a2 a0, and
    // removing row 1 then takes out a2.
    act(0, "Move down");
    EXPECT_EQ(order(), (std::vector<std::string>{"a1", "a0", "a2"}));
    act(2, "Move up");
    EXPECT_EQ(order(), (std::vector<std::string>{"a1", "a2", "a0"}));
    EXPECT_EQ(catalogOrder(), order());
    act(1, "Remove");
    EXPECT_EQ(order(), (std::vector<std::string>{"a1", "a0"}));
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
