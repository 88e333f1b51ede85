/*
 * Exercises a key store that keeps an item in a file of its own, on a real folder under /tmp. The
 * fixture points the store at a data folder that does not exist yet; the tests then go through
 * save and load, or write and read, and look behind the store with stat and raw reads, so that
 * both its answers and the bytes on disk are checked. Damage, wrong modes and a competing writer
 * are made by hand between the store's calls. Two tests need no fixture: one pins the file format
 * byte by byte, the other the choice of the folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "Platform/Files/UniqueFd.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

namespace platform::keystore {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0700 also fails when one of those is set.
std::uint32_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}

// A file that cannot be opened reads as no bytes, the same as an empty one.
Bytes readRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rewrites the file in place, past the store's checks and its rename. An existing file keeps its
// mode, so one the store made stays 0600 and a later load gets as far as judging the content.
void writeRaw(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A temporary $XDG_DATA_HOME holding nothing yet.
class FileKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vesk-keystore-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Only root_ exists at this point. Leaving the data folder unmade lets a test see whether
        // the store creates it, and with which mode.
        dataHome_ = root_ / "data";
        const auto folder =
            FileKeyStore::defaultFolder([this](std::string_view name) -> std::optional<std::string> {
                if (name == "XDG_DATA_HOME") {
                    return dataHome_.string();
                }
                // Any other variable counts as unset, so the real HOME of whoever runs the tests
                // cannot leak into the folder's path.
                return std::nullopt;
            });
        ASSERT_TRUE(folder);
        store_ = std::make_unique<FileKeyStore>(*folder);
    }

    void TearDown() override {
        // With an error code, remove_all reports a failed clean-up there instead of throwing out
        // of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // value() throws for a name the store refuses, so tests of refused names ask store_->pathOf
    // directly and look at its error.
    fs::path pathOf(const ItemName& name) const { return store_->pathOf(name).value(); }

    // Every entry of the keys folder, temporary files included.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        // The iterator throws when the folder is missing, so call this only after something was
        // saved. Entries come in no set order; callers compare names only where a single file is
        // expected, and otherwise just count.
        for (const auto& entry : fs::directory_iterator(store_->folder())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    fs::path dataHome_;
    std::unique_ptr<FileKeyStore> store_;
    const ItemName book_{"com.ferrowgate.morvit.link.trust", "mac"};
    const ItemName key_{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
};

TEST_F(FileKeyStoreTest, SavesPrivatelyInAFolderItCreates) {
    EXPECT_EQ(store_->folder(), dataHome_ / "vesk-xt" / "keys");
    EXPECT_EQ(store_->load(book_).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(dataHome_)) << "reading creates nothing";

    // Zero bytes at the start and in the middle, and 0xFF, would show a payload that was handled
    // as text or cut at the first zero.
    const Bytes secret{0x00, 0x01, 0xFF, 0x00, 0x42};
    ASSERT_TRUE(store_->save(book_, secret).has_value());
    EXPECT_EQ(modeOf(dataHome_), 0700U);
    EXPECT_EQ(modeOf(dataHome_ / "vesk-xt"), 0700U);
    EXPECT_EQ(modeOf(store_->folder()), 0700U);
    EXPECT_EQ(modeOf(pathOf(book_)), 0600U);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"com.ferrowgate.morvit.link.trust@mac"});
    EXPECT_EQ(store_->locate(book_), (store_->folder() / "com.ferrowgate.morvit.link.trust@mac").string());
    EXPECT_EQ(store_->load(book_).value(), secret);
    EXPECT_EQ(store_->load(key_).value(), std::nullopt);

    // An empty secret is an item: it reads back as empty bytes, where the line above got nullopt
    // for the same name before it was saved.
    const Bytes empty;
    ASSERT_TRUE(store_->save(key_, empty).has_value());
    EXPECT_EQ(store_->load(key_).value(), empty);
}

TEST_F(FileKeyStoreTest, ReplacesByRenamingANewFile) {
    ASSERT_TRUE(store_->save(book_, Bytes{1, 2, 3}).has_value());
    struct stat before {};
    ASSERT_EQ(::stat(pathOf(book_).c_str(), &before), 0);
    // A reader that opened the old item keeps reading the old bytes.
    std::ifstream oldReader(pathOf(book_), std::ios::binary);

    // oldReader still holds the first file open, so its inode stays in use and its number cannot
    // be given to the new file. That makes the comparison of inode numbers below reliable.
    ASSERT_TRUE(store_->save(book_, Bytes{4, 5}).has_value());
    struct stat after {};
    ASSERT_EQ(::stat(pathOf(book_).c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the old file was rewritten in place";
    EXPECT_EQ(store_->load(book_).value(), (Bytes{4, 5}));
    EXPECT_EQ(modeOf(pathOf(book_)), 0600U);
    EXPECT_EQ(folderEntries().size(), 1U) << "a temporary file was left behind";
    // Read only now, after the replacement, so the bytes come from the old file: 4 of magic, 1 of
    // version, 4 of length, the 3 payload bytes and 4 of checksum, 16 in all. The new file would
    // have 15.
    const Bytes old(std::istreambuf_iterator<char>(oldReader), std::istreambuf_iterator<char>{});
    EXPECT_EQ(old.size(), 4 + 1 + 4 + 3 + 4U);
}

TEST_F(FileKeyStoreTest, AFailedWriteKeepsTheOldItemAndLeavesNoTemporaryFile) {
    const Bytes original{9, 8, 7};
    ASSERT_TRUE(store_->save(book_, original).has_value());
    const Bytes storedBefore = readRaw(pathOf(book_));

    // Let the file system refuse the write half-way (as a full disk would):
    // files may not grow past 64 bytes for a moment.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Growing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with EFBIG instead.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The stored
    // item has 16 bytes and fits; the new one needs 4096 and its header, so it is stopped
    // part-way.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = store_->save(book_, Bytes(4096, 0xAB));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    // Checked only after the limit and the handler are restored: an assertion that returned
    // earlier would leave both changed for the rest of the process.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), KeyStoreError::writeFailed(pathOf(book_).string(), "write", EFBIG));
    EXPECT_EQ(readRaw(pathOf(book_)), storedBefore);
    EXPECT_EQ(store_->load(book_).value(), original);
    EXPECT_EQ(folderEntries().size(), 1U);

    // An item larger than the store keeps is refused before anything is written.
    EXPECT_EQ(store_->save(book_, Bytes(FileKeyStore::maxItemBytes + 1, 0xCD)).error(),
              KeyStoreError::writeFailed(pathOf(book_).string(), "size", EFBIG));
    EXPECT_EQ(readRaw(pathOf(book_)), storedBefore);
    EXPECT_EQ(folderEntries().size(), 1U);
}

TEST_F(FileKeyStoreTest, RefusesFilesOthersCanReadAndKeepsThem) {
    ASSERT_TRUE(store_->save(book_, Bytes{1}).has_value());
    const Bytes stored = readRaw(pathOf(book_));
    // Group read, others' read, group read and write, and others' write alone: one bit outside the
    // owner's is enough for a refusal, and the error carries the mode that was found.
    for (const mode_t mode : std::initializer_list<mode_t>{0640, 0604, 0660, 0602}) {
        ASSERT_EQ(::chmod(pathOf(book_).c_str(), mode), 0);
        const auto loaded = store_->load(book_);
        ASSERT_FALSE(loaded.has_value()) << std::oct << mode;
        EXPECT_EQ(loaded.error(), KeyStoreError::insecurePermissions(pathOf(book_).string(), mode));
        EXPECT_NE(loaded.error().describe().find(pathOf(book_).string()), std::string::npos);
        EXPECT_EQ(readRaw(pathOf(book_)), stored);
    }
    // The bytes were never touched, so taking the extra bits away is all it needs to load again.
    ASSERT_EQ(::chmod(pathOf(book_).c_str(), 0600), 0);
    EXPECT_EQ(store_->load(book_).value(), Bytes{1});

    // A private file that belongs to someone else is refused too (only root
    // can hand a file to another user, so only then is this shown).
    if (::geteuid() == 0) {
        // The mode stays 0600 here, so the refusal can come only from the owner. The file is
        // handed back below to show that its content still loads.
        ASSERT_EQ(::chown(pathOf(book_).c_str(), 65534, 65534), 0);
        EXPECT_EQ(store_->load(book_).error(),
                  KeyStoreError::insecurePermissions(pathOf(book_).string(), 0600));
        EXPECT_EQ(readRaw(pathOf(book_)), stored);
        ASSERT_EQ(::chown(pathOf(book_).c_str(), ::geteuid(), ::getegid()), 0);
        EXPECT_EQ(store_->load(book_).value(), Bytes{1});
    }
}

TEST_F(FileKeyStoreTest, RefusesAFolderOthersCanEnter) {
    ASSERT_TRUE(store_->save(book_, Bytes{1}).has_value());
    // The item's own file stays 0600; the folder's mode alone stops load, save and erase alike.
    // That the save and the erase changed nothing shows at the end, where the first value loads
    // again.
    ASSERT_EQ(::chmod(store_->folder().c_str(), 0755), 0);
    const auto expected = KeyStoreError::insecurePermissions(store_->folder().string(), 0755);
    EXPECT_EQ(store_->load(book_).error(), expected);
    EXPECT_EQ(store_->save(book_, Bytes{2}).error(), expected);
    EXPECT_EQ(store_->erase(book_).error(), expected);
    ASSERT_EQ(::chmod(store_->folder().c_str(), 0700), 0);
    EXPECT_EQ(store_->load(book_).value(), Bytes{1});
}

TEST_F(FileKeyStoreTest, ReportsDamagedFilesAndLeavesThemAlone) {
    ASSERT_TRUE(store_->save(book_, Bytes{10, 20, 30, 40}).has_value());
    const Bytes good = readRaw(pathOf(book_));
    // The 17 bytes are magic at 0 to 3, version at 4, length at 5 to 8, payload at 9 to 12 and
    // checksum at 13 to 16. The cases below pick their offsets from this layout.
    ASSERT_EQ(good.size(), 17U);

    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        // Flipping the lowest bit always changes the byte: at 4 version 1 becomes 0, at 5 length 4
        // becomes 5, and at 10 the payload's 20 becomes 21.
        bytes[at] ^= 0x01;
        return bytes;
    };
    const std::map<std::string, Bytes> cases{
        {"empty", {}},
        {"cut in the header", Bytes(good.begin(), good.begin() + 6)},
        {"cut in the payload", Bytes(good.begin(), good.end() - 5)},
        {"one byte too many",
         [&] {
             Bytes bytes = good;
             bytes.push_back(0);
             return bytes;
         }()},
        {"wrong magic", flipped(0)},
        {"wrong version", flipped(4)},
        {"wrong length", flipped(5)},
        {"payload changed", flipped(10)},
        {"checksum changed", flipped(16)},
    };
    for (const auto& [name, bytes] : cases) {
        writeRaw(pathOf(book_), bytes);
        const auto loaded = store_->load(book_);
        ASSERT_FALSE(loaded.has_value()) << name;
        ASSERT_TRUE(loaded.error().is<KeyStoreError::Corrupt>()) << name << ": " << loaded.error().describe();
        EXPECT_EQ(loaded.error().as<KeyStoreError::Corrupt>().path, pathOf(book_).string()) << name;
        // Reading neither repairs nor removes a damaged file, so its bytes are still there for the
        // owner.
        EXPECT_EQ(readRaw(pathOf(book_)), bytes) << name;
    }
}

TEST_F(FileKeyStoreTest, RefusesWhatIsNotAPlainFile) {
    ASSERT_TRUE(store_->save(book_, Bytes{1}).has_value());
    const fs::path target = root_ / "elsewhere";
    // The target is private and does not hold a valid item. Had the link been followed, the answer
    // would be about damaged content and not ELOOP.
    writeRaw(target, Bytes{1, 2});
    ::chmod(target.c_str(), 0600);
    fs::remove(pathOf(book_));
    fs::create_symlink(target, pathOf(book_));
    EXPECT_EQ(store_->load(book_).error(), KeyStoreError::unreadable(pathOf(book_).string(), ELOOP));

    fs::remove(pathOf(book_));
    fs::create_directory(pathOf(book_));
    EXPECT_EQ(store_->load(book_).error(), KeyStoreError::unreadable(pathOf(book_).string(), EINVAL));
}

TEST_F(FileKeyStoreTest, ErasesWhatIsThereAndNothingElse) {
    // Nothing was saved yet, so even the folder is missing. Erasing aims at the item being gone,
    // and one that was never there counts as success.
    EXPECT_TRUE(store_->erase(book_).has_value()) << "erasing without a folder";
    ASSERT_TRUE(store_->save(book_, Bytes{1}).has_value());
    ASSERT_TRUE(store_->save(key_, Bytes{2}).has_value());
    EXPECT_TRUE(store_->erase(book_).has_value());
    EXPECT_TRUE(store_->erase(book_).has_value()) << "erasing twice";
    EXPECT_EQ(store_->load(book_).value(), std::nullopt);
    EXPECT_EQ(store_->load(key_).value(), Bytes{2});
}

TEST_F(FileKeyStoreTest, NamesNeverLeaveTheFolder) {
    // Bytes outside letters, digits, dot, underscore and hyphen become % and two hex digits, as in
    // / to %2F. The @ between service and account is written plainly, so one inside a name has to
    // become %40, and % itself %25, or two names could share a file.
    EXPECT_EQ(pathOf({"a/b", ".."}).filename(), "a%2Fb@..");
    EXPECT_EQ(pathOf({"x@y", "%"}).filename(), "x%40y@%25");
    EXPECT_EQ(pathOf({"s", ""}).filename(), "s@");
    EXPECT_EQ(pathOf({"AZaz09", "._-"}).filename(), "AZaz09@._-") << "the ends of each range stay as they are";
    EXPECT_EQ(pathOf({"a/b", ".."}).parent_path(), store_->folder());
    EXPECT_TRUE(store_->pathOf({"", "mac"}).error().is<KeyStoreError::InvalidName>());
    // With the @ this makes a file name of 248 characters, which is refused; the 245 letters below
    // make 246, which is accepted.
    EXPECT_TRUE(store_->pathOf({std::string(247, 'a'), ""}).error().is<KeyStoreError::InvalidName>());
    EXPECT_TRUE(store_->pathOf({std::string(245, 'a'), ""}).has_value());

    ASSERT_TRUE(store_->save({"../escape", "/etc"}, Bytes{1}).has_value());
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"..%2Fescape@%2Fetc"});
}

TEST(FileKeyStoreFormat, ItemFilesCarryAStandardCrc32) {
    // "VXKS", version 1, length 2, the payload 02 00, then CRC-32 (IEEE) of all before it.
    const Bytes file{0x56, 0x58, 0x4B, 0x53, 0x01, 0x02, 0x00, 0x00,
                     0x00, 0x02, 0x00, 0xF5, 0xC1, 0xA8, 0x0F};
    EXPECT_EQ(FileKeyStore::encodeItemFile(Bytes{2, 0}), file);
    EXPECT_EQ(FileKeyStore::decodeItemFile(file).value(), (StoredItem{Bytes{2, 0}, std::nullopt, std::nullopt, {}}));

    // Version 2: the stamp (u64 little-endian) follows the length, and the
    // CRC covers it too.
    const Bytes stamped{0x56, 0x58, 0x4B, 0x53, 0x02, 0x02, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x00, 0x56, 0x99, 0xF0, 0xFC};
    // The stamp has bits set at both ends: it is stored as 07 01, five zero bytes and 80. A stamp
    // cut to 32 bits or written in the other byte order would not match.
    EXPECT_EQ(FileKeyStore::encodeItemFile(Bytes{2, 0}, 0x8000000000000107ULL), stamped);
    EXPECT_EQ(FileKeyStore::decodeItemFile(stamped).value(),
              (StoredItem{Bytes{2, 0}, 0x8000000000000107ULL, std::nullopt, {}}));
    EXPECT_EQ(FileKeyStore::decodeItemFile(FileKeyStore::encodeItemFile(Bytes{}, 0)).value(),
              (StoredItem{Bytes{}, 0, std::nullopt, {}}))
        << "stamp 0 is a stamp";
}

// Version 3 keeps the marks after the payload, their length after the stamp;
// only marks as they are written read back (so a file has one reading), and
// marks that are not words of letters and digits are never written.
TEST_F(FileKeyStoreTest, KeepsMarksInFormatThree) {
    const ItemMarks marks{{"aa11"}, {"bb22", "cc33"}};
    const Bytes file = FileKeyStore::encodeItemFile(Bytes{7}, 4, marks);
    const std::string text = "unsettled=aa11\nforgotten=bb22,cc33\n";
    // Magic, version 3, payload length 1, stamp 4 in eight bytes, the marks' length in four, then
    // the payload byte 7: 22 bytes before the text. The text has 15 and 20 characters in its two
    // lines, so the length byte is 35.
    Bytes expected{0x56, 0x58, 0x4B, 0x53, 0x03, 0x01, 0x00, 0x00, 0x00, 4, 0, 0, 0, 0, 0, 0, 0,
                   static_cast<std::uint8_t>(text.size()), 0, 0, 0, 7};
    expected.insert(expected.end(), text.begin(), text.end());
    // The last four bytes are the checksum; it is left out here and covered by the decoding below.
    ASSERT_EQ(Bytes(file.begin(), file.end() - 4), expected);
    EXPECT_EQ(FileKeyStore::decodeItemFile(file).value(), (StoredItem{Bytes{7}, 4, marks, {}}));
    EXPECT_EQ(FileKeyStore::decodeItemFile(FileKeyStore::encodeItemFile(Bytes{7}, 4, ItemMarks{})).value(),
              (StoredItem{Bytes{7}, 4, ItemMarks{}, {}}))
        << "empty marks are marks, unlike none";
    EXPECT_EQ(FileKeyStore::encodeItemFile(Bytes{7}, std::nullopt, marks), FileKeyStore::encodeItemFile(Bytes{7}))
        << "an unstamped item keeps none";

    // Marks in another order, or with a line of another name, are damaged.
    for (const std::string other : {"forgotten=bb22\nunsettled=aa11\n", "unsettled=\nforgotten=\nmore=x\n",
                                    "unsettled=aa11,\nforgotten=\n"}) {
        // Keeps the 22 bytes up to the payload and swaps the text behind them. Byte 17 is the low
        // byte of the marks' length (4 + 1 + 4 + 8 bytes come before it); the texts are shorter
        // than 256 characters, so the other three length bytes can stay 0.
        Bytes bad(expected.begin(), expected.begin() + 22);
        bad[17] = static_cast<std::uint8_t>(other.size());
        bad.insert(bad.end(), other.begin(), other.end());
        // The checksum is worked out afresh so that it matches the altered bytes. With a stale one
        // the decoder could refuse the file for that alone, and the test would say nothing about
        // the marks.
        std::uint32_t crc = 0xFFFFFFFFU;
        for (const auto byte : bad) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                // The subtraction gives all ones when the low bit is set and 0 otherwise, so the
                // polynomial is mixed in only for a set bit, without a branch.
                crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
            }
        }
        crc = ~crc;
        for (int shift = 0; shift < 32; shift += 8) {
            // Lowest byte first, as the files store it: the version 1 example ends in F5 C1 A8 0F,
            // which is the value 0x0FA8C1F5.
            bad.push_back(static_cast<std::uint8_t>(crc >> shift));
        }
        EXPECT_FALSE(FileKeyStore::decodeItemFile(bad).has_value()) << other;
    }

    ASSERT_TRUE(store_->write(book_, Bytes{1}, 2, marks).has_value());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{1}, 2, marks, {}}));
    // A comma separates marks in the file, so "a,b" would read back as two. Stamp 3 is above the
    // stored 2, so the refusal is not about the stamp, and the item written before stays.
    EXPECT_TRUE(store_->write(book_, Bytes{1}, 3, ItemMarks{{"a,b"}, {}}).error().is<KeyStoreError::InvalidName>());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{1}, 2, marks, {}}));
}

// A stamped item is kept in format 2 with its stamp; an unstamped one stays
// in format 1, which earlier versions read, and files of both formats read
// side by side.
TEST_F(FileKeyStoreTest, KeepsStampsInTheItemFile) {
    ASSERT_TRUE(store_->write(book_, Bytes{1, 2}, 5).has_value());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{1, 2}, 5, std::nullopt, {}}));
    EXPECT_EQ(readRaw(pathOf(book_)), FileKeyStore::encodeItemFile(Bytes{1, 2}, 5));
    EXPECT_EQ(modeOf(pathOf(book_)), 0600U);

    ASSERT_TRUE(store_->save(key_, Bytes{3}).has_value());
    // Byte 4 is the version, right after the four bytes of magic.
    EXPECT_EQ(readRaw(pathOf(key_))[4], 1) << "an unstamped item is written in format 1";
    EXPECT_EQ(store_->read(key_).value(), (StoredItem{Bytes{3}, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{1, 2}, 5, std::nullopt, {}}));

    // An unstamped copy (an earlier version's) is replaced by the first
    // stamped write, and an unstamped write replaces a stamped copy as
    // before, whatever its stamp.
    ASSERT_TRUE(store_->write(key_, Bytes{4}, 1).has_value());
    EXPECT_EQ(store_->read(key_).value(), (StoredItem{Bytes{4}, 1, std::nullopt, {}}));
    // save passes no stamp, so there is nothing to compare: stamp 5 does not hold it back, and the
    // item has no stamp afterwards.
    ASSERT_TRUE(store_->save(book_, Bytes{9}).has_value());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{9}, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(folderEntries().size(), 2U) << "a temporary file was left behind";
}

TEST_F(FileKeyStoreTest, AStampedWriteNeverReplacesACopyStampedTheSameOrHigher) {
    ASSERT_TRUE(store_->write(book_, Bytes{1}, 7).has_value());
    const Bytes stored = readRaw(pathOf(book_));
    // The same stamp, one lower, and 0. An equal stamp is refused too, as it may stand for another
    // writer's different content; the error names the stored stamp 7, not the one tried.
    for (const std::uint64_t stamp : {std::uint64_t{7}, std::uint64_t{6}, std::uint64_t{0}}) {
        EXPECT_EQ(store_->write(book_, Bytes{2}, stamp).error(), KeyStoreError::newerCopy(7)) << stamp;
        EXPECT_EQ(readRaw(pathOf(book_)), stored) << stamp;
    }
    EXPECT_EQ(folderEntries().size(), 1U);
    ASSERT_TRUE(store_->write(book_, Bytes{3}, 8).has_value());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{3}, 8, std::nullopt, {}}));
    // No stamp is higher than this one, so no stamped write can follow it; the next line would
    // catch a comparison that wraps around to 0.
    ASSERT_TRUE(store_->write(book_, Bytes{4}, UINT64_MAX).has_value());
    EXPECT_EQ(store_->write(book_, Bytes{5}, UINT64_MAX).error(), KeyStoreError::newerCopy(UINT64_MAX));
}

// A stamped write must read the stored copy's stamp first: a copy it cannot
// read, or that others can reach, might be the newer one and is left as it
// is; a damaged file holds no copy to keep and is replaced.
TEST_F(FileKeyStoreTest, AStampedWriteLeavesACopyItCannotReadAndReplacesADamagedOne) {
    // Root may open a file whatever its mode, so the EACCES expected for mode 0 below can only be
    // seen by an ordinary user.
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    ASSERT_TRUE(store_->write(book_, Bytes{1}, 3).has_value());
    const Bytes stored = readRaw(pathOf(book_));
    // Stamp 4 would beat the stored 3, so it is the mode that stops this write.
    ASSERT_EQ(::chmod(pathOf(book_).c_str(), 0644), 0);
    EXPECT_EQ(store_->write(book_, Bytes{2}, 4).error(),
              KeyStoreError::insecurePermissions(pathOf(book_).string(), 0644));
    // Mode 0 gives nothing to group or others, so the answer changes from a complaint about
    // permissions to the failed open itself.
    ASSERT_EQ(::chmod(pathOf(book_).c_str(), 0), 0);
    EXPECT_EQ(store_->write(book_, Bytes{2}, 4).error(),
              KeyStoreError::unreadable(pathOf(book_).string(), EACCES));
    ASSERT_EQ(::chmod(pathOf(book_).c_str(), 0600), 0);
    EXPECT_EQ(readRaw(pathOf(book_)), stored);
    EXPECT_EQ(folderEntries().size(), 1U);

    Bytes damaged = stored;
    damaged[stored.size() - 1] ^= 0x01;
    writeRaw(pathOf(book_), damaged);
    EXPECT_TRUE(store_->read(book_).error().is<KeyStoreError::Corrupt>());
    // Stamp 1 is below the 3 that the damaged file was written with, and still goes through: a
    // stamp from a file that fails its checksum does not count.
    ASSERT_TRUE(store_->write(book_, Bytes{2}, 1).has_value());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{2}, 1, std::nullopt, {}}));
}

// Another process's stamped write holds the folder's lock from its look at
// the stored stamp to its rename: a write of this one waits for it, and then
// compares its stamp with what the other one stored.
TEST_F(FileKeyStoreTest, AStampedWriteComparesWithWhatAnotherWriterStoredWhileItWaited) {
    ASSERT_TRUE(store_->write(book_, Bytes{1}, 1).has_value());
    // flock belongs to the open file description, so this separate open of the folder stands
    // against the store's own even within one process, and can play the other writer.
    const platform::files::UniqueFd folder(
        ::open(store_->folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    // launch::async makes the write run on a thread of its own at once. A deferred one would start
    // only at get(), after the lock is gone, and nothing would have waited.
    auto waiting = std::async(std::launch::async, [&] { return store_->write(book_, Bytes{2}, 2); });
    // Not a wait for something to happen: time for a write that takes no
    // lock to be done before the other writer stores its copy.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Stored while the lock is still held. The waiting write has stamp 2, which beats the 1 it
    // would have seen at the start but not this 5, so newerCopy(5) proves that it looked after it
    // got the lock.
    writeRaw(pathOf(book_), FileKeyStore::encodeItemFile(Bytes{3}, 5));
    ASSERT_EQ(::flock(folder.get(), LOCK_UN), 0);
    EXPECT_EQ(waiting.get().error(), KeyStoreError::newerCopy(5));
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{Bytes{3}, 5, std::nullopt, {}}));
}

// The largest item the store keeps reads back with its stamp; a file larger
// than the largest item's is refused before it is read.
TEST_F(FileKeyStoreTest, KeepsTheLargestItemAndRefusesALargerFile) {
    const Bytes largest(FileKeyStore::maxItemBytes, 0x5A);
    ASSERT_TRUE(store_->write(book_, largest, 1).has_value());
    EXPECT_EQ(store_->read(book_).value(), (StoredItem{largest, 1, std::nullopt, {}}));
    Bytes larger = readRaw(pathOf(book_));
    // Larger than the largest item with the most marks.
    larger.resize(larger.size() + 4 + FileKeyStore::maxMarksBytes + 1);
    writeRaw(pathOf(book_), larger);
    EXPECT_EQ(store_->read(book_).error(),
              KeyStoreError::corrupt(pathOf(book_).string(), "the file is too large"));
}

TEST_F(FileKeyStoreTest, ReportsDamagedStampedFiles) {
    // The stamp's eight bytes all differ, so a change to one of them cannot pass unseen.
    ASSERT_TRUE(store_->write(book_, Bytes{10, 20}, 0x0102030405060708ULL).has_value());
    const Bytes good = readRaw(pathOf(book_));
    ASSERT_EQ(good.size(), 4 + 1 + 4 + 8 + 2 + 4U);
    // The mask picks the new value: at byte 4, 2 ^ 3 gives version 1 and 2 ^ 1 gives version 3; at
    // byte 5, length 2 becomes 10. The stamp lies at 9 to 16, so byte 12 is its fourth, 05, and
    // turns into 45 in hex.
    const auto changed = [&](std::size_t at, std::uint8_t mask) {
        Bytes bytes = good;
        bytes[at] ^= mask;
        return bytes;
    };
    const std::map<std::string, Bytes> cases{
        {"cut in the stamp", Bytes(good.begin(), good.begin() + 12)},
        {"cut before the checksum's end", Bytes(good.begin(), good.end() - 1)},
        {"stamp changed", changed(12, 0x40)},
        {"version 2 turned into 1", changed(4, 0x03)},
        {"version 3", changed(4, 0x01)},
        {"length changed", changed(5, 0x08)},
    };
    for (const auto& [name, bytes] : cases) {
        writeRaw(pathOf(book_), bytes);
        const auto loaded = store_->read(book_);
        ASSERT_FALSE(loaded.has_value()) << name;
        ASSERT_TRUE(loaded.error().is<KeyStoreError::Corrupt>()) << name << ": " << loaded.error().describe();
        EXPECT_EQ(readRaw(pathOf(book_)), bytes) << name;
    }
}

TEST(FileKeyStoreFolder, FollowsTheBaseDirectoryRules) {
    using Env = std::map<std::string, std::string>;
    // Stands in for the environment with a map, so the test neither reads nor changes the
    // process's own variables.
    const auto folderFor = [](const Env& env) {
        return FileKeyStore::defaultFolder([&](std::string_view name) -> std::optional<std::string> {
            const auto found = env.find(std::string(name));
            return found == env.end() ? std::nullopt : std::optional(found->second);
        });
    };
    EXPECT_EQ(folderFor({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}), fs::path("/d/vesk-xt/keys"));
    EXPECT_EQ(folderFor({{"HOME", "/h"}}), fs::path("/h/.local/share/vesk-xt/keys"));
    // An empty or a relative XDG_DATA_HOME counts as unset and HOME is used instead. A relative
    // HOME is not used either, since the folder would then depend on the directory the program was
    // started in; with neither there is no folder at all.
    EXPECT_EQ(folderFor({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}), fs::path("/h/.local/share/vesk-xt/keys"));
    EXPECT_EQ(folderFor({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}),
              fs::path("/h/.local/share/vesk-xt/keys"));
    EXPECT_EQ(folderFor({{"HOME", "relative"}}), std::nullopt);
    EXPECT_EQ(folderFor({}), std::nullopt);
}

}  // namespace
}  // namespace platform::keystore
