/*
 * Checks how a login session's lock and console state reach SystemSuspension as an Observed value.
 * An in-memory reader supplies known states, and one session object is asked for each in turn.
 * Sessions with nothing to read from are then put in front of a real SystemSuspension, to show
 * that unknown readings leave a suspension as it is.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCG/LogindLoginSession.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::SystemSuspension;
using platform::session::InMemoryLoginSession;
using platform::session::LoginSessionState;

TEST(LogindLoginSessionTest, ReadsWhatTheSessionSaysAndNothingElse) {
    struct Case {
        std::string name;
        LoginSessionState state;
        SystemSuspension::Observed observed;
    };
    const std::vector<Case> cases{
        {"silent session is unreadable", {}, {}},
        {"locked on console", {true, true}, {true, true}},
        {"unlocked, switched away", {false, false}, {false, false}},
        // A readable session that gives no lock state counts as unlocked.
        {"console only", {std::nullopt, true}, {false, true}},
        {"lock only", {true, std::nullopt}, {true, std::nullopt}},
    };
    auto reader = std::make_shared<InMemoryLoginSession>();
    LogindLoginSession session(reader);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session was built before this state was set, so current() has to ask the reader on
        // each call; a value kept from an earlier case would fail here.
        reader->set(c.state);
        EXPECT_EQ(session.current(), c.observed);
    }
}

TEST(LogindLoginSessionTest, AnUnreachableLoginManagerLeavesBothUnknown) {
    platform::session::LogindOptions options;
    options.busAddress = "unix:path=/nonexistent/vesk-test-bus";
    LogindLoginSession unreachable(options);
    LogindLoginSession withoutReader(std::shared_ptr<platform::session::LoginSessionReader>{});
    for (LogindLoginSession* session : {&unreachable, &withoutReader}) {
        EXPECT_EQ(session->current(), SystemSuspension::Observed{});
        // So a poll changes nothing, even while suspended.
        SystemSuspension suspension;
        // Suspends first, because a poll without an action would prove little on a state that was
        // not suspended.
        ASSERT_EQ(suspension.handle(SystemSuspension::Event::screenLocked, {}, base::Instant()),
                  SystemSuspension::Action::suspend);
        // Ten seconds on, both readings are unknown, and {} must not be taken for the {false,
        // true} of an unlocked session on the console.
        EXPECT_EQ(suspension.handle(SystemSuspension::Event::poll, session->current(),
                                    base::Instant::fromNanoseconds(10'000'000'000)),
                  SystemSuspension::Action::none);
        EXPECT_TRUE(suspension.isSuspended());
    }
}

}  // namespace
}  // namespace duroro_daved_cg
