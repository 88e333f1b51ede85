#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "MorvitQUIC/TrustBookStore.h"

namespace key_store_doubles {

using morvit_link::TrustBook;
using morvit_quic::TrustStoreResult;

// A book kept in memory with its stamp and its note, for tests; saves can be
// made to fail, or to run a step of the test as they begin, and the note's
// writes to fail.
class MemoryTrustBookStore final : public morvit_quic::TrustBookStore {
public:
    explicit MemoryTrustBookStore(std::optional<TrustBook> book = std::nullopt, bool failSaves = false);

    TrustStoreResult<morvit_quic::StoredBook> load() override;
    // With failSaves set, stores nothing and fails as a write error would. A
    // book stamped no higher than the one stored is refused as a newer copy.
    TrustStoreResult<void> save(const TrustBook& book, std::uint64_t stamp,
                                const morvit_quic::ListMarks& marks) override;

    morvit_quic::BookNote note() override;
    std::expected<void, std::string> writeNote(const morvit_quic::BookNote& note) override;
    platform::keystore::Reservation reserve(std::uint64_t atLeast) override;
    // The records noted unsettled.
    std::vector<morvit_link::PeerFingerprint> unsettled() const;
    void setNote(morvit_quic::BookNote note);
    void setFailNotes(bool failNotes);
    // The stamp stored with the book.
    std::uint64_t stamp() const;
    // Stands for a copy stored by another writer.
    void put(std::optional<TrustBook> book, std::uint64_t stamp,
             std::optional<morvit_quic::ListMarks> marks = std::nullopt);
    // The marks stored with the book.
    std::optional<morvit_quic::ListMarks> marks() const;

    void setFailSaves(bool failSaves);
    // Runs step once, as the next save begins: what happens elsewhere while
    // the store works.
    void beforeNextSave(std::function<void()> step);
    std::optional<TrustBook> stored() const;
    std::size_t saves() const;

private:
    mutable std::mutex mutex_;
    std::optional<TrustBook> book_;
    std::uint64_t stamp_ = 0;
    std::optional<morvit_quic::ListMarks> marks_;
    bool failSaves_;
    bool failNotes_ = false;
    std::size_t saves_ = 0;
    morvit_quic::BookNote note_;
    std::function<void()> beforeSave_;
};

}  // namespace key_store_doubles
