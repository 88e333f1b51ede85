#include "DiridaZurudidor/App/DisplayConnection.h"

#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

#include "testing/StandInXServer/StandInXServer.h"

namespace dirida_zurudidor_app {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_fixtures::StandInXServer;

const std::string qtReason =
    "This application failed to start because no Qt platform plugin could be "
    "initialized. Reinstalling the application may fix this problem.";

// Where Qt's X11 platform and its plugin loader speak.
Q_LOGGING_CATEGORY(xcbPlatform, "qt.qpa.xcb")
Q_LOGGING_CATEGORY(pluginLoader, "qt.qpa.plugin")
// Another part of Qt's platform, first used while connecting.
Q_LOGGING_CATEGORY(platformPart, "qt.qpa.input")

// What Qt 6.4 says when its X11 platform cannot connect to the display, up to
// the fatal message that ends it.
void qtCannotConnect(const std::string& displayName) {
    qCWarning(xcbPlatform, "could not connect to display %s", displayName.c_str());
    qCInfo(pluginLoader, "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.");
    qFatal("%s", qtReason.c_str());
}

// A fault as Qt meets one when it reads a reply that never came: a real one,
// at an address the process may not touch.
void fault() {
    auto* page =
        static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    *page = 1;
}

// While the display still runs, a fatal message from Qt is Qt's own reason (a
// platform plugin that cannot load, say): passed on after what Qt said of the
// plugin before it, with status 1, never Qt's abort. Also while another client
// holds the server grabbed and the display's reply waits for longer than the
// check's bound.
TEST(DisplayConnection, AFatalMessageWhileTheDisplayRunsIsQtsOwnReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto how : {StandInXServer::Answers::setup, StandInXServer::Answers::grabbed}) {
        // Made again in the child, which runs this test anew.
        StandInXServer live(StandInXServer::Listens::abstract, how);
        ASSERT_TRUE(live.listening()) << "no free display number";
        EXPECT_EXIT(
            {
                ConnectingToDisplay connecting(live.displayName());
                qCInfo(pluginLoader, "Could not find the Qt platform plugin \"xcb-missing\" in \"\"");
                qFatal("%s", qtReason.c_str());
            },
            ::testing::ExitedWithCode(1),
            AllOf(HasSubstr("qt.qpa.plugin: Could not find the Qt platform plugin \"xcb-missing\""),
                  HasSubstr("vesk-xt: " + qtReason), Not(HasSubstr("no X display"))))
            << (how == StandInXServer::Answers::grabbed ? "grabbed" : "replying");
    }
}

// Qt's X11 platform could not connect, and the display still answers the
// check that follows (the server refused Qt's connection, or ended and another
// took its number): the display's failure all the same, said in the words of
// the program's own check, with status 1; neither Qt's reason nor its lines
// about the plugin. Also where the owner's logging rules turn the X11
// platform's warnings off.
TEST(DisplayConnection, AFatalMessageAfterQtCouldNotConnectIsTheDisplaysThoughItStillAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* rules : {"", "qt.qpa.xcb.warning=false"}) {
        // Made again in the child, which runs this test anew.
        StandInXServer refusing(StandInXServer::Listens::abstract, StandInXServer::Answers::setup);
        ASSERT_TRUE(refusing.listening()) << "no free display number";
        EXPECT_EXIT(
            {
                QLoggingCategory::setFilterRules(rules);
                ConnectingToDisplay connecting(refusing.displayName());
                qtCannotConnect(refusing.displayName());
            },
            ::testing::ExitedWithCode(1),
            AllOf(HasSubstr("vesk-xt: no X display to run on: the X display \":"),
                  HasSubstr("\" cannot be opened. Start Vesk XT inside an X11 desktop session."),
                  Not(HasSubstr("Reinstalling")), Not(HasSubstr("platform plugin"))))
            << "rules: " << rules;
    }
}

// Started after all (another platform of a list took over): what Qt said of
// the platform that failed is passed on to the handler before, as the owner's
// rules show it, once the connecting is over; so is the X11 platform's warning
// while the rules show it, and not when they turn it off. Qt's other messages
// are passed on as they come, and once the connecting is over every message
// goes to the handler before again, under the owner's rules.
TEST(DisplayConnection, WhatQtSaidOfAPlatformThatFailedIsPassedOnWhenItStartsAfterAll) {
    static std::vector<std::string> said;
    const auto record = [](QtMsgType, const QMessageLogContext& context, const QString& message) {
        said.push_back(std::string(context.category != nullptr ? context.category : "") + ": " +
                       message.toStdString());
    };
    // As Qt's own libraries say it, without the file and function it was said in.
    const auto pluginSays = [](const char* text) {
        QMessageLogger(nullptr, 0, nullptr, pluginLoader().categoryName()).info("%s", text);
    };
    for (const bool shown : {true, false}) {
        said.clear();
        QLoggingCategory::setFilterRules(shown ? "" : "qt.qpa.xcb.warning=false");
        const QtMessageHandler before = qInstallMessageHandler(record);
        {
            ConnectingToDisplay connecting(":7399");
            qCWarning(xcbPlatform, "could not connect to display :7399");
            pluginSays("Could not load the Qt platform plugin \"xcb\"");
            qWarning("another matter");
            // A category first used now follows the owner's rules too: Qt's debug lines are off.
            qCDebug(platformPart, "a debug line");
            EXPECT_EQ(said, std::vector<std::string>{"default: another matter"});
            said.clear();
        }
        std::vector<std::string> expected{"qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\""};
        if (shown) {
            expected.insert(expected.begin(), "qt.qpa.xcb: could not connect to display :7399");
        }
        EXPECT_EQ(said, expected) << (shown ? "shown" : "turned off");
        said.clear();
        qCWarning(xcbPlatform, "after");
        pluginSays("after");
        expected = {"qt.qpa.plugin: after"};
        if (shown) {
            expected.insert(expected.begin(), "qt.qpa.xcb: after");
        }
        EXPECT_EQ(said, expected) << (shown ? "shown" : "turned off");
        qInstallMessageHandler(before);
    }
    QLoggingCategory::setFilterRules("");
}

// The X server ends while Qt connects: Qt stops with a fatal message or faults
// reading a reply that never came. Whether nothing listens any more, or the
// ending server's socket still takes connections that nobody answers, the
// program says the display went away and ends with status 1.
TEST(DisplayConnection, AFatalMessageOrAFaultAtADisplayThatNoLongerRepliesSaysItWentAway) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<std::string, std::function<void()>>> ends{
        {"a fatal message", [] { qFatal("%s", qtReason.c_str()); }},
        {"a fault", fault},
    };
    for (const bool takesConnections : {false, true}) {
        StandInXServer gone(StandInXServer::Listens::abstract, StandInXServer::Answers::never);
        ASSERT_TRUE(gone.listening()) << "no free display number";
        if (!takesConnections) {
            gone.close();
        }
        for (const auto& [name, end] : ends) {
            EXPECT_EXIT(
                {
                    ConnectingToDisplay connecting(gone.displayName());
                    end();
                },
                ::testing::ExitedWithCode(1),
                AllOf(HasSubstr("vesk-xt: no X display to run on: the X display \":"),
                      HasSubstr("went away while Vesk XT connected to it"), Not(HasSubstr("Reinstalling"))))
                << name
                << (takesConnections ? ", its socket still taking connections" : ", nothing listening");
        }
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
