#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/AppIcon.h"
#include "LinkFraming/InstalledAppList.h"

namespace link_framing {

// What offering one part to a collector gave. Complete is the collector's own
// case carrying the rebuilt whole.
template <class CompleteCase>
class TransferOutcome {
public:
    struct Incomplete {
        std::int64_t received = 0;
        std::int64_t of = 0;
        bool operator==(const Incomplete&) const = default;
    };
    using Complete = CompleteCase;
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
    using Value = std::variant<Incomplete, Complete, Rejected>;

    static TransferOutcome incomplete(std::int64_t received, std::int64_t of) {
        return TransferOutcome(Incomplete{received, of});
    }
    static TransferOutcome complete(Complete whole) { return TransferOutcome(std::move(whole)); }
    static TransferOutcome rejected() { return TransferOutcome(Rejected{}); }

    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    const Value& variant() const { return value_; }
    // For logs: "incomplete(received: 1, of: 2)", "complete", "rejected".
    std::string describe() const {
        if (const auto* incomplete = as<Incomplete>()) {
            return "incomplete(received: " + std::to_string(incomplete->received) +
                   ", of: " + std::to_string(incomplete->of) + ")";
        }
        return is<Complete>() ? "complete" : "rejected";
    }

    bool operator==(const TransferOutcome&) const = default;

private:
    explicit TransferOutcome(Value value) : value_(std::move(value)) {}
    Value value_;
};

namespace transfer_detail {

enum class AssemblyStep { incomplete, whole, overflow };

// One transfer at a time, keyed by what every part repeats: its revision, the
// number of parts and the size of the whole. Parts are held by index.
template <class Content>
class PartAssembly {
public:
    struct Key {
        std::uint32_t revision = 0;
        std::int64_t parts = 0;
        std::int64_t whole = 0;
        bool operator==(const Key&) const = default;
    };
    using Step = AssemblyStep;

    // A part of another key starts over; a repeated index is ignored; a part that
    // would pass the announced whole resets everything. On whole, joined holds
    // the parts in index order and the assembly is idle again.
    Step add(const Key& key, std::int64_t index, Content content, Content& joined) {
        if (key != key_) {
            parts_.clear();
            held_ = 0;
            key_ = key;
        }
        if (!parts_.contains(index)) {
            const auto size = static_cast<std::int64_t>(content.size());
            if (size > key_.whole - held_) {
                reset();
                return Step::overflow;
            }
            parts_.emplace(index, std::move(content));
            held_ += size;
        }
        if (static_cast<std::int64_t>(parts_.size()) < key_.parts) {
            return Step::incomplete;
        }
        joined.clear();
        for (auto& part : parts_) {
            joined.insert(joined.end(), std::make_move_iterator(part.second.begin()),
                          std::make_move_iterator(part.second.end()));
        }
        reset();
        return Step::whole;
    }

    void reset() {
        key_ = {};
        parts_.clear();
        held_ = 0;
    }

    const Key& key() const { return key_; }
    const std::map<std::int64_t, Content>& parts() const { return parts_; }
    std::int64_t received() const { return static_cast<std::int64_t>(parts_.size()); }
    std::int64_t held() const { return held_; }

private:
    Key key_;
    std::map<std::int64_t, Content> parts_;
    std::int64_t held_ = 0;
};

}  // namespace transfer_detail

// Puts the pages of the Mac's installed-app list ("L") together again.
class InstalledAppsCollector {
public:
    struct Completed {
        InstalledAppList list;
        std::uint32_t revision = 0;
        bool operator==(const Completed&) const = default;
    };
    using Outcome = TransferOutcome<Completed>;

    // A page that does not decode is rejected and changes nothing. A complete
    // list is rejected when it is not exactly what the Mac's filtering
    // constructor would keep or its revision does not match.
    Outcome accept(std::span<const std::uint8_t> payload);
    void reset() { assembly_.reset(); }

    std::uint32_t revision() const { return assembly_.key().revision; }
    std::int64_t count() const { return assembly_.key().parts; }
    std::int64_t total() const { return assembly_.key().whole; }
    const std::map<std::int64_t, std::vector<InstalledAppList::App>>& pages() const {
        return assembly_.parts();
    }
    std::int64_t apps() const { return assembly_.held(); }
    bool isCollecting() const { return !assembly_.parts().empty(); }

private:
    transfer_detail::PartAssembly<std::vector<InstalledAppList::App>> assembly_;
};

// Puts the chunks of one application icon ("N") together again.
class AppIconReassembler {
public:
    struct Completed {
        AppIcon icon;
        bool operator==(const Completed&) const = default;
    };
    using Outcome = TransferOutcome<Completed>;

    // A chunk that does not decode is rejected and changes nothing; a complete
    // body is rejected unless its length and revision match and it decodes.
    Outcome accept(std::span<const std::uint8_t> payload);
    void reset() { assembly_.reset(); }

    std::uint32_t revision() const { return assembly_.key().revision; }
    std::int64_t totalLength() const { return assembly_.key().whole; }
    std::int64_t count() const { return assembly_.key().parts; }
    const std::map<std::int64_t, std::vector<std::uint8_t>>& parts() const { return assembly_.parts(); }
    std::int64_t bytes() const { return assembly_.held(); }

private:
    transfer_detail::PartAssembly<std::vector<std::uint8_t>> assembly_;
};

// Puts the chunks of the app catalog ("A") together again.
class CatalogReassembler {
public:
    struct Completed {
        AppCatalog catalog;
        std::uint32_t revision = 0;
        bool operator==(const Completed&) const = default;
    };
    using Outcome = TransferOutcome<Completed>;

    // A chunk that does not decode is rejected and changes nothing; complete
    // bytes are rejected unless their length and revision match and they
    // decode as a catalog.
    Outcome accept(std::span<const std::uint8_t> payload);
    void reset() { assembly_.reset(); }

    std::uint32_t revision() const { return assembly_.key().revision; }
    std::int64_t totalLength() const { return assembly_.key().whole; }
    std::int64_t count() const { return assembly_.key().parts; }
    const std::map<std::int64_t, std::vector<std::uint8_t>>& parts() const { return assembly_.parts(); }
    std::int64_t bytes() const { return assembly_.held(); }

private:
    transfer_detail::PartAssembly<std::vector<std::uint8_t>> assembly_;
};

}  // namespace link_framing
