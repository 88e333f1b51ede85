#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/DisplaySource.h"

namespace display_core {

// The iPad's 8-byte request for the source list: "YVRM", version 1, three zero bytes.
struct DisplaySourcesRequest {
    static constexpr std::size_t size = 8;

    static std::vector<std::uint8_t> encode();
    // At least four bytes and the magic; a match may still be invalid.
    static bool matches(std::span<const std::uint8_t> payload);
    // Exactly 8 bytes, the magic, version 1 and bytes 5-7 zero.
    static bool isValid(std::span<const std::uint8_t> payload);
};

// One page (at most 256 bytes, at most 4 entries) of a numbered source list.
class DisplaySourcesPage {
public:
    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t pageLimit = 256;
    static constexpr std::size_t entriesPerPage = 4;
    static constexpr std::size_t pagesPerList = 8;
    static constexpr std::size_t entriesPerList = 24;

    // 0 < count <= 8, index < count, at most 4 entries and at most 256 bytes.
    static std::optional<DisplaySourcesPage> make(std::uint32_t listID, int index, int count,
                                                  std::vector<DisplaySourceEntry> entries);
    // Cuts a list into pages (24 entries and 8 pages at most); an empty list
    // gives one empty page.
    static std::vector<DisplaySourcesPage> pages(std::uint32_t listID,
                                                 std::span<const DisplaySourceEntry> entries);

    std::vector<std::uint8_t> encode() const;
    static bool matches(std::span<const std::uint8_t> payload);
    static std::optional<DisplaySourcesPage> decode(std::span<const std::uint8_t> payload);

    std::uint32_t listID() const { return listID_; }
    int index() const { return index_; }
    int count() const { return count_; }
    const std::vector<DisplaySourceEntry>& entries() const { return entries_; }

    bool operator==(const DisplaySourcesPage&) const = default;

private:
    DisplaySourcesPage(std::uint32_t listID, int index, int count, std::vector<DisplaySourceEntry> entries)
        : listID_(listID), index_(index), count_(count), entries_(std::move(entries)) {}

    std::uint32_t listID_;
    int index_;
    int count_;
    std::vector<DisplaySourceEntry> entries_;
};

// The iPad's side: gathers the pages of a list and keeps the last complete one.
class DisplaySourceListAssembler {
public:
    struct Gathering {
        std::uint32_t id = 0;
        int count = 0;
        std::map<int, std::vector<DisplaySourceEntry>> pages;
    };

    // True when this page completed a list.
    bool accept(const DisplaySourcesPage& page);

    const std::optional<std::vector<DisplaySourceEntry>>& list() const { return list_; }
    std::optional<std::uint32_t> listID() const { return listID_; }
    const std::optional<Gathering>& gathering() const { return gathering_; }

private:
    std::optional<std::vector<DisplaySourceEntry>> list_;
    std::optional<std::uint32_t> listID_;
    std::optional<Gathering> gathering_;
};

// The iPad's side: asks for the list while the picker is open, again after a
// second without an answer, at most five times.
class DisplaySourceRefresh {
public:
    static constexpr base::Duration retryInterval = base::Duration::seconds(1);
    static constexpr int maxAttempts = 5;

    void open();
    void close();
    // Only while open: a list is owed again; returns sendNow (false when closed).
    bool invalidate(bool sendNow);
    void noteSent(bool succeeded, base::Instant now);
    void noteList();
    bool shouldSend(bool ready, base::Instant now) const;

    bool isOpen() const { return isOpen_; }
    bool awaiting() const { return awaiting_; }
    int attempts() const { return attempts_; }
    std::optional<base::Instant> sentAt() const { return sentAt_; }

private:
    bool isOpen_ = false;
    bool awaiting_ = false;
    int attempts_ = 0;
    std::optional<base::Instant> sentAt_;
};

}  // namespace display_core
