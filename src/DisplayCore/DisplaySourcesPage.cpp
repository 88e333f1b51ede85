/*
 * Carries the source list from one side to the other: a request asks for it, the list is cut into
 * numbered pages, and the pages are decoded and joined again. Encoding and decoding share one byte
 * layout, and decoding refuses a whole page over a single bad row. The assembler holds the pages
 * of one unfinished list beside the last finished one. The refresh state decides when to ask: open
 * it, ask shouldSend, report each try with noteSent, and call noteList when the answer is in. The
 * assembler and the refresh state do not know each other, so the caller has to connect them.
 */
#include "DisplayCore/DisplaySourcesPage.h"

#include <algorithm>

#include "DisplayCore/DisplayBytes.h"
#include "Platform/Unicode/Unicode.h"

namespace display_core {

namespace {

constexpr std::uint32_t requestMagic = displayMagic('Y');
constexpr std::uint32_t pageMagic = displayMagic('X');
constexpr std::uint8_t version = 1;

// The letter must be the one behind the matching magic constant above, or matches would refuse
// what encode wrote.
void appendMagic(char letter, std::vector<std::uint8_t>& bytes) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(letter), 'V', 'R', 'M'});
}

// Must equal the number of bytes encode writes, since the page limit in make is checked against
// this sum.
std::size_t wireSize(std::span<const DisplaySourceEntry> entries) {
    std::size_t size = DisplaySourcesPage::headerSize;
    for (const auto& entry : entries) {
        size += entry.wireSize();
    }
    return size;
}

}  // namespace

std::vector<std::uint8_t> DisplaySourcesRequest::encode() {
    std::vector<std::uint8_t> bytes;
    appendMagic('Y', bytes);
    bytes.insert(bytes.end(), {version, 0, 0, 0});
    return bytes;
}

bool DisplaySourcesRequest::matches(std::span<const std::uint8_t> payload) {
    return hasDisplayMagic(payload, requestMagic);
}

bool DisplaySourcesRequest::isValid(std::span<const std::uint8_t> payload) {
    // The size test comes first, so the fixed indexes up to 7 stay inside the payload.
    return payload.size() == size && matches(payload) && payload[4] == version && payload[5] == 0 &&
           payload[6] == 0 && payload[7] == 0;
}

std::optional<DisplaySourcesPage> DisplaySourcesPage::make(std::uint32_t listID, int index, int count,
                                                           std::vector<DisplaySourceEntry> entries) {
    // These bounds also let encode store index, count and the number of entries in one byte each
    // without loss.
    if (count <= 0 || count > static_cast<int>(pagesPerList) || index < 0 || index >= count ||
        entries.size() > entriesPerPage || wireSize(entries) > pageLimit) {
        return std::nullopt;
    }
    return DisplaySourcesPage(listID, index, count, std::move(entries));
}

std::vector<DisplaySourcesPage> DisplaySourcesPage::pages(std::uint32_t listID,
                                                          std::span<const DisplaySourceEntry> entries) {
    // Entries after the 24th are dropped without an error.
    const auto kept = entries.first(std::min(entries.size(), entriesPerList));
    std::vector<std::vector<DisplaySourceEntry>> groups(1);
    std::size_t used = headerSize;
    for (const auto& entry : kept) {
        // A row takes at most 12 + 48 = 60 bytes, so four rows and the header need at most 252 of
        // the 256. With these limits it is the row count that closes a page: 9 rows become pages
        // of 4, 4 and 1.
        if (groups.back().size() >= entriesPerPage || used + entry.wireSize() > pageLimit) {
            if (!groups.back().empty()) {
                groups.emplace_back();
                used = headerSize;
            }
        }
        groups.back().push_back(entry);
        used += entry.wireSize();
    }
    if (groups.size() > pagesPerList) {
        groups.resize(pagesPerList);
    }
    std::vector<DisplaySourcesPage> result;
    // Taken once the grouping is final, because each page carries the total and the receiver waits
    // for exactly that many pages.
    const int count = static_cast<int>(groups.size());
    for (int index = 0; index < count; ++index) {
        if (auto page = make(listID, index, count, std::move(groups[static_cast<std::size_t>(index)]))) {
            result.push_back(std::move(*page));
        }
    }
    return result;
}

std::vector<std::uint8_t> DisplaySourcesPage::encode() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(wireSize(entries_));
    appendMagic('X', bytes);
    bytes.insert(bytes.end(), {version, static_cast<std::uint8_t>(index_), static_cast<std::uint8_t>(count_),
                               static_cast<std::uint8_t>(entries_.size())});
    appendUInt32LE(listID_, bytes);
    // Offsets within a row are kind 0, main flag 1, name length 2, id 4, width 8, height 10 and
    // name 12. The reads in decode use the same offsets, so change both together.
    for (const auto& entry : entries_) {
        bytes.push_back(entry.source().kindByte());
        bytes.push_back(entry.isMain() ? 1 : 0);
        appendUInt16LE(entry.name().size(), bytes);
        appendUInt32LE(entry.source().id(), bytes);
        appendUInt16LE(entry.width(), bytes);
        appendUInt16LE(entry.height(), bytes);
        bytes.insert(bytes.end(), entry.name().begin(), entry.name().end());
    }
    return bytes;
}

bool DisplaySourcesPage::matches(std::span<const std::uint8_t> payload) {
    return hasDisplayMagic(payload, pageMagic);
}

std::optional<DisplaySourcesPage> DisplaySourcesPage::decode(std::span<const std::uint8_t> payload) {
    // The size is tested first, which makes the header bytes readable. Byte 7 is the row count.
    if (payload.size() < headerSize || payload.size() > pageLimit || !matches(payload) ||
        payload[4] != version || payload[7] > entriesPerPage) {
        return std::nullopt;
    }
    std::vector<DisplaySourceEntry> entries;
    std::size_t position = headerSize;
    for (std::uint8_t n = 0; n < payload[7]; ++n) {
        // The position never passes the end, because the name length is checked before each
        // advance, so this unsigned subtraction cannot wrap.
        if (payload.size() - position < 12) {
            return std::nullopt;
        }
        const std::uint8_t isMain = payload[position + 1];
        const std::uint16_t length = readUInt16LE(payload, position + 2);
        const auto source = DisplaySource::make(payload[position], readUInt32LE(payload, position + 4));
        const std::uint16_t width = readUInt16LE(payload, position + 8);
        const std::uint16_t height = readUInt16LE(payload, position + 10);
        // Bad values are refused, not corrected. The last test can subtract 12 because the check
        // above found at least that many bytes left.
        if (isMain > 1 || length < 1 || length > DisplaySourceEntry::nameLimit || !source ||
            source->kind() == DisplaySource::Kind::mainDisplay || width == 0 || height == 0 ||
            (isMain == 1 && source->isWindow()) || payload.size() - position - 12 < length) {
            return std::nullopt;
        }
        const auto nameBytes = payload.subspan(position + 12, length);
        if (!platform::unicode::isWellFormedUtf8(nameBytes)) {
            return std::nullopt;
        }
        const std::string_view name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
        auto entry = DisplaySourceEntry::make(*source, name, width, height, isMain == 1);
        // The name must already be in its cleaned form: one with two spaces in a row would come
        // back shorter, and the page is refused.
        if (!entry || entry->name() != name) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
        position += 12 + length;
    }
    // Bytes left over after the last row make the page invalid.
    if (position != payload.size()) {
        return std::nullopt;
    }
    // The header's index and count still pass the checks in make, so index 3 of 3 pages gives
    // nothing.
    return make(readUInt32LE(payload, 8), payload[5], payload[6], std::move(entries));
}

bool DisplaySourceListAssembler::accept(const DisplaySourcesPage& page) {
    const std::uint32_t id = page.listID();
    // A late repeat of a page from the finished list stops here. Otherwise it would start
    // gathering that list again.
    if (list_ && listID_ == id) {
        return false;
    }
    if (gathering_) {
        if (id != gathering_->id) {
            // List ids must rise. While list 7 is being gathered, a page of list 6 is ignored, and
            // a page of list 8 throws the pages of 7 away and starts over.
            if (id < gathering_->id || (listID_ && id < *listID_)) {
                return false;
            }
            gathering_ = Gathering{id, page.count(), {}};
        } else if (page.count() != gathering_->count || gathering_->pages.contains(page.index())) {
            return false;
        }
    } else {
        if (listID_ && id < *listID_) {
            return false;
        }
        gathering_ = Gathering{id, page.count(), {}};
    }
    gathering_->pages[page.index()] = page.entries();
    // Indexes are distinct and below the count, so reaching the count means no page is missing.
    if (static_cast<int>(gathering_->pages.size()) != gathering_->count) {
        return false;
    }
    std::vector<DisplaySourceEntry> entries;
    // The map runs in index order, so pages that came as 2, 0, 1 are still joined correctly.
    for (auto& [index, pageEntries] : gathering_->pages) {
        entries.insert(entries.end(), pageEntries.begin(), pageEntries.end());
    }
    list_ = std::move(entries);
    listID_ = gathering_->id;
    gathering_.reset();
    return true;
}

void DisplaySourceRefresh::open() {
    isOpen_ = true;
    awaiting_ = true;
    attempts_ = 0;
    // Without a send time, shouldSend answers yes as soon as the caller is ready.
    sentAt_.reset();
}

void DisplaySourceRefresh::close() {
    isOpen_ = false;
    awaiting_ = false;
}

bool DisplaySourceRefresh::invalidate(bool sendNow) {
    if (!isOpen_) {
        return false;
    }
    awaiting_ = true;
    // Gives a fresh set of five tries, even if the earlier ones were used up.
    attempts_ = 0;
    sentAt_.reset();
    return sendNow;
}

void DisplaySourceRefresh::noteSent(bool succeeded, base::Instant now) {
    if (!awaiting_) {
        return;
    }
    if (succeeded) {
        ++attempts_;
        sentAt_ = now;
    } else {
        // A failed send uses up no attempt, and clearing the time allows another try without the
        // one second wait.
        sentAt_.reset();
    }
}

void DisplaySourceRefresh::noteList() {
    awaiting_ = false;
}

bool DisplaySourceRefresh::shouldSend(bool ready, base::Instant now) const {
    if (!isOpen_ || !awaiting_ || !ready || attempts_ >= maxAttempts) {
        return false;
    }
    // A send time later than now counts as due, so a clock that steps back cannot block retries.
    // At exactly one second it still waits.
    return !sentAt_ || *sentAt_ > now || now - *sentAt_ > retryInterval;
}

}  // namespace display_core
