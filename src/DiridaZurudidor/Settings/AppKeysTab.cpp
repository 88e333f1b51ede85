/*
 * Turns the drag of a list row into a reorder request and builds the texts of the rows. While the
 * gesture runs, changed() stores the row and distance, from which dropIndex() and rowShift()
 * derive where each row stands. ended() converts the final position through AppKeysTab::move() and
 * clears the drag.
 */
#include "DiridaZurudidor/Settings/AppKeysTab.h"

#include <algorithm>
#include <cmath>

#include "DiridaZurudidor/Settings/PermissionsTab.h"

namespace dirida_zurudidor::settings {

void AppKeyDrag::changed(std::int64_t row, double translationY) {
    dragging_ = row;
    dragY_ = std::isfinite(translationY) ? translationY : 0;
}

std::optional<AppKeyMove> AppKeyDrag::ended(std::int64_t row, std::size_t count) {
    // Read before the reset, because dropIndex() yields nothing once dragging_ is empty. Without a
    // drop the row becomes its own target, which move() rejects.
    const std::optional<std::int64_t> drop = dropIndex(count);
    dragging_.reset();
    dragY_ = 0;
    return AppKeysTab::move(row, drop.value_or(row), count);
}

std::optional<std::int64_t> AppKeyDrag::dropIndex(std::size_t count) const {
    if (!dragging_ || count == 0) {
        return std::nullopt;
    }
    const double rows = std::round(dragY_ / rowPitch);
    const double last = static_cast<double>(count - 1);
    // Dragging row 1 by 90 points is 1.6 rows, rounded to 2, so it lands on row 3, or on row 2 in
    // a list of three. Clamping before the cast keeps a huge distance from overflowing the
    // integer.
    const double index = std::clamp(static_cast<double>(*dragging_) + rows, 0.0, last);
    return static_cast<std::int64_t>(index);
}

double AppKeyDrag::rowShift(std::int64_t row, std::size_t count) const {
    const std::optional<std::int64_t> drop = dropIndex(count);
    if (!dragging_ || !drop) {
        return 0;
    }
    const std::int64_t dragged = *dragging_;
    if (row == dragged) {
        return dragY_;
    }
    if (dragged < *drop && dragged < row && row <= *drop) {
        return -rowPitch;
    }
    if (*drop < dragged && *drop <= row && row < dragged) {
        return rowPitch;
    }
    return 0;
}

std::string AppKeysTab::note(const AppKeyAllowlist& allowlist) {
    return countNote(allowlist.apps.size(), AppKeyAllowlist::maxApps);
}

std::string AppKeysTab::rowLabel(std::size_t position, const AppKey& app) {
    return std::to_string(position + 1) + ". " + app.name;
}

std::string AppKeysTab::removeLabel(const AppKey& app) {
    return "Remove " + app.name;
}

std::optional<AppKeyMove> AppKeysTab::move(std::int64_t from, std::int64_t to, std::size_t count) {
    const auto size = static_cast<std::int64_t>(count);
    if (from == to || from < 0 || to < 0 || from >= size || to >= size) {
        return std::nullopt;
    }
    // The offset counts positions before the app is taken out, so a move down must point one past
    // its target: 1 to 3 gives offset 4, while 3 to 1 gives 1.
    const auto offset = static_cast<std::size_t>(from < to ? to + 1 : to);
    return AppKeyMove{{static_cast<std::size_t>(from)}, offset};
}

}  // namespace dirida_zurudidor::settings
