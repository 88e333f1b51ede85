#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "DiridaZurudidorCore/AppKeyAllowlist.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::AppKey;
using dirida_zurudidor_core::AppKeyAllowlist;

// The model call a reorder turns into: move the apps at these offsets so they
// stand before the app at the destination offset.
struct AppKeyMove {
    std::set<std::size_t> from;
    std::size_t toOffset = 0;
    bool operator==(const AppKeyMove&) const = default;
};

// The row being dragged by its grip and how far.
class AppKeyDrag {
public:
    // Every row position is this many points from the next.
    static constexpr double rowPitch = 56;

    // A change of the drag gesture on the grip of row `row`.
    void changed(std::int64_t row, double translationY);
    // The end of the gesture: the drag is over and the move to apply, if any,
    // for a list of `count` apps.
    std::optional<AppKeyMove> ended(std::int64_t row, std::size_t count);

    std::optional<std::int64_t> dragging() const { return dragging_; }
    double dragY() const { return dragY_; }

    // dragging + round(dragY / 56), halves away from zero, within the list.
    std::optional<std::int64_t> dropIndex(std::size_t count) const;
    // How far the row at `row` is shifted while the drag is under way.
    double rowShift(std::int64_t row, std::size_t count) const;

private:
    std::optional<std::int64_t> dragging_;
    double dragY_ = 0;
};

struct AppKeysTab {
    AppKeysTab() = delete;

    static constexpr std::string_view caption = "Allowed on the iPad";
    static constexpr std::string_view emptyTitle = "No apps yet";
    static constexpr std::string_view emptyHint = "App keys on the iPad stay unused until you add one.";
    static constexpr std::string_view reorderFoot =
        "Drag the grip to reorder. The iPad gets the list in this order.";

    // "3 of 16".
    static std::string note(const AppKeyAllowlist& allowlist);
    // "2. Krita".
    static std::string rowLabel(std::size_t position, const AppKey& app);
    // "Remove Krita".
    static std::string removeLabel(const AppKey& app);

    // Moving the app at a to position b: none when a equals b or either lies
    // outside the list; else the offsets that leave the app at b.
    static std::optional<AppKeyMove> move(std::int64_t from, std::int64_t to, std::size_t count);
    // The accessibility actions "Move up" and "Move down".
    static std::optional<AppKeyMove> moveUp(std::int64_t row, std::size_t count) {
        return move(row, row - 1, count);
    }
    static std::optional<AppKeyMove> moveDown(std::int64_t row, std::size_t count) {
        return move(row, row + 1, count);
    }
};

}  // namespace dirida_zurudidor::settings
