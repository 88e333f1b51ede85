#include "DiridaZurudidor/LeftRunning.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace dirida_zurudidor {
namespace {

using namespace std::chrono_literals;

long noted(const std::string& part) {
    const auto listed = leftRunning();
    return std::count(listed.begin(), listed.end(), part);
}

// Stops handed to other threads: the wait ends as soon as each has said it
// finished, and gives up after the bound on one that has not, noting the part
// and keeping what its thread still uses. A stop that says it finished twice
// does not stand in for one that never says so.
TEST(BoundedStop, WaitsForEveryStopAtMostTheBound) {
    struct Case {
        std::string name;
        // How often each stop says it finished.
        std::vector<int> says;
        bool inTime;
    };
    const std::vector<Case> cases{
        {"no stop", {}, true},
        {"one that finishes", {1}, true},
        {"three that finish", {1, 1, 1}, true},
        {"one that never finishes", {0}, false},
        {"one twice, one never", {2, 0}, false},
    };
    for (const auto& c : cases) {
        const std::string part = "stand-in (" + c.name + ")";
        const long before = noted(part);
        auto inUse = std::make_shared<int>(7);
        std::weak_ptr<int> watched = inUse;
        BoundedStop stop;
        std::vector<std::function<void()>> late;
        std::vector<std::thread> threads;
        for (const int says : c.says) {
            auto done = stop.done();
            if (says == 0) {
                late.push_back(std::move(done));
                continue;
            }
            threads.emplace_back([done, says] {
                std::this_thread::sleep_for(20ms);
                for (int i = 0; i < says; ++i) {
                    done();
                }
            });
        }
        const auto asked = std::chrono::steady_clock::now();
        const bool inTime =
            stop.wait(base::Duration::milliseconds(c.inTime ? 60'000 : 200), part, std::move(inUse));
        const auto waited = std::chrono::steady_clock::now() - asked;
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(inTime, c.inTime) << c.name;
        EXPECT_EQ(noted(part), before + (c.inTime ? 0 : 1)) << c.name;
        if (c.inTime) {
            EXPECT_LT(waited, 30s) << c.name << ": waited past the stops' end";
            EXPECT_TRUE(watched.expired()) << c.name << ": what a finished stop used is let go";
        } else {
            EXPECT_GE(waited, 200ms) << c.name;
            EXPECT_FALSE(watched.expired()) << c.name << ": what a running stop uses is kept";
            const auto line = leftRunningLine();
            ASSERT_TRUE(line) << c.name;
            EXPECT_THAT(*line, ::testing::StartsWith("shutdown: still running: ")) << c.name;
            // Parts are listed in the order noted, one ", " between two.
            EXPECT_THAT(*line, ::testing::Not(::testing::HasSubstr(": , "))) << c.name;
            EXPECT_THAT(
                *line, ::testing::HasSubstr(leftRunning().size() > 1 ? ", " + part + ";" : ": " + part + ";"))
                << c.name;
            EXPECT_THAT(*line, ::testing::EndsWith("; the process ends now, letting nothing go")) << c.name;
        }
        // A stop that finishes after the wait gave up reaches nothing that is gone.
        for (auto& done : late) {
            done();
        }
    }
}

}  // namespace
}  // namespace dirida_zurudidor
