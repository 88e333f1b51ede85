// A resolution change or a moved output under a private Xvfb reaches the
// model's screen observer, which tells the display controller and the
// receiver; the receiver's display reader then maps onto the new area.

#include <gmock/gmock.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "testing/GrowableScreen/GrowableScreen.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"

namespace dirida_zurudidor_app {
namespace {

struct ScreenChangesTest : dirida_zurudidor::testing::ModelFixture {
    void SetUp() override {
        if (!screen.ready()) {
            GTEST_SKIP() << screen.failure();
        }
        const char* display = std::getenv("DISPLAY");
        savedDisplay = display != nullptr ? std::optional<std::string>(display) : std::nullopt;
        ::setenv("DISPLAY", screen.display().c_str(), 1);
        auto modelParts = parts();
        modelParts.system.observeScreens = [this](std::function<void()> handler) {
            return observeScreenChanges(main, std::move(handler));
        };
        model = dirida_zurudidor::CompanionModel::make(std::move(modelParts));
        model->start();
        main.runUntilIdle();
    }
    void TearDown() override {
        model.reset();
        savedDisplay ? (void)::setenv("DISPLAY", savedDisplay->c_str(), 1) : (void)::unsetenv("DISPLAY");
    }
    std::size_t count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), line));
    }
    // Drives the main loop until the receiver heard of one more change, for at most five seconds.
    bool receiverToldAgain(std::size_t before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            if (count("receiver.displaysChanged") > before) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    testing_fixtures::GrowableScreen screen{1920, 1080};
    std::optional<std::string> savedDisplay;
    std::shared_ptr<dirida_zurudidor::CompanionModel> model;
};

TEST_F(ScreenChangesTest, AModeChangeAndAMovedOutputReachTheDisplayControllerAndTheReceiver) {
    morvit_receiver_linux::RandrDisplays reader(screen.display().c_str());
    ASSERT_TRUE(reader.read().has_value());
    EXPECT_EQ(reader.read()->main.width, 1920.0);

    struct Step {
        const char* what;
        int width, height, x;
    };
    for (const Step step : {Step{"mode 1280x720", 1280, 720, 0}, Step{"moved right by 300", 1280, 720, 300}}) {
        SCOPED_TRACE(step.what);
        const std::size_t told = count("receiver.displaysChanged");
        const std::size_t updates = count("display.update");
        ASSERT_TRUE(screen.setMode(step.width, step.height, step.x));
        ASSERT_TRUE(receiverToldAgain(told)) << "the receiver was not told of the new arrangement";
        EXPECT_GT(count("display.update"), updates) << "Display mode was not told";

        // What the receiver reads when told: the pen maps onto the new area.
        const auto geometry = reader.read();
        ASSERT_TRUE(geometry.has_value()) << geometry.error();
        EXPECT_EQ(geometry->main.x, static_cast<double>(step.x));
        EXPECT_EQ(geometry->main.y, 0.0);
        EXPECT_EQ(geometry->main.width, static_cast<double>(step.width));
        EXPECT_EQ(geometry->main.height, static_cast<double>(step.height));
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
