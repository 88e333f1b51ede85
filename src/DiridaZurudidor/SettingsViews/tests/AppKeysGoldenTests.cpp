/*
 * Compares grabs of the whole settings window, opened on the App keys page, with stored pictures.
 * Each test first fills the installed apps and the model's list, then calls window(), which shows
 * the view with a clock that stands still, and ends in expectGolden(). The pictures cover a short
 * list with suggestions, an empty list with a picker of two pages, and a full wheel.
 */
#include <gtest/gtest.h>

#include <QScrollBar>

#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "GoldenImage.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

// Golden pictures of the App keys page in the settings window.
struct AppKeysGoldenTest : ViewsFixture {
    std::unique_ptr<SettingsWindowView> window() {
        // The cast holds only as long as makeSettingsView() builds a SettingsWindowView; the
        // unique_ptr then owns the window.
        std::unique_ptr<SettingsWindowView> made(static_cast<SettingsWindowView*>(makeSettingsView(model, "appKeys", {})));
        auto env = made->environment();
        // Nothing advances this clock, and it is in place before the window is shown, so the
        // picture does not depend on the moment of the grab.
        env.clock = std::make_shared<dirida_zurudidor_design::ManualClock>();
        made->setEnvironment(env);
        made->show();
        main.runUntilIdle();
        QApplication::processEvents();
        return made;
    }
    static void expectGolden(SettingsWindowView& view, const char* name) {
        // The page's height turns the scroller on, which narrows the page, on later turns.
        settle();
        EXPECT_TRUE(dirida_zurudidor_design::testing::matchesGolden(view.grab().toImage(), name));
    }
    void install(std::initializer_list<std::pair<const char*, const char*>> list) {
        for (const auto& [id, name] : list) {
            apps.push_back({{id, name}, std::string("/usr/share/applications/") + id + ".desktop"});
        }
    }
};

TEST_F(AppKeysGoldenTest, ListAndSuggestions) {
    install({{"org.blenderfoundation.blender", "Blender"}, {"org.example.Krita", "Krita"},
             {"org.example.Inkscape", "Inkscape"}, {"org.example.Darktable", "Darktable"},
             {"org.example.Notes", "Notes"}});
    // Added in an order that is not alphabetical, so a list that sorted its apps would give
    // another picture.
    model->addAppKey("org.example.Krita", "Krita");
    model->addAppKey("org.example.Inkscape", "Inkscape");
    model->addAppKey("org.example.Notes", "Notes");
    auto view = window();
    expectGolden(*view, "app-keys-list");
}

TEST_F(AppKeysGoldenTest, EmptyListAndAPickerOfTwoPages) {
    // Numbers from 10 to 39 all have two digits, so order by name and order by number agree:
    // tool10 to tool33 fill the first page and tool34 to tool39 the second.
    for (int i = 0; i < 30; ++i) {
        const std::string id = "org.example.tool" + std::to_string(10 + i);
        apps.push_back({{id, "Tool " + std::to_string(10 + i)}, "/usr/share/applications/" + id + ".desktop"});
    }
    auto view = window();
    expectGolden(*view, "app-keys-empty");
    // The picker's second page: the tools after the first 24.
    auto* next = qobject_cast<dirida_zurudidor_design::DesignWidget*>(view->page()->findChild<QWidget*>("nextPage"));
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(next->isEnabled());
    next->click();
    main.runUntilIdle();
    for (int turn = 0; turn < 4; ++turn) {
        QApplication::processEvents();
    }
    ASSERT_EQ(view->page()->findChild<QWidget*>("org.example.tool10"), nullptr) << "the first page has gone";
    ASSERT_NE(view->page()->findChild<QWidget*>("org.example.tool39"), nullptr);
    expectGolden(*view, "app-keys-picker-pages");
}

TEST_F(AppKeysGoldenTest, AFullWheel) {
    install({{"org.example.Extra", "Extra"}});
    // Sixteen apps fill the wheel. None of them is installed, which leaves Extra as the one app
    // the picker can offer.
    for (int i = 0; i < 16; ++i) {
        model->addAppKey("org.example.app" + std::to_string(i), "App " + std::to_string(i));
    }
    auto view = window();
    QApplication::processEvents();
    // The scroll bar's maximum is right only after the events above have laid out the page.
    view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
    expectGolden(*view, "app-keys-full");
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
