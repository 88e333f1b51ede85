#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Session/tests/LogindFixture.h"

namespace platform::dnssd {
namespace {

using AdvertiseKind = AdvertiseState::Kind;

// Runs the executor (reports come from Avahi's thread) until done() or about
// ten seconds have passed.
bool waitFor(executor::ManualExecutor& executor, const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        executor.runUntilIdle();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// What avahi-browse resolves for the service type, one line per record.
std::string browse(const std::string& type) {
    // -t ends after the cache is listed; a resolve that never answers is cut off.
    const std::string command = "timeout 5 avahi-browse -rpt " + type + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
            out += buffer.data();
        }
        ::pclose(pipe);
    }
    return out;
}

// Advertising without an avahi-daemon is reported as failed, with the reason: on a system
// bus that has no daemon (a private bus stands in for it) and without a system bus. Whether
// the machine runs a daemon of its own plays no part.
TEST(AvahiAdvertiser, WithoutADaemonAdvertisingFailsQuietly) {
    session::testing::PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    // The system bus's address as it was, put back at the end.
    struct SystemBus {
        const char* was = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const std::optional<std::string> before =
            was != nullptr ? std::optional<std::string>(was) : std::nullopt;
        ~SystemBus() {
            if (before) {
                ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before->c_str(), 1);
            } else {
                ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            }
        }
    } const restored;
    struct Case {
        const char* name;
        std::string address;
        std::string detail;
    };
    const Case cases[] = {
        {"a bus without the daemon", bus.address(), "the Avahi daemon is not running"},
        // Avahi's own words, which differ by where it found the bus missing.
        {"no bus", "unix:path=/nonexistent/vesk-no-bus", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
        executor::ManualExecutor executor;
        auto advertiser = makeAvahiAdvertiser(executor);
        std::vector<AdvertiseState> states;
        advertiser->advertise({"Vesk test", "_morvit._udp", 47001},
                              [&](const AdvertiseState& s) { states.push_back(s); });
        EXPECT_TRUE(waitFor(executor, [&] { return !states.empty(); }));
        advertiser->withdraw();
        advertiser.reset();
        ASSERT_EQ(states.size(), 1U);
        EXPECT_EQ(states.back().kind, AdvertiseKind::failed);
        if (c.detail.empty()) {
            EXPECT_NE(states.back().detail.find("not running"), std::string::npos) << states.back().detail;
        } else {
            EXPECT_EQ(states.back().detail, c.detail);
        }
    }
}

TEST(AvahiDaemon, TheServiceAppearsAndGoesAway) {
    if (const char* reason = std::getenv("VESK_AVAHI_SKIP")) {
        GTEST_SKIP() << reason;
    }
    executor::ManualExecutor executor;
    auto advertiser = makeAvahiAdvertiser(executor);
    // No blanks: the parsable listing escapes them.
    const std::string name = "vesk-test-" + std::to_string(::getpid());
    std::vector<AdvertiseState> states;
    advertiser->advertise({name, "_morvit._udp", 47123},
                          [&](const AdvertiseState& s) { states.push_back(s); });
    ASSERT_TRUE(waitFor(executor,
                        [&] { return !states.empty() && states.back().kind != AdvertiseKind::registering; }));
    ASSERT_EQ(states.back().kind, AdvertiseKind::registered) << states.back().detail;
    EXPECT_EQ(states.back().detail, name);

    std::string seen;
    ASSERT_TRUE(waitFor(executor, [&] {
        seen = browse("_morvit._udp");
        return seen.find(name) != std::string::npos && seen.find(";47123;") != std::string::npos;
    })) << seen;

    advertiser->withdraw();
    ASSERT_TRUE(waitFor(executor, [&] { return browse("_morvit._udp").find(name) == std::string::npos; }));
    const std::size_t reports = states.size();
    executor.runUntilIdle();
    EXPECT_EQ(states.size(), reports) << "nothing is reported after withdraw";
}

TEST(AvahiDaemon, AdvertisingComesBackAfterTheDaemonRestarts) {
    if (const char* reason = std::getenv("VESK_AVAHI_SKIP")) {
        GTEST_SKIP() << reason;
    }
    if (std::getenv("VESK_AVAHI_OWNED") == nullptr) {
        GTEST_SKIP() << "the running avahi-daemon is not this test's to restart";
    }
    executor::ManualExecutor executor;
    auto advertiser = makeAvahiAdvertiser(executor);
    const std::string name = "vesk-restart-" + std::to_string(::getpid());
    std::vector<AdvertiseState> states;
    advertiser->advertise({name, "_morvit._udp", 47124},
                          [&](const AdvertiseState& s) { states.push_back(s); });
    ASSERT_TRUE(waitFor(executor,
                        [&] { return !states.empty() && states.back().kind == AdvertiseKind::registered; }));

    ASSERT_EQ(std::system("avahi-daemon --kill >/dev/null 2>&1"), 0);
    ASSERT_TRUE(waitFor(executor, [&] { return states.back().kind == AdvertiseKind::failed; }));
    ASSERT_EQ(std::system("avahi-daemon --daemonize --no-drop-root --no-chroot >/dev/null 2>&1"), 0);
    ASSERT_TRUE(waitFor(executor, [&] { return states.back().kind == AdvertiseKind::registered; }))
        << states.back().detail;
    ASSERT_TRUE(waitFor(executor, [&] { return browse("_morvit._udp").find(name) != std::string::npos; }));
    advertiser->withdraw();
}

}  // namespace
}  // namespace platform::dnssd
