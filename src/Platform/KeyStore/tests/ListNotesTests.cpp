#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "Platform/Files/UniqueFd.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"

namespace platform::keystore {
namespace {

namespace fs = std::filesystem;

// A note beside a key folder of its own, as the program keeps it
// ($XDG_DATA_HOME/vesk-xt/key-store).
class KeyStoreListNotes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vesk-list-notes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        note_ = root_ / "vesk-xt" / "key-store";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string text() const {
        std::stringstream read;
        read << std::ifstream(note_).rdbuf();
        return read.str();
    }
    void setText(const std::string& text) const {
        fs::create_directories(note_.parent_path());
        std::ofstream(note_) << text;
    }
    std::uint32_t mode() const {
        struct stat info {};
        EXPECT_EQ(::stat(note_.c_str(), &info), 0);
        return static_cast<std::uint32_t>(info.st_mode & 07777);
    }
    // A store noted in the same note as the lists, as the start-up choice makes it.
    std::unique_ptr<NotingStore> noting(KeyStoreBackend backend) const {
        return std::make_unique<NotingStore>(std::make_unique<key_store_doubles::MemoryKeyStore>(), backend,
                                             note_, [](std::string_view) {});
    }

    fs::path root_;
    fs::path note_;
    // A stamp reserved reads back as at least the stamp stored.
    const ListNote mac_{"aa11", 5, {"f1", "f2"}, 5, {}};
    const ListNote companion_{"bb22", 18446744073709551615ULL, {}, 18446744073709551615ULL, {}};
};

TEST_F(KeyStoreListNotes, ReadBackWhatWasWrittenByAccount) {
    FileListNotes notes(note_);
    EXPECT_EQ(notes.read("mac"), ListNote{}) << "no note yet";
    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    ASSERT_TRUE(notes.write("companion", companion_).has_value());
    EXPECT_EQ(mode(), 0600U);
    EXPECT_EQ(FileListNotes(note_).read("mac"), mac_);
    EXPECT_EQ(FileListNotes(note_).read("companion"), companion_);

    // A note is replaced whole; the other account's stays.
    const ListNote settled{"aa11", 6, {}, 6, {}};
    ASSERT_TRUE(notes.write("mac", settled).has_value());
    EXPECT_EQ(notes.read("mac"), settled);
    EXPECT_EQ(notes.read("companion"), companion_);
    const ListNote unsettledOnly{std::nullopt, 0, {"f3"}, 0, {}};
    ASSERT_TRUE(notes.write("mac", unsettledOnly).has_value());
    EXPECT_EQ(notes.read("mac"), unsettledOnly) << "no identity: no list line";
    ASSERT_TRUE(notes.write("mac", ListNote{}).has_value());
    EXPECT_EQ(notes.read("mac"), ListNote{});
    EXPECT_EQ(text(), "\nlist companion bb22 18446744073709551615\n") << "no store is noted yet";
}

// The lists' lines live beside the store's own notes (the store, the
// identity in use), whichever comes first, and only the list's owner writes
// them: a move to another store leaves them as they are (each names the
// identity whose list it is), while the identities noted go.
TEST_F(KeyStoreListNotes, StayThroughTheStoresOwnNotesAndAMoveToAnotherStore) {
    FileListNotes notes(note_);
    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    const auto keyring = noting(KeyStoreBackend::secretService);
    ASSERT_TRUE(keyring->save({"s", "a"}, std::vector<std::uint8_t>{1}).has_value());
    EXPECT_TRUE(keyring->notedAsHoldingKeys());
    EXPECT_EQ(notes.read("mac"), mac_) << "the store noted after the list";
    keyring->noteIdentity("mac", "aa11");
    ASSERT_TRUE(notes.write("companion", companion_).has_value());
    keyring->noteIdentity("companion", "bb22");
    EXPECT_EQ(notes.read("mac"), mac_);
    EXPECT_EQ(notes.read("companion"), companion_);
    EXPECT_EQ(keyring->notedIdentity("mac"), "aa11") << "the list notes keep the identities";
    EXPECT_EQ(text(),
              "Secret Service\nidentity mac aa11\nidentity companion bb22\nlist mac aa11 5\n"
              "list companion bb22 18446744073709551615\nunsettled mac f1\nunsettled mac f2\n");

    const auto files = noting(KeyStoreBackend::files);
    ASSERT_TRUE(files->save({"s", "a"}, std::vector<std::uint8_t>{1}).has_value());
    EXPECT_EQ(notes.read("mac"), mac_);
    EXPECT_EQ(notes.read("companion"), companion_);
    EXPECT_EQ(text(),
              "files\nlist mac aa11 5\nlist companion bb22 18446744073709551615\nunsettled mac f1\nunsettled mac f2\n");
    files->noteIdentity("mac", "cc33");
    EXPECT_EQ(notes.read("mac"), mac_) << "another identity noted leaves the list's lines to its owner";

    // A note that names no store yet keeps its lists for the first store
    // noted, but no identity: none is in use in a store not noted.
    setText("\nidentity mac aa11\nlist mac aa11 5\n");
    ASSERT_TRUE(noting(KeyStoreBackend::files)->save({"s", "a"}, std::vector<std::uint8_t>{1}).has_value());
    EXPECT_EQ(text(), "files\nlist mac aa11 5\n");

    // An identity noted first in a note that names no store yet keeps the lists too.
    fs::remove(note_);
    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    noting(KeyStoreBackend::files)->noteIdentity("mac", "aa11");
    EXPECT_EQ(notes.read("mac"), mac_);
    EXPECT_EQ(text(), "files\nidentity mac aa11\nlist mac aa11 5\nunsettled mac f1\nunsettled mac f2\n");
}

// Lines that are not whole (a note cut short, edited by hand, or written by
// another version) are passed over, and the next write leaves them out.
TEST_F(KeyStoreListNotes, PassOverLinesThatAreNotWhole) {
    setText(
        "Secret Service\n"
        "list mac\n"
        "list mac aa11\n"
        "list mac aa11 -1\n"
        "list mac aa11 5x\n"
        "list mac aa11 18446744073709551616\n"
        "list mac  7\n"
        "list  aa11 7\n"
        "list mac aa11 \n"
        "unsettled mac\n"
        "unsettled mac \n"
        "unsettled  \n"
        "unsettled  f8\n"
        "list mac bb22 3\n"
        "unsettled mac f9\n"
        "unsettled mac f\n"
        "\x01\xff list mac cc33 4\n");
    FileListNotes notes(note_);
    EXPECT_EQ(notes.read("mac"), (ListNote{"bb22", 3, {"f9", "f"}, 3, {}}));
    EXPECT_EQ(notes.read(""), ListNote{});
    ASSERT_TRUE(notes.write("companion", companion_).has_value());
    EXPECT_EQ(text(),
              "Secret Service\nlist mac bb22 3\nlist companion bb22 18446744073709551615\n"
              "unsettled mac f9\nunsettled mac f\n");
}

// A stamp is reserved for a list's write before it is sent, one above every
// stamp noted as reserved or stored for its identity: a write of the note
// never gives it back, another process's writer sees it, and another
// identity's list starts afresh. The list stored last reads back whole.
TEST_F(KeyStoreListNotes, ReserveEachStampOnceAndNeverGiveItBack) {
    FileListNotes notes(note_);
    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    EXPECT_EQ(notes.reserve("mac", "aa11", 0), (Reservation{6, std::nullopt}));
    EXPECT_EQ(notes.reserve("mac", "aa11", 9), (Reservation{10, std::nullopt}));
    EXPECT_EQ(FileListNotes(note_).reserve("mac", "aa11", 0).stamp, 11U) << "as another process sees it";
    const ListNote stored{"aa11", 6, {}, 0, {1, 2, 0xFF}};
    ASSERT_TRUE(notes.write("mac", stored).has_value());
    EXPECT_EQ(notes.read("mac").reserved, 11U) << "a write of the note never lowers it";
    EXPECT_EQ(notes.read("mac").stored, (std::vector<std::uint8_t>{1, 2, 0xFF}));
    EXPECT_NE(text().find("reserved mac aa11 11\nstored mac 0102ff\n"), std::string::npos) << text();
    // A run's ceiling reads back, survives a reservation, and no write lowers it.
    ListNote ceiling = stored;
    ceiling.ceiling = 1035;
    ASSERT_TRUE(notes.write("mac", ceiling).has_value());
    EXPECT_NE(text().find("ceiling mac aa11 1035\n"), std::string::npos) << text();
    EXPECT_EQ(notes.reserve("mac", "aa11", 0).stamp, 12U);
    ASSERT_TRUE(notes.write("mac", stored).has_value());
    EXPECT_EQ(FileListNotes(note_).read("mac").ceiling, 1035U) << "as another process sees it";
    EXPECT_EQ(notes.reserve("mac", "bb22", 0).stamp, 1U) << "another identity's list";
    EXPECT_EQ(notes.read("mac").identity, "bb22");
    EXPECT_EQ(notes.read("mac").ceiling, 0U) << "another identity's list";
}

// A note made again after a loss says so, with the iPads forgotten since, in
// lines of their own that a reader which knows none of them passes over; a
// note that no longer is so drops them, and a line naming another identity
// than the list's is not this list's.
TEST_F(KeyStoreListNotes, ANoteMadeAgainAfterALossReadsBackWithTheIPadsForgottenSince) {
    FileListNotes notes(note_);
    ListNote rebuilt = mac_;
    rebuilt.rebuilt = true;
    rebuilt.forgotten = {"f7", "f8"};
    ASSERT_TRUE(notes.write("mac", rebuilt).has_value());
    ASSERT_TRUE(notes.write("companion", companion_).has_value());
    EXPECT_EQ(FileListNotes(note_).read("mac"), rebuilt);
    EXPECT_EQ(FileListNotes(note_).read("companion"), companion_);
    EXPECT_EQ(
        text(),
        "\nlist mac aa11 5\nlist companion bb22 18446744073709551615\nunsettled mac f1\nunsettled mac f2\n"
        "rebuilt mac aa11\nforgotten mac f7\nforgotten mac f8\n");

    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    EXPECT_EQ(notes.read("mac"), mac_);
    EXPECT_EQ(text().find("rebuilt"), std::string::npos) << text();
    EXPECT_EQ(text().find("forgotten"), std::string::npos) << text();

    setText("Secret Service\nlist mac aa11 5\nrebuilt mac bb22\nrebuilt mac\nforgotten mac f7\n");
    const ListNote read = notes.read("mac");
    EXPECT_FALSE(read.rebuilt) << "noted of another identity's list";
    EXPECT_EQ(read.forgotten, std::vector<std::string>{"f7"});
}

// What would not read back as written is refused, and the note stays.
TEST_F(KeyStoreListNotes, RefuseWhatWouldNotReadBack) {
    FileListNotes notes(note_);
    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    const std::string before = text();
    const struct {
        const char* what;
        std::string account;
        ListNote note;
    } cases[] = {
        {"an empty account", "", mac_},
        {"an account of two lines", "mac\nlist x y 9", mac_},
        {"an identity of two words", "mac", ListNote{"aa 11", 5, {}, 0, {}}},
        {"an empty identity", "mac", ListNote{"", 5, {}, 0, {}}},
        {"a record of two lines", "mac", ListNote{"aa11", 5, {"f1\nunsettled mac f2"}, 0, {}}},
        {"a record of two words", "mac", ListNote{"aa11", 5, {"f1 f2"}, 0, {}}},
        {"an empty record", "mac", ListNote{"aa11", 5, {""}, 0, {}}},
        {"an iPad forgotten of two words", "mac", ListNote{"aa11", 5, {}, 0, {}, true, {"f1 f2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(notes.write(c.account, c.note).has_value()) << c.what;
        EXPECT_EQ(text(), before) << c.what;
    }
    EXPECT_TRUE(notes.write("the mac", mac_).has_value()) << "an account may hold spaces";
    EXPECT_EQ(notes.read("the mac"), mac_);
}

// The note is replaced as one step, private to its owner, whatever a run cut
// short left beside it; one that cannot be written says why and keeps the
// note before it.
TEST_F(KeyStoreListNotes, AreWrittenPrivatelyAsOneStep) {
    setText("Secret Service\n");
    ::chmod(note_.c_str(), 0644);
    std::ofstream(note_.string() + ".new") << "left by a run cut short";
    ::chmod((note_.string() + ".new").c_str(), 0644);
    FileListNotes notes(note_);
    ASSERT_TRUE(notes.write("mac", mac_).has_value());
    EXPECT_EQ(mode(), 0600U);
    EXPECT_FALSE(fs::exists(note_.string() + ".new"));

    const std::string before = text();
    fs::create_directory(note_.string() + ".new");
    const auto failed = notes.write("mac", ListNote{});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              "could not write " + note_.string() + " (create " + note_.string() + ".new: Is a directory)");
    EXPECT_EQ(text(), before);
    EXPECT_EQ(notes.read("mac"), mac_);
}

// A writer in another process (the program and a tool run beside it) holds
// the note's folder locked from its read of the note to its rename: a writer
// here waits for it, and keeps the lines it wrote.
TEST_F(KeyStoreListNotes, AWriterWaitsForOneInAnotherProcessAndKeepsItsLines) {
    const auto keyring = noting(KeyStoreBackend::secretService);
    ASSERT_TRUE(keyring->save({"s", "a"}, std::vector<std::uint8_t>{1}).has_value());
    const struct {
        const char* what;
        std::function<void()> write;
        std::string after;
    } writers[] = {
        {"a list note", [&] { ASSERT_TRUE(FileListNotes(note_).write("mac", mac_).has_value()); },
         "Secret Service\nidentity companion bb22\nlist mac aa11 5\nunsettled mac f1\nunsettled mac f2\n"},
        {"an identity", [&] { keyring->noteIdentity("mac", "aa11"); },
         "Secret Service\nidentity companion bb22\nidentity mac aa11\n"},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        setText("Secret Service\n");
        const platform::files::UniqueFd folder(
            ::open(note_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
        auto waiting = std::async(std::launch::async, writer.write);
        // Not a wait for something to happen: time for a writer that takes
        // no lock to be done before the other process writes its line.
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        setText("Secret Service\nidentity companion bb22\n");
        ASSERT_EQ(::flock(folder.get(), LOCK_UN), 0);
        waiting.get();
        EXPECT_EQ(text(), writer.after);
    }
}

}  // namespace
}  // namespace platform::keystore
