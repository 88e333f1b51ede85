#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

// Secrets as files in one folder, for desktops without a Secret Service.
//
// The folder is created 0700 and every file is 0600, both owned by this user;
// a file or folder that others can reach is refused, never read or trusted.
// An item is written to a temporary file beside it, flushed, and renamed over
// the old one, so a crash leaves either the old item or the new one, never
// half of either. Each file carries a small header and a CRC-32 of its
// contents, so a damaged file is reported as damaged instead of being handed
// on as a key. An item written with a stamp keeps it in its header, and a
// stamped write never replaces a file stamped the same or higher.
class FileKeyStore final : public KeyStore {
public:
    explicit FileKeyStore(std::filesystem::path folder);

    // $XDG_DATA_HOME/vesk-xt/keys, with $HOME/.local/share standing in for an
    // unset or relative $XDG_DATA_HOME; nothing when neither is usable.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    static std::optional<std::filesystem::path> defaultFolder(const Lookup& environment);

    const std::filesystem::path& folder() const { return folder_; }
    // The file that holds an item: the service and the account, with every
    // byte outside [A-Za-z0-9._-] written as %XX, joined by "@".
    KeyStoreResult<std::filesystem::path> pathOf(const ItemName& name) const;

    KeyStoreBackend backend() const override { return KeyStoreBackend::files; }
    // The item's file.
    std::string locate(const ItemName& name) const override;
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
    KeyStoreResult<void> erase(const ItemName& name) override;
    // Files need no approval.
    KeyStoreResult<void> requestApproval() override { return {}; }
    // Never blocked; holds items when the folder has an item file.
    KeyStoreResult<KeyStoreState> inspect() override;

    // An item's file: the magic "VXKS", the format version, the payload's
    // length (u32 little-endian), in versions 2 and 3 the stamp (u64
    // little-endian), in version 3 the length of the marks (u32
    // little-endian), the payload, in version 3 the marks ("unsettled=" and
    // "forgotten=" lines of comma-separated fingerprints), and the CRC-32 of
    // all before it. An item without a stamp is written in version 1, one
    // without marks in version 2, which earlier versions of the program read.
    static std::vector<std::uint8_t> encodeItemFile(std::span<const std::uint8_t> payload,
                                                    std::optional<std::uint64_t> stamp = std::nullopt,
                                                    const std::optional<ItemMarks>& marks = std::nullopt);
    // The item (its stamp nothing for version 1), or why the bytes are not a
    // whole, intact item file.
    static std::expected<StoredItem, std::string> decodeItemFile(std::span<const std::uint8_t> file);

    // Removes temporary files that a writer of this store left behind when it
    // stopped between writing and renaming (each may hold a whole key): files
    // named "." + an item's file name + "." + six characters, owned by this
    // user, last written more than minimumAge ago (so a save running in
    // another process keeps its file). Returns how many it removed.
    std::size_t removeLeftovers(std::chrono::seconds minimumAge = std::chrono::seconds(60));

    // The largest item this store keeps, and the most its marks take (a few
    // lists of fingerprints need far less).
    static constexpr std::size_t maxItemBytes = 1 << 20;
    static constexpr std::size_t maxMarksBytes = 1 << 16;

private:
    // The item in the file at path; nothing when there is none.
    KeyStoreResult<std::optional<StoredItem>> readFile(const std::filesystem::path& path) const;
    // Writes the item's new file beside the old one and renames it over it.
    KeyStoreResult<void> replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                     std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks);
    // Checks the folder (creating it and its parents when create is set);
    // nothing when it does not exist and create is unset.
    KeyStoreResult<bool> checkFolder(bool create) const;

    std::filesystem::path folder_;
    // Serialises writers of this process; other processes are kept apart by
    // the rename, which replaces an item as one step, and a stamped write
    // also by a lock on the folder, held from its look at the stored stamp
    // until its rename.
    std::mutex mutex_;
};

}  // namespace platform::keystore
