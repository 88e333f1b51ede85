/*
 * Builds, serializes and applies single edits to an ordered list of app identifiers. Each factory
 * and decode() end in make(), which holds the checks, so an existing edit has a known op, a valid
 * identifier and an index in range. apply() computes the edited list without touching its input,
 * and isApplied() tells whether a list already looks as the edit wants it. The hash lets edits
 * serve as keys in unordered containers.
 */
#include "LinkFraming/AppKeyEdit.h"

#include <algorithm>
#include <utility>

#include "LinkFraming/LinkText.h"

namespace link_framing {

std::optional<AppKeyEdit> AppKeyEdit::make(Op op, std::string bundleID, std::int64_t index) {
    // An enum with a fixed underlying type can hold values that have no enumerator, so the op is
    // checked even though it is typed.
    if (!tablet_protocol::fromRaw<Op>(std::to_underlying(op)))
        return std::nullopt;
    if (!BundleIDFormat::isValid(bundleID))
        return std::nullopt;
    // The range is checked on the 64-bit value before the cast below; otherwise 256 would wrap to
    // 0 and pass as a valid position.
    const std::int64_t highest = op == Op::move ? maxIndex : 0;
    if (index < 0 || index > highest)
        return std::nullopt;
    return AppKeyEdit(op, std::move(bundleID), static_cast<std::uint8_t>(index));
}

std::optional<AppKeyEdit> AppKeyEdit::add(std::string bundleID) {
    return make(Op::add, std::move(bundleID), 0);
}

std::optional<AppKeyEdit> AppKeyEdit::remove(std::string bundleID) {
    return make(Op::remove, std::move(bundleID), 0);
}

std::optional<AppKeyEdit> AppKeyEdit::move(std::string bundleID, std::int64_t to) {
    return make(Op::move, std::move(bundleID), to);
}

std::optional<AppKeyEdit> AppKeyEdit::decode(std::span<const std::uint8_t> payload) {
    // A payload of just the header is refused as well, because the identifier needs at least one
    // byte. The upper bound is 8 + 128 = 136.
    if (payload.size() <= headerBytes || payload.size() > maxPayloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    // No op has the value 0, so a missing byte is refused the same way as an unknown op.
    const auto op = tablet_protocol::fromRaw<Op>(reader.u8().value_or(0));
    if (!op)
        return std::nullopt;
    const std::uint8_t index = reader.u8().value_or(0);
    auto bundleID = reader.text8(BundleIDFormat::maxBytes);
    if (!bundleID || !reader.isAtEnd())
        return std::nullopt;
    // The identifier's format and the index rule for this op are checked in make(), not here.
    return make(*op, std::move(*bundleID), index);
}

std::vector<std::uint8_t> AppKeyEdit::encode() const {
    LinkWriter writer(tag, headerBytes + bundleID_.size());
    writer.u8(version).u8(std::to_underlying(op_)).u8(index_).text8(bundleID_);
    return std::move(writer).payload();
}

std::optional<std::vector<std::string>> AppKeyEdit::apply(const std::vector<std::string>& list,
                                                          std::size_t limit) const {
    const auto found = std::find(list.begin(), list.end(), bundleID_);
    switch (op_) {
        case Op::add: {
            if (found != list.end() || list.size() >= limit)
                return std::nullopt;
            auto result = list;
            result.push_back(bundleID_);
            return result;
        }
        case Op::remove: {
            if (found == list.end())
                return std::nullopt;
            auto result = list;
            // The iterator belongs to the input list, so its offset is carried over to the copy.
            result.erase(result.begin() + (found - list.begin()));
            return result;
        }
        case Op::move: {
            if (found == list.end())
                return std::nullopt;
            auto result = list;
            result.erase(result.begin() + (found - list.begin()));
            // The position counts in the list after the removal. Moving a to 2 in [a, b, c] leaves
            // [b, c] and inserts at 2, giving [b, c, a]. An index past the end, such as 15 here,
            // is cut to 2 and appends.
            const std::size_t at = std::min<std::size_t>(index_, result.size());
            result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), bundleID_);
            return result;
        }
    }
    return std::nullopt;
}

bool AppKeyEdit::isApplied(const std::vector<std::string>& list) const {
    const auto found = std::find(list.begin(), list.end(), bundleID_);
    switch (op_) {
        case Op::add:
            return found != list.end();
        case Op::remove:
            return found == list.end();
        case Op::move: {
            if (found == list.end())
                return false;
            const auto position = static_cast<std::size_t>(found - list.begin());
            // Mirrors the cut in apply(), where the list is one shorter after the removal: with
            // three entries, index 15 means position 2. The subtraction can't wrap, since the
            // identifier was found and the list isn't empty.
            return position == std::min<std::size_t>(index_, list.size() - 1);
        }
    }
    return false;
}

}  // namespace link_framing

std::size_t std::hash<link_framing::AppKeyEdit>::operator()(
    const link_framing::AppKeyEdit& edit) const noexcept {
    const std::size_t text = std::hash<std::string>{}(edit.bundleID());
    // The shift binds tighter than the |, so the op sits above the index's eight bits: a move to 3
    // gives 3 × 256 + 3 = 771. The multiplication below spreads this small number over the high
    // bits before it is mixed with the text hash.
    const std::size_t small = std::size_t{std::to_underlying(edit.op())} << 8 | edit.index();
    return text ^ (small * 0x9E3779B97F4A7C15ull);
}
