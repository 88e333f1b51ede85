/*
 * Runs DeepRecordingStore against real files in a temporary folder and compares what ends up on
 * disk. Lines given to append wait in a buffer until a flush, which comes from an elapsed
 * interval, from flush or from close; opening a day's file puts a file line first that tells how
 * the earlier recording ended. The tests follow that path and then its limits: the byte cap, the
 * removal of old days, links in place of files, a folder that cannot be made and a write that
 * fails half-way. Times are nanoseconds passed in by the test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MorvitDeepRecording/DeepRecordingStore.h"

namespace morvit_deep_recording {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary base folder of its own. SetUp only works out folder_ and does not
// create it, so the store has to, unless the test makes it first.
class StoreFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/deep-store-XXXXXX";
        base_ = ::mkdtemp(pattern);
        folder_ = DeepRecordingStore::folder(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Opens the file anew on each call, so it sees what the store has written out and not what is
    // still buffered. A missing file reads as empty text.
    std::string read(const std::string& day) const {
        std::ifstream in(folder_ / DeepRecordingStore::fileName(day), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Replaces the whole file. The temporary stream is closed at the end of its statement, so the
    // text is there before a store opens the file.
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories(folder_);
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    fs::path base_;
    fs::path folder_;
};

TEST_F(StoreFolder, NewDayFilesWithPermissionsAndPreviousDay) {
    DeepRecordingStore store(folder_);
    store.append("2025-03-30", R"({"type":"start"})", 0);
    store.append("2025-03-30", R"({"type":"stop"})", 1);
    // The first tick flushed; the second line waits for the flush interval, also at the same time.
    EXPECT_EQ(read("2025-03-30").find("stop"), std::string::npos);
    store.tick(1);
    EXPECT_EQ(read("2025-03-30").find("stop"), std::string::npos);
    // Only what is on disk counts: the waiting line is not there yet.
    EXPECT_GT(store.bufferedBytes(), 0u);
    EXPECT_EQ(store.diskBytes(), static_cast<std::int64_t>(read("2025-03-30").size()));
    // Two seconds after the flush at time 0 the interval has passed. One second is still too
    // short, as WaitsWhileTheFolderCannotBeMadeThenCatchesUp shows.
    store.tick(2'000'000'000);
    EXPECT_EQ(store.diskBytes(), static_cast<std::int64_t>(read("2025-03-30").size()));
    EXPECT_EQ(read("2025-03-30"),
              "{\"type\":\"file\",\"day\":\"2025-03-30\",\"existingBytes\":0,\"previous\":\"none\",\"repaired\":false}\n"
              "{\"type\":\"start\"}\n{\"type\":\"stop\"}\n");
    // The last line of 2025-03-30 was a stop, so the new file line says clean, and previousDay
    // names the day that was judged.
    store.append("2025-03-31", R"({"type":"start"})", 3'000'000'000);
    store.flush();
    EXPECT_EQ(read("2025-03-31"),
              "{\"type\":\"file\",\"day\":\"2025-03-31\",\"existingBytes\":0,\"previous\":\"clean\",\"repaired\":false,"
              "\"previousDay\":\"2025-03-30\"}\n{\"type\":\"start\"}\n");
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    // The mask leaves just the permission bits: folder and file are open to their owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder_ / "deep-2025-03-31.jsonl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(store.droppedLines(), 0u);
    EXPECT_EQ(store.writeErrors(), 0u);
}

TEST_F(StoreFolder, DamagedTailIsRepairedAndJudged) {
    // The two results are independent. previous looks at the last complete line and is clean if
    // that is a stop; repaired is true if the text does not end in a newline. The second case has
    // a stop and then a torn sec line, so it is clean and repaired, while the torn stop of the
    // last case counts for nothing.
    const struct {
        std::string text;
        std::string previous;
        bool repaired;
    } cases[] = {
        {"{\"type\":\"sec\"}\n{\"type\":\"stop\"}\n", "clean", false},
        {"{\"type\":\"stop\"}\n{\"type\":\"sec\",\"mo", "clean", true},
        {"{\"type\":\"sec\"}\n", "unclean", false},
        {"not json\n", "unclean", false},
        {"{\"type\":\"stop\"", "unclean", true},
    };
    for (const auto& c : cases) {
        // Overwrites what the former case left, so each store starts from exactly this text.
        write("deep-2025-03-31.jsonl", c.text);
        DeepRecordingStore store(folder_);
        store.append("2025-03-31", R"({"type":"start"})", 0);
        store.close();
        ASSERT_TRUE(store.opened());
        EXPECT_EQ(store.opened()->previous, c.previous) << c.text;
        EXPECT_EQ(store.opened()->repaired, c.repaired) << c.text;
        EXPECT_EQ(store.opened()->existingBytes, static_cast<std::int64_t>(c.text.size()));
        // A repair adds one newline and keeps the torn text, which puts the file line on a line of
        // its own. existingBytes is the size before that newline.
        const std::string expected = c.text + (c.repaired ? "\n" : "") +
                                     "{\"type\":\"file\",\"day\":\"2025-03-31\",\"existingBytes\":" +
                                     std::to_string(c.text.size()) + ",\"previous\":\"" + c.previous +
                                     "\",\"repaired\":" + (c.repaired ? "true" : "false") + "}\n{\"type\":\"start\"}\n";
        EXPECT_EQ(read("2025-03-31"), expected);
    }
}

TEST_F(StoreFolder, CapWritesOneFullLine) {
    // These 800 bytes from an earlier run count toward the cap of 1000.
    write("deep-2025-03-31.jsonl", std::string(799, 'x') + "\n");
    DeepRecordingStore store(folder_, 1000);
    store.append("2025-03-31", "first", 0);  // flushed by the first tick, with the file line
    const std::size_t size = read("2025-03-31").size();
    // The extra byte taken off is for the newline: size plus this line plus 1 is exactly 1000,
    // which is still accepted.
    const std::string fits(1000 - size - 1, 'a');
    store.append("2025-03-31", fits, 1);  // exactly at the cap
    store.append("2025-03-31", std::string(19, 'b'), 2);  // refused, answered by the full line
    store.append("2025-03-31", std::string(19, 'c'), 3);  // refused, only counted
    store.flush();
    EXPECT_EQ(store.droppedLines(), 2u);
    EXPECT_TRUE(store.isFull());
    const std::string text = read("2025-03-31");
    // The full line itself goes past the cap, and only once: the second refusal adds nothing to
    // the file.
    EXPECT_EQ(text.substr(size), fits + "\n{\"type\":\"full\",\"capBytes\":1000}\n");
    // After the day changes, a refusal writes the full line again.
    store.append("2025-04-01", std::string(2000, 'd'), 4);
    store.flush();
    // The count runs on across days, two refusals before and one now. A line of 2000 bytes cannot
    // fit under the cap even in a new file.
    EXPECT_EQ(store.droppedLines(), 3u);
    EXPECT_NE(read("2025-04-01").find("{\"type\":\"full\",\"capBytes\":1000}\n"), std::string::npos);
}

TEST_F(StoreFolder, RetentionCapAndForeignFiles) {
    // One day before 2025-03-01, the cutoff that belongs to 2025-03-31, so this file goes by age.
    write("deep-2025-02-28.jsonl", "old\n");
    write("deep-2025-03-01.jsonl", std::string(300, 'k') + "\n");
    // Together with 2025-03-01 this makes 602 bytes, and today's lines take the folder over 700.
    // Removing one file of 301 bytes is enough.
    write("deep-2025-03-02.jsonl", std::string(300, 'k') + "\n");
    // The one-digit month keeps this from being a day file, so neither age nor cap may touch it.
    write("deep-2025-3-31.jsonl", "odd name\n");
    write("notes.txt", "mine\n");
    ::symlink("/etc/hostname", (folder_ / "deep-2025-03-03.jsonl").c_str());
    DeepRecordingStore store(folder_, 700);
    store.append("2025-03-31", "x", 0);
    store.close();
    EXPECT_FALSE(fs::exists(folder_ / "deep-2025-02-28.jsonl"));
    // The cap removes the oldest remaining day first.
    EXPECT_FALSE(fs::exists(folder_ / "deep-2025-03-01.jsonl"));
    EXPECT_TRUE(fs::exists(folder_ / "deep-2025-03-02.jsonl"));
    EXPECT_TRUE(fs::exists(folder_ / "deep-2025-3-31.jsonl"));
    EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "deep-2025-03-03.jsonl"));
    EXPECT_EQ(store.writeErrors(), 0u);
    // Only day files count: 300 + 1 bytes for 2025-03-02, and today's. The foreign files and the
    // link are left out.
    EXPECT_EQ(store.diskBytes(), static_cast<std::int64_t>(301 + read("2025-03-31").size()));

    // Deleting everything leaves foreign files and so the folder.
    EXPECT_EQ(store.deleteAll(), 0u);
    // The call above returned 0 although it removed this file, so its result is not a count of
    // deleted files.
    EXPECT_FALSE(fs::exists(folder_ / "deep-2025-03-02.jsonl"));
    EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
    fs::remove(folder_ / "notes.txt");
    fs::remove(folder_ / "deep-2025-3-31.jsonl");
    // Removes the link itself and leaves its target alone.
    fs::remove(folder_ / "deep-2025-03-03.jsonl");
    // With the foreign entries gone, the static form can remove the folder as well.
    EXPECT_EQ(DeepRecordingStore::deleteAll(folder_), 0u);
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(StoreFolder, SymlinkedDayFileOrFolderIsRefused) {
    fs::create_directories(folder_);
    write("target.txt", "keep\n");
    ::symlink((folder_ / "target.txt").c_str(), (folder_ / "deep-2025-03-31.jsonl").c_str());
    DeepRecordingStore store(folder_);
    store.append("2025-03-31", "line", 0);
    store.close();
    // The open failed, and failed again at the tick's retry; the line is counted at close.
    EXPECT_EQ(store.writeErrors(), 2u);
    EXPECT_EQ(store.droppedLines(), 1u);
    std::ifstream in(folder_ / "target.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Following the link would have put the lines into the target, so its unchanged text shows
    // that the link was not written through.
    EXPECT_EQ(text, "keep\n");

    const fs::path elsewhere = base_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path linked = base_ / "linked";
    fs::create_directory_symlink(elsewhere, linked);
    // This time the folder is the link and the day's file does not exist yet. The outcome is the
    // same: two failed opens and nothing created behind the link.
    DeepRecordingStore throughLink(linked);
    throughLink.append("2025-03-31", "line", 0);
    throughLink.close();
    EXPECT_EQ(throughLink.writeErrors(), 2u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(StoreFolder, WaitsWhileTheFolderCannotBeMadeThenCatchesUp) {
    // A file where the folder's parent should be.
    fs::create_directories(base_);
    // folder_ is vesk-xt/recordings below the base, so a plain file named vesk-xt keeps it from
    // being created.
    std::ofstream(base_ / "vesk-xt") << "in the way";
    DeepRecordingStore store(folder_);
    store.append("2025-03-31", "first", 0);  // the open and the tick's retry fail
    EXPECT_EQ(store.writeErrors(), 2u);
    // This line alone is as long as the whole buffer, and "first" is already waiting there. The
    // newcomer is dropped and the older line kept.
    store.append("2025-03-31", std::string(DeepRecordingStore::maxBufferBytes, 'z'), 1);
    EXPECT_EQ(store.droppedLines(), 1u);
    store.tick(1'000'000'000);  // before the flush interval: no retry
    EXPECT_EQ(store.writeErrors(), 2u);
    fs::remove(base_ / "vesk-xt");
    // The interval has passed and the way is free, so this tick opens the file and writes the line
    // kept since time 0.
    store.tick(2'000'000'000);
    EXPECT_EQ(read("2025-03-31"),
              "{\"type\":\"file\",\"day\":\"2025-03-31\",\"existingBytes\":0,\"previous\":\"none\",\"repaired\":false}\n"
              "first\n");
    // A clock that went back counts as an elapsed interval.
    store.append("2025-03-31", "second", 5);
    // Time 5 lies before the flush at 2 s. Without that rule the line would wait until the clock
    // had caught up again.
    EXPECT_NE(read("2025-03-31").find("second\n"), std::string::npos);
}

TEST_F(StoreFolder, WriteFailurePartWayIsCountedAndRecovered) {
    DeepRecordingStore store(folder_);
    store.append("2025-03-31", "accepted-1", 0);
    store.flush();
    const std::string before = read("2025-03-31");

    // Limit the file size so the next flush stops part-way through its second line.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ::getrlimit(RLIMIT_FSIZE, &original);
    rlimit limited = original;
    // Room for 20 more bytes: 11 for the first line and 9 of the 11 of the second. Only the soft
    // limit is lowered, so it can be raised again afterwards.
    limited.rlim_cur = before.size() + 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    store.append("2025-03-31", "0123456789", 10);  // 11 bytes: fits whole
    store.append("2025-03-31", "abcdefghij", 10);  // cut off one byte before its end
    store.append("2025-03-31", "klmnopqrst", 10);
    store.flush();
    ::setrlimit(RLIMIT_FSIZE, &original);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(store.writeErrors(), 1u);
    // The torn line and the one behind it are lost; the first line went out whole and is not
    // counted.
    EXPECT_EQ(store.droppedLines(), 2u);
    EXPECT_FALSE(store.isOpen());
    // The 9 bytes of the torn line are gone again, so the file ends at a line boundary.
    EXPECT_EQ(read("2025-03-31"), before + "0123456789\n");

    // Waiting: the next line is kept and written after the file opens again.
    store.append("2025-03-31", "after", 20);
    store.tick(3'000'000'000);
    EXPECT_TRUE(store.isOpen());
    const std::string text = read("2025-03-31");
    EXPECT_EQ(text.substr(0, before.size() + 11), before + "0123456789\n");
    // The last line on disk was not a stop, hence unclean, but it ended in a newline, hence no
    // repair.
    EXPECT_NE(text.find("\"previous\":\"unclean\",\"repaired\":false}\nafter\n"), std::string::npos);
}

TEST(DeepRecordingStoreNames, PatternsAndCutoffs) {
    EXPECT_TRUE(DeepRecordingStore::isDayFile("deep-2025-03-31.jsonl"));
    EXPECT_TRUE(DeepRecordingStore::isDayFile("deep-2019-09-29.jsonl"));
    // Near misses must fail too: a one-digit month, a different ending, an underscore, a letter in
    // the day and a capital D.
    for (const char* name : {"deep-2025-3-31.jsonl", "notes.txt", "deep-2025-03-31.json", "deep-2025_03-31.jsonl",
                             "deep-2025-03-3a.jsonl", "Deep-2025-03-31.jsonl"}) {
        EXPECT_FALSE(DeepRecordingStore::isDayFile(name)) << name;
    }
    // The cutoff lies 30 days back, here also across a leap day and a new year. Text that is not a
    // full date gives nullopt.
    EXPECT_EQ(DeepRecordingStore::retentionCutoff("2025-03-31"), "2025-03-01");
    EXPECT_EQ(DeepRecordingStore::retentionCutoff("2024-03-30"), "2024-02-29");
    EXPECT_EQ(DeepRecordingStore::retentionCutoff("2025-01-15"), "2024-12-16");
    EXPECT_EQ(DeepRecordingStore::retentionCutoff("2025-01"), std::nullopt);
    EXPECT_EQ(DeepRecordingStore::retentionCutoff("x-y-z"), std::nullopt);
    // A torn tail is passed over, and so is an empty last line. A type that is not a string gives
    // nullopt, as does empty text.
    EXPECT_EQ(DeepRecordingStore::lastLineType("{\"type\":\"stop\"}\n{\"ty", false), "stop");
    EXPECT_EQ(DeepRecordingStore::lastLineType("{\"type\":3}\n", true), std::nullopt);
    EXPECT_EQ(DeepRecordingStore::lastLineType("", false), std::nullopt);
    EXPECT_EQ(DeepRecordingStore::lastLineType("{\"type\":\"stop\"}\n\n", true), "stop");
    EXPECT_EQ(DeepRecordingStore::folder("/state"), std::filesystem::path("/state/vesk-xt/recordings"));
}

}  // namespace
}  // namespace morvit_deep_recording
