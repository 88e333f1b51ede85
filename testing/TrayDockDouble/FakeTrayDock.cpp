/*
 * Answers questions about a tray dock from preset values and records what was asked, while watch
 * keeps a callback that tellChanged later runs to announce a change.
 */
#include "testing/TrayDockDouble/FakeTrayDock.h"

#include <utility>

namespace testing_fixtures {

void FakeTrayDock::tellChanged() {
    if (changed_) {
        changed_();
    }
}

std::optional<FakeTrayDock::Rgb> FakeTrayDock::iconColour() {
    ++colourQuestions;
    return colour;
}

std::optional<FakeTrayDock::Rgb> FakeTrayDock::groundAt(const PixelRect& area) {
    groundQuestions.push_back(area);
    return area.empty() ? std::nullopt : ground;
}

std::optional<FakeTrayDock::Dock> FakeTrayDock::dockOf(std::uint32_t item) {
    const auto found = docks.find(item);
    return found != docks.end() ? std::optional<Dock>(found->second) : std::nullopt;
}

FakeTrayDock::Embedding FakeTrayDock::embeddingOf(std::uint32_t window) {
    embeddingQuestions.push_back(window);
    const auto found = embeddings.find(window);
    // A window without an entry counts as managed, so only exceptions need setting up.
    return found != embeddings.end() ? found->second : Embedding::managed;
}

bool FakeTrayDock::watch(std::function<void()> changed) {
    // Refusing also drops a callback kept earlier, so tellChanged then does nothing.
    changed_ = refusesWatch ? nullptr : std::move(changed);
    return !refusesWatch;
}

}  // namespace testing_fixtures
