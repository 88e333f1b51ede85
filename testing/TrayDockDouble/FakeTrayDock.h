#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Platform/TrayDock/TrayDock.h"

namespace testing_fixtures {

// A TEST FIXTURE ONLY: the tray as the test describes it. Every answer comes from the
// public fields; the questions asked are counted, and the test tells of a change of
// the tray's colours as the display server would.
class FakeTrayDock final : public platform::tray_dock::TrayDock {
public:
    using Rgb = platform::tray_dock::Rgb;
    using Dock = platform::tray_dock::Dock;
    using Embedding = platform::tray_dock::Embedding;
    using PixelRect = platform::tray_dock::PixelRect;

    std::optional<Rgb> colour;
    std::optional<Rgb> ground;
    bool compositing = false;
    // By the item's window; others have no dock.
    std::map<std::uint32_t, Dock> docks;
    // By window; others are managed (ordinary windows).
    std::map<std::uint32_t, Embedding> embeddings;
    bool refusesWatch = false;

    int colourQuestions = 0;
    std::vector<PixelRect> groundQuestions;
    std::vector<std::uint32_t> embeddingQuestions;

    // The tray changed its colours (or another took over): the watch's handler runs.
    void tellChanged();

    std::optional<Rgb> iconColour() override;
    std::optional<Rgb> groundAt(const PixelRect& area) override;
    bool compositingManagerRuns() override { return compositing; }
    std::optional<Dock> dockOf(std::uint32_t item) override;
    Embedding embeddingOf(std::uint32_t window) override;
    bool watch(std::function<void()> changed) override;
    bool watching() const override { return static_cast<bool>(changed_); }

private:
    std::function<void()> changed_;
};

}  // namespace testing_fixtures
