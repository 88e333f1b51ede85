#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkMessage.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace link_framing {

// An edit of the iPad's row of app keys ("E").
//   0 tag | 4 version 1 | 5 op | 6 index | 7 L (1 ... 128) | 8 bundleID
class AppKeyEdit {
public:
    enum class Op : std::uint8_t {
        add = 1,
        remove = 2,
        move = 3,
    };

    static constexpr std::uint32_t tag = LinkMessage::tag('E');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t headerBytes = 8;
    static constexpr std::size_t maxPayloadBytes = 136;
    // Positions of a move: 0 ... maxIndex.
    static constexpr std::uint8_t maxIndex = 15;

    // None for an invalid identifier, or an index other than 0 for add and
    // remove, or outside 0 ... 15 for move.
    static std::optional<AppKeyEdit> make(Op op, std::string bundleID, std::int64_t index);
    static std::optional<AppKeyEdit> add(std::string bundleID);
    static std::optional<AppKeyEdit> remove(std::string bundleID);
    static std::optional<AppKeyEdit> move(std::string bundleID, std::int64_t to);

    Op op() const { return op_; }
    const std::string& bundleID() const { return bundleID_; }
    std::uint8_t index() const { return index_; }

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<AppKeyEdit> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    // The list after the edit, or none when the edit would change nothing
    // (or an add would pass limit). Identifiers compare exactly; the first occurrence counts.
    std::optional<std::vector<std::string>> apply(const std::vector<std::string>& list,
                                                  std::size_t limit) const;
    // Whether the list already shows the edit.
    bool isApplied(const std::vector<std::string>& list) const;

    bool operator==(const AppKeyEdit&) const = default;

private:
    AppKeyEdit(Op op, std::string bundleID, std::uint8_t index)
        : op_(op), bundleID_(std::move(bundleID)), index_(index) {}

    Op op_;
    std::string bundleID_;
    std::uint8_t index_;
};

}  // namespace link_framing

template <>
struct base::EnumCases<link_framing::AppKeyEdit::Op> {
    static constexpr std::array all{link_framing::AppKeyEdit::Op::add, link_framing::AppKeyEdit::Op::remove,
                                    link_framing::AppKeyEdit::Op::move};
};

template <>
struct std::hash<link_framing::AppKeyEdit> {
    std::size_t operator()(const link_framing::AppKeyEdit& edit) const noexcept;
};
