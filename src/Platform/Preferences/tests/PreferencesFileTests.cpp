/*
 * Tests a preferences store kept in a JSON file, and its in-memory counterpart, against real files
 * in a temporary folder. Tests usually write through one store and then open another on the same
 * path, or read the raw bytes, so that the file is checked and not what the first store remembers.
 * In between they replace, damage, delete or lock away the file as another program might, or pass
 * the store a write function that fails, stalls or writes short. The permission tests need a user
 * whom mode bits hold back.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/Preferences/PreferencesFile.h"
#include "Platform/Preferences/tests/OddMembers.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

namespace platform::preferences {
namespace {

namespace fs = std::filesystem;

class PreferencesFileTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X's in place, so the pattern must be a writable array. The two folders
    // below root_ are left unmade, so that a store's first write has to create them.
    void SetUp() override {
        char pattern[] = "/tmp/prefs-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        file_ = root_ / "config" / "vesk-xt" / "preferences.json";
        testing_support::giveToOrdinaryUser(root_.c_str());
    }
    // Runs even when SetUp failed; root_ is then empty and nothing is removed.
    void TearDown() override { fs::remove_all(root_); }

    // A missing file gives an empty string, not an error.
    std::string readFile() const {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What a hand edit or another program does: a new file renamed into place.
    void replaceFile(const std::string& text) const {
        fs::create_directories(file_.parent_path());
        const fs::path temporary = file_.parent_path() / "edit.tmp";
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // closed before the rename. The temporary file is in the same folder because a rename
        // works only within one file system.
        std::ofstream(temporary) << text;
        fs::rename(temporary, file_);
    }
    std::string readText(const fs::path& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The damaged files moved aside, oldest first.
    std::vector<fs::path> damagedFiles() const {
        // The order comes from folderNames sorting by name: stamps run from year down to second,
        // so name order is time order, and a plain stamp sorts before the same one with "-2".
        std::vector<fs::path> found;
        for (const auto& name : folderNames()) {
            if (name.starts_with("preferences.json.damaged-")) {
                found.push_back(file_.parent_path() / name);
            }
        }
        return found;
    }
    // Throws when the settings folder does not exist, so a store or replaceFile must have made it
    // first.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator promises no order, and callers compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path file_;
};

TEST_F(PreferencesFileTest, StoresEachTypeInAPrivateFile) {
    PreferencesFile prefs(file_);
    // The getters return optionals: EXPECT_FALSE here means that no value is stored, while a
    // stored false is checked with EXPECT_EQ against false, as below.
    EXPECT_FALSE(prefs.boolean("routes.usb"));
    ASSERT_TRUE(prefs.setBoolean("routes.usb", false));
    ASSERT_TRUE(prefs.setInteger("count", -7));
    ASSERT_TRUE(prefs.setReal("gain", 1.25));
    ASSERT_TRUE(prefs.setText("menu.glass", "solid"));
    ASSERT_TRUE(prefs.setData("appKeys.allowlist.v1", {'[', ']'}));
    ASSERT_TRUE(prefs.setList("keys.allowed.v1", {Value::integer(12), Value::integer(4)}));

    PreferencesFile reopened(file_);
    EXPECT_EQ(reopened.boolean("routes.usb"), false);
    EXPECT_EQ(reopened.integer("count"), -7);
    EXPECT_EQ(reopened.real("gain"), 1.25);
    // An integer can be read as a real, but not the other way round: "gain" gives no integer
    // further down.
    EXPECT_EQ(reopened.real("count"), -7.0);
    EXPECT_EQ(reopened.text("menu.glass"), "solid");
    EXPECT_EQ(reopened.data("appKeys.allowlist.v1"), (Data{'[', ']'}));
    EXPECT_EQ(reopened.list("keys.allowed.v1"), (List{Value::integer(12), Value::integer(4)}));

    // A value of another type reads as absent; data and texts stay apart.
    EXPECT_FALSE(reopened.text("routes.usb"));
    EXPECT_FALSE(reopened.boolean("count"));
    EXPECT_FALSE(reopened.integer("gain"));
    EXPECT_FALSE(reopened.data("menu.glass"));
    EXPECT_FALSE(reopened.text("appKeys.allowlist.v1"));
    EXPECT_FALSE(reopened.integer("keys.allowed.v1"));

    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so an
    // unexpected special bit fails the test too.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);

    // Removed through one store, the key must be gone from the other, which wrote it and never
    // called refresh.
    ASSERT_TRUE(reopened.remove("count"));
    EXPECT_FALSE(prefs.integer("count"));
}

TEST_F(PreferencesFileTest, ReReadsWhatAnotherProcessWroteAndReportsTheKeys) {
    PreferencesFile prefs(file_);
    ASSERT_TRUE(prefs.setBoolean("recording.enabled", false));
    ASSERT_TRUE(prefs.setText("pairing.scope", "home"));
    std::vector<std::vector<std::string>> heard;
    const auto token = prefs.observe([&](const std::vector<std::string>& keys) { heard.push_back(keys); });
    EXPECT_TRUE(prefs.refresh().empty()) << "its own writes are no news";

    PreferencesFile other(file_);
    ASSERT_TRUE(other.setBoolean("recording.enabled", true));
    // Reading the new value does not use up the news: "recording.enabled" is still in the next
    // refresh.
    EXPECT_EQ(prefs.boolean("recording.enabled"), true) << "a read sees the other process's write";

    replaceFile(R"({"recording.enabled": true, "pairing.scope": "public", "new": 1})");
    EXPECT_EQ(prefs.text("pairing.scope"), "public");
    // Changes are measured from what was last reported or written by this store: "new" was added,
    // the scope went from "home" to "public" and recording from false to true. The names come
    // sorted, in one call to the observer.
    EXPECT_EQ(prefs.refresh(), (std::vector<std::string>{"new", "pairing.scope", "recording.enabled"}));
    ASSERT_EQ(heard.size(), 1U);
    EXPECT_EQ(heard[0], (std::vector<std::string>{"new", "pairing.scope", "recording.enabled"}));
    EXPECT_TRUE(prefs.refresh().empty());

    // A write merges with the other process's file instead of undoing it.
    ASSERT_TRUE(other.setInteger("other.key", 5));
    // prefs has not refreshed since other wrote, so this write has to take "other.key" over from
    // the file.
    ASSERT_TRUE(prefs.setInteger("mine", 1));
    PreferencesFile third(file_);
    EXPECT_EQ(third.integer("other.key"), 5);
    EXPECT_EQ(third.integer("mine"), 1);
    // "mine" is the store's own write and no news, but merging "other.key" into that write must
    // not hide it from refresh.
    EXPECT_EQ(prefs.refresh(), std::vector<std::string>{"other.key"});

    prefs.unobserve(token);
    ::unlink(file_.c_str());
    // A deleted file counts as a change of each key it held.
    EXPECT_EQ(prefs.refresh(),
              (std::vector<std::string>{"mine", "new", "other.key", "pairing.scope", "recording.enabled"}));
    // The two calls came from the replaced file and from "other.key"; the deletion came after
    // unobserve.
    EXPECT_EQ(heard.size(), 2U) << "an observer that left hears nothing";
    EXPECT_FALSE(prefs.boolean("recording.enabled"));
}

TEST_F(PreferencesFileTest, DamagedWrongTypedAndOversizedValuesReadAsAbsent) {
    // The value of "big" is one byte over the limit, while the file as a whole stays readable.
    replaceFile(R"({"routes.usb": "yes", "big": ")" + std::string(PreferenceLimits::maxValueBytes + 1, 'x') +
                R"(", "ok": true, "n": null})");
    PreferencesFile prefs(file_);
    EXPECT_FALSE(prefs.boolean("routes.usb"));
    // The wrong type hides the value from boolean() only; it is still there as a text.
    EXPECT_EQ(prefs.text("routes.usb"), "yes");
    EXPECT_FALSE(prefs.value("big"));
    EXPECT_FALSE(prefs.value("n"));
    EXPECT_EQ(prefs.boolean("ok"), true);
    // Single values that cannot be used do not make the file damaged; its other members still
    // count.
    EXPECT_FALSE(prefs.damage());

    replaceFile("{\"ok\": true, ");
    EXPECT_EQ(prefs.damage(), "the file is not JSON");
    EXPECT_FALSE(prefs.boolean("ok"));
    // "big" and "n" were never readable, so losing them is not reported.
    EXPECT_EQ(prefs.refresh(), (std::vector<std::string>{"ok", "routes.usb"}));

    // The next write keeps the damaged text beside the new file.
    ASSERT_TRUE(prefs.setBoolean("routes.wifi", false));
    EXPECT_FALSE(prefs.damage());
    EXPECT_EQ(prefs.boolean("routes.wifi"), false);
    ASSERT_EQ(damagedFiles().size(), 1U);
    EXPECT_EQ(readText(damagedFiles()[0]), "{\"ok\": true, ");

    std::string atLimit = R"({"routes.wifi": true})";
    // Spaces after the object are valid JSON, so only the size is put to the test here, and one
    // byte more below.
    atLimit.resize(PreferenceLimits::maxFileBytes, ' ');
    replaceFile(atLimit);
    EXPECT_EQ(prefs.boolean("routes.wifi"), true) << "a file of exactly the limit is read";
    EXPECT_FALSE(prefs.damage());

    replaceFile(std::string(PreferenceLimits::maxFileBytes + 1, ' '));
    EXPECT_FALSE(prefs.boolean("routes.wifi"));
    EXPECT_TRUE(prefs.damage().has_value());
}

TEST_F(PreferencesFileTest, EachDamagedFileIsKeptAndTheMoveLogged) {
    std::vector<std::string> logged;
    PreferencesFile prefs(file_);
    prefs.setLog([&](const std::string& line) { logged.push_back(line); });
    replaceFile("first damaged");
    ASSERT_TRUE(prefs.setBoolean("a", true));
    replaceFile("second damaged");
    ASSERT_TRUE(prefs.setBoolean("b", true));
    // Valid JSON, but an array at the top level, which counts as damage with a reason of its own.
    replaceFile("[\"third\"]");
    ASSERT_TRUE(prefs.setBoolean("c", true));

    const auto aside = damagedFiles();
    ASSERT_EQ(aside.size(), 3U) << "no damaged file replaces another";
    // Compared as a set, since the three moves may fall within one second and the test is about
    // the texts, not which name each got.
    std::set<std::string> kept;
    for (const auto& path : aside) {
        kept.insert(readText(path));
        // "<file>.damaged-YYYYMMDD-HHMMSS", with "-2", "-3" for more in one second.
        const std::string suffix =
            path.filename().string().substr(std::string("preferences.json.damaged-").size());
        // Eight date digits, a hyphen and six time digits make 15 characters, as in
        // 20260304-050607, where the hyphen has index 8.
        EXPECT_GE(suffix.size(), 15U) << suffix;
        EXPECT_EQ(suffix[8], '-') << suffix;
    }
    EXPECT_EQ(kept, (std::set<std::string>{"first damaged", "second damaged", "[\"third\"]"}));
    ASSERT_EQ(logged.size(), 3U);
    EXPECT_NE(logged[0].find("the file is not JSON"), std::string::npos) << logged[0];
    EXPECT_NE(logged[2].find("not a JSON object"), std::string::npos) << logged[2];
    for (const auto& path : aside) {
        // The " and " after the path keeps a name from also matching the line of its "-2" sibling,
        // whose path begins with the same characters.
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [&](const std::string& line) {
                                    return line.find(path.string() + " and ") != std::string::npos;
                                }),
                  1)
            << "the move to " << path << " is logged";
    }
    // A fixed time gives an exact name and shows that month, day, hour, minute and second are
    // padded to two digits.
    EXPECT_EQ(PreferencesFile::damagedName(
                  "/c/p.json", std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                                   std::chrono::hours{5} + std::chrono::minutes{6} + std::chrono::seconds{7}),
              fs::path("/c/p.json.damaged-20260304-050607"));
}

TEST_F(PreferencesFileTest, AMoveMadeBeforeALogIsSetIsLoggedWhenOneIs) {
    replaceFile("{\"routes.wifi\": false,");
    PreferencesFile prefs(file_);
    // The first write at launch comes before the owner sets its log.
    ASSERT_TRUE(prefs.setBoolean("display.extend.live.v1", false));
    ASSERT_EQ(damagedFiles().size(), 1U);
    std::vector<std::string> logged;
    prefs.setLog([&](const std::string& line) { logged.push_back(line); });
    // The held line is delivered during setLog itself, with no further write needed.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("the file is not JSON"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find(damagedFiles()[0].string() + " and "), std::string::npos) << logged[0];

    // Told once: a later log hears of later moves only.
    std::vector<std::string> later;
    prefs.setLog([&](const std::string& line) { later.push_back(line); });
    EXPECT_TRUE(later.empty());
    replaceFile("[]");
    ASSERT_TRUE(prefs.setBoolean("display.extend.live.v1", true));
    EXPECT_EQ(later.size(), 1U);
    // A new log takes the place of the old one, so the first list stays at one line.
    EXPECT_EQ(logged.size(), 1U);
}

// The thread's kernel state ('R', 'S', ...), from /proc.
char threadState(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses before the state and may itself contain ")", so the
    // search runs from the end. For "7 (a) b) S 1" the last ")" is followed by a space and then
    // the 'S'. An empty text, as when the thread has gone, gives '?'.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// A log given on another thread while a launch's first write moves a damaged
// file aside hears of the move, whenever it comes. The log is given while the
// write runs, so that it waits for the file's lock; both threads share one
// processor, and the one giving the log is favoured, so it runs as soon as
// that lock is let go, also between steps of the change.
TEST_F(PreferencesFileTest, ALogGivenWhileTheFileIsMovedAsideHearsOfTheMove) {
    // Repeated because the order in which the threads run differs from round to round.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        replaceFile("{\"routes.wifi\": false,");
        std::mutex linesMutex;
        std::vector<std::string> lines;
        // Set by the giver's thread and polled by the writer's, hence atomic; 0 means that the
        // giver has not started yet.
        std::atomic<pid_t> giverId = 0;
        std::thread giver;
        // One processor this process may run on.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        int first = 0;
        // Stopping one short of CPU_SETSIZE keeps the index within the set.
        while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed)) {
            ++first;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // Declared before it is filled because the write function refers to prefs to call setLog.
        // That is in order as the function runs only during a write, after the store has been
        // made.
        std::unique_ptr<PreferencesFile> prefs;
        prefs = std::make_unique<PreferencesFile>(file_, [&](int fd, const void* bytes, std::size_t count) {
            // The write function may be called several times for one file; only the first call
            // starts the giver.
            if (!giver.joinable()) {
                giver = std::thread([&] {
                    ::sched_setaffinity(0, sizeof one, &one);
                    giverId = static_cast<pid_t>(::syscall(SYS_gettid));
                    prefs->setLog([&](const std::string& line) {
                        const std::lock_guard guard(linesMutex);
                        lines.push_back(line);
                    });
                });
                // Until the log's giver waits for the lock this write holds.
                for (int spins = 0; spins < 100000; ++spins) {
                    const pid_t id = giverId;
                    if (id != 0 && threadState(id) == 'S') {
                        break;
                    }
                    std::this_thread::yield();
                }
            }
            return ::write(fd, bytes, count);
        });
        // Affinity and priority are changed on a thread made for the purpose, so the thread
        // running the tests keeps its own.
        std::thread writer([&] {
            ::sched_setaffinity(0, sizeof one, &one);
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
            EXPECT_TRUE(prefs->setBoolean("display.extend.live.v1", false));
        });
        // giver is assigned on the writer's thread, so it may be touched here only after the
        // writer has been joined.
        writer.join();
        giver.join();
        const std::lock_guard guard(linesMutex);
        // None would mean that the move was lost between the write and setLog, two that both of
        // them told it.
        ASSERT_EQ(lines.size(), 1U) << "the move of the damaged file was told " << lines.size() << " times";
        EXPECT_NE(lines[0].find("the file is not JSON"), std::string::npos) << lines[0];
        // Each round must start without the files moved aside and the settings saved in the one
        // before.
        fs::remove_all(file_.parent_path());
    }
}

TEST_F(PreferencesFileTest, OddMembersAreReadAroundAndKeptNeverMovedAside) {
    for (const auto& odd : odd_members::oddMembers()) {
        SCOPED_TRACE(odd.name);
        replaceFile(odd_members::oddFile(odd));
        std::vector<std::string> logged;
        PreferencesFile prefs(file_);
        prefs.setLog([&](const std::string& line) { logged.push_back(line); });
        EXPECT_FALSE(prefs.damage());
        // The ordinary members around the odd one must all still be readable.
        for (const auto& [key, value] : odd_members::readable()) {
            EXPECT_EQ(prefs.value(key), value) << key;
        }
        // The launch's first writes, then a change of the user's.
        ASSERT_TRUE(prefs.setBoolean("display.extend.live.v1", false));
        // odd.key and odd.value are raw JSON text, quotes included, so the search finds the member
        // only if its bytes were kept; parsing the file would hide a rewritten spelling. The final
        // comma means that another member follows it.
        const std::string member = "\n  " + odd.key + ": " + odd.value + ",\n";
        EXPECT_NE(readFile().find(member), std::string::npos) << readFile();
        ASSERT_TRUE(prefs.setBoolean("routes.wifi", true));
        EXPECT_NE(readFile().find(member), std::string::npos) << readFile();
        EXPECT_TRUE(damagedFiles().empty());
        EXPECT_TRUE(logged.empty());

        PreferencesFile next(file_);
        EXPECT_EQ(next.text("pairing.scope"), "public");
        EXPECT_EQ(next.boolean("onboarding.done.v1"), true);
        EXPECT_EQ(next.boolean("routes.wifi"), true);
        // A removal rewrites the file as well, here from a store that has only seen the rewritten
        // one.
        ASSERT_TRUE(next.remove("display.extend.live.v1"));
        EXPECT_NE(readFile().find(member), std::string::npos) << readFile();
    }
}

TEST_F(PreferencesFileTest, WhatItCannotReadStaysInTheFileByteForByte) {
    replaceFile(R"({"routes.usb": true, "later.version": {"mode": null, "ids": [1, null]}, "gone": null,
 "list": [null], "n": 1})");
    PreferencesFile prefs(file_);
    EXPECT_FALSE(prefs.value("later.version"));
    // One null element makes the whole list unreadable; it is not returned with that element left
    // out.
    EXPECT_FALSE(prefs.value("list"));
    ASSERT_TRUE(prefs.setBoolean("routes.usb", false));
    // A null member reads as absent, yet remove still takes it out of the file.
    ASSERT_TRUE(prefs.remove("gone"));
    // Members are laid out anew, one to a line, but the text inside "later.version" keeps its own
    // spacing.
    EXPECT_EQ(readFile(), R"({
  "later.version": {"mode": null, "ids": [1, null]},
  "list": [null],
  "n": 1,
  "routes.usb": false
}
)");
    // Storing a readable value under such a key replaces it.
    ASSERT_TRUE(prefs.setText("list", "now a text"));
    EXPECT_EQ(PreferencesFile(file_).text("list"), "now a text");
    EXPECT_EQ(readFile().find("[null]"), std::string::npos);
}

TEST_F(PreferencesFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // Root is not held back by mode bits, so chmod 0 would bar nothing. When the call returns
    // true, this run of the body has nothing left to do.
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    {
        PreferencesFile first(file_);
        ASSERT_TRUE(first.setText("pairing.scope", "public"));
        ASSERT_TRUE(first.setBoolean("routes.usb", false));
    }
    const std::string before = readFile();
    // Taken after the first saves, so the list already holds whatever those left in the folder.
    const auto namesBefore = folderNames();
    ASSERT_EQ(::chmod(file_.c_str(), 0), 0);

    std::vector<std::string> logged;
    PreferencesFile prefs(file_);
    prefs.setLog([&](const std::string& line) { logged.push_back(line); });
    EXPECT_FALSE(prefs.text("pairing.scope")) << "the owner runs on defaults";
    const auto reason = prefs.unreadable();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, file_.string() + ": Permission denied");
    const auto refused = prefs.setText("pairing.scope", "home");
    ASSERT_FALSE(refused.has_value());
    // A kind of its own, apart from writeFailed: the write is refused because the old contents are
    // unknown, and saving would lose them.
    EXPECT_EQ(refused.error().kind, PreferencesError::Kind::unreadable);
    EXPECT_EQ(refused.error().detail, *reason);
    EXPECT_FALSE(prefs.remove("routes.usb").has_value());
    EXPECT_EQ(folderNames(), namesBefore) << "nothing is made beside it";

    // Readable again later in the run: its values show, but the run that
    // started on defaults still writes nothing over them.
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    EXPECT_EQ(prefs.text("pairing.scope"), "public");
    EXPECT_EQ(prefs.setBoolean("routes.wifi", false).error().kind, PreferencesError::Kind::unreadable);
    EXPECT_EQ(readFile(), before);
    // An unreadable file is not a damaged one, so no move was made or logged.
    EXPECT_TRUE(logged.empty());

    // A new run reads and writes as usual; one that loses the file mid-run
    // refuses only while it cannot read it.
    PreferencesFile next(file_);
    EXPECT_FALSE(next.unreadable());
    // This store has read the file successfully, which is what sets it apart from prefs above and
    // lets it write again once the mode is restored.
    ASSERT_TRUE(next.setBoolean("routes.wifi", false));
    ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
    EXPECT_EQ(next.setBoolean("routes.wifi", true).error().kind, PreferencesError::Kind::unreadable);
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    EXPECT_FALSE(next.unreadable());
    ASSERT_TRUE(next.setBoolean("routes.wifi", true));
    EXPECT_EQ(PreferencesFile(file_).text("pairing.scope"), "public");
}

// A file where the settings folder, or one above it, must be: every write fails, the file
// is left as it is, and the error names that file as the place to fix.
TEST_F(PreferencesFileTest, AFileInAFoldersPlaceIsNamedAndLeftAlone) {
    // First "vesk-xt" is a file, then "config" one level up.
    for (const fs::path& inTheWay : {file_.parent_path(), file_.parent_path().parent_path()}) {
        SCOPED_TRACE(inTheWay);
        fs::remove_all(root_ / "config");
        // Makes only the folders above the blocking file. In the second round that is root_, which
        // already exists.
        fs::create_directories(inTheWay.parent_path());
        std::ofstream(inTheWay) << "mine";
        PreferencesFile prefs(file_);
        const auto result = prefs.setBoolean("routes.usb", false);
        ASSERT_FALSE(result.has_value());
        // In the second round the error must name "config", where the obstacle is, and not
        // "vesk-xt", which could not be made below it.
        EXPECT_EQ(result.error().describe(),
                  "writeFailed(create folder " + inTheWay.string() + ": Not a directory)");
        EXPECT_EQ(result.error().systemError, ENOTDIR);
        EXPECT_EQ(result.error().folder, inTheWay.string());
        EXPECT_EQ(readText(inTheWay), "mine");
    }
}

TEST_F(PreferencesFileTest, AFolderInTheFilesPlaceIsLeftAloneAndWritesFail) {
    fs::create_directories(file_);
    // A folder with contents shows that it is neither emptied, replaced nor moved aside as
    // damaged.
    std::ofstream(file_ / "inside") << "mine";
    PreferencesFile prefs(file_);
    const auto result = prefs.setBoolean("routes.usb", false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PreferencesError::Kind::writeFailed);
    EXPECT_EQ(result.error().detail, "replace: " + file_.string() + " is not a file");
    EXPECT_EQ(result.error().systemError, EISDIR);
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_EQ(readText(file_ / "inside"), "mine");
    EXPECT_TRUE(damagedFiles().empty());
}

// A folder that cannot be written fails every write, and the reason names where: the
// lock file when nothing was ever saved there, else the folder the new file could not be
// made in (the old file stays).
TEST_F(PreferencesFileTest, AReadOnlyFolderFailsEveryWrite) {
    // Root could write to the folder whatever its mode, so this test too needs an ordinary user.
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    fs::create_directories(file_.parent_path());
    // The order matters: the first case needs a folder without a lock file, and the second one's
    // save creates it. An existing lock file can be opened in a read-only folder, so that write
    // gets further and fails on making the new file.
    const struct {
        bool savedBefore;
        std::string reason;
    } cases[] = {
        {false, "writeFailed(lock " + file_.string() + ".lock: Permission denied)"},
        {true, "writeFailed(create a file in " + file_.parent_path().string() + ": Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.savedBefore) {
            PreferencesFile first(file_);
            ASSERT_TRUE(first.setBoolean("routes.usb", true));
        }
        // Mode 0500 lets the folder be entered and listed but nothing be created in it. It goes
        // back to 0700 before the result is checked, since a failing ASSERT leaves the test and
        // TearDown could not empty the folder.
        ASSERT_EQ(::chmod(file_.parent_path().c_str(), 0500), 0);
        PreferencesFile prefs(file_);
        const auto result = prefs.setBoolean("routes.usb", false);
        ::chmod(file_.parent_path().c_str(), 0700);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().describe(), c.reason);
        // What the owner is told to fix: the folder, for this error.
        EXPECT_EQ(result.error().folder, file_.parent_path().string());
        EXPECT_EQ(result.error().systemError, EACCES);
        if (c.savedBefore) {
            EXPECT_EQ(PreferencesFile(file_).boolean("routes.usb"), true);
        }
    }
}

TEST_F(PreferencesFileTest, AFailedWriteKeepsTheOldFile) {
    {
        PreferencesFile prefs(file_);
        ASSERT_TRUE(prefs.setText("name", "before"));
    }
    const std::string before = readFile();
    int calls = 0;
    // The first call reports half the bytes as written, which is no error, so the store asks again
    // for the rest and then meets ENOSPC.
    PreferencesFile prefs(file_, [&](int fd, const void* bytes, std::size_t count) -> ssize_t {
        // Half of the file goes out, then the disk is full.
        if (++calls == 1) {
            return ::write(fd, bytes, count / 2);
        }
        errno = ENOSPC;
        return -1;
    });
    const auto result = prefs.setText("name", std::string(4096, 'n'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PreferencesError::Kind::writeFailed);
    // The message names the preferences file itself, not a temporary one.
    EXPECT_EQ(result.error().describe(),
              "writeFailed(write " + file_.string() + ": No space left on device)");
    EXPECT_EQ(result.error().systemError, ENOSPC);
    EXPECT_EQ(result.error().folder, file_.parent_path().string());
    EXPECT_EQ(readFile(), before);
    // The store must not keep the value it failed to save: reads go on giving what the file holds.
    EXPECT_EQ(prefs.text("name"), "before");
    // The lock file stays after a write, failed or not.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"preferences.json", "preferences.json.lock"}))
        << "no temporary file is left behind";
}

TEST_F(PreferencesFileTest, ShortWritesStillWriteTheWholeFile) {
    int calls = 0;
    // Each third call is interrupted before writing anything and must be repeated; the others take
    // at most 7 bytes, so the store has to go on from where the last one stopped.
    PreferencesFile prefs(file_, [&](int fd, const void* bytes, std::size_t count) -> ssize_t {
        ++calls;
        if (calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, bytes, std::min<std::size_t>(count, 7));
    });
    ASSERT_TRUE(prefs.setText("name", std::string(100, 'x')));
    // The 100 letters alone need 15 writes of 7 bytes. With each third call interrupted, the 15th
    // success is call 22.
    EXPECT_GT(calls, 20);
    EXPECT_EQ(PreferencesFile(file_).text("name"), std::string(100, 'x'));

    // A write that returns 0 makes no progress and sets no errno. It has to end as an input/output
    // error, as repeating it would never finish.
    PreferencesFile stalled(file_, [](int, const void*, std::size_t) -> ssize_t { return 0; });
    EXPECT_EQ(stalled.setText("name", "y").error().describe(),
              "writeFailed(write " + file_.string() + ": Input/output error)");
    EXPECT_EQ(stalled.text("name"), std::string(100, 'x'));
}

TEST_F(PreferencesFileTest, RefusesKeysAndValuesItCannotStore) {
    PreferencesFile prefs(file_);
    EXPECT_EQ(prefs.setBoolean("", true).error().kind, PreferencesError::Kind::invalidKey);
    EXPECT_EQ(prefs.setBoolean(std::string(PreferenceLimits::maxKeyBytes + 1, 'k'), true).error().kind,
              PreferencesError::Kind::invalidKey);
    // The byte 0xff occurs nowhere in UTF-8.
    EXPECT_EQ(prefs.setText("t", "\xff").error().kind, PreferencesError::Kind::invalidValue);
    // JSON has no way to write NaN.
    EXPECT_EQ(prefs.setReal("r", std::nan("")).error().kind, PreferencesError::Kind::invalidValue);
    // 0xc3 opens a two-byte UTF-8 character whose second byte is absent; the check reaches into
    // list elements.
    EXPECT_EQ(prefs.setList("l", {Value::text("\xc3")}).error().kind, PreferencesError::Kind::invalidValue);
    EXPECT_EQ(prefs.setData("d", Data(PreferenceLimits::maxValueBytes + 1)).error().kind,
              PreferencesError::Kind::invalidValue);
    // Refused keys and values are turned down before the file is made.
    EXPECT_FALSE(fs::exists(file_)) << "nothing was written";
}

TEST(PreferencesFileLocation, FollowsTheConfigurationHome) {
    // Takes the place of the environment. The inner lambda holds its own copy of the map, as it
    // outlives the call that made it; a name not in the map gives nullopt, like an unset variable.
    const auto lookup = [](std::map<std::string, std::string> vars) {
        return [vars](std::string_view name) -> std::optional<std::string> {
            const auto found = vars.find(std::string(name));
            return found == vars.end() ? std::nullopt : std::optional(found->second);
        };
    };
    EXPECT_EQ(PreferencesFile::defaultFile(lookup({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
              fs::path("/c/vesk-xt/preferences.json"));
    // A relative XDG_CONFIG_HOME is passed over, and the path falls back to .config under HOME.
    EXPECT_EQ(PreferencesFile::defaultFile(lookup({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
              fs::path("/h/.config/vesk-xt/preferences.json"));
    // With neither variable there is no path at all, rather than one relative to the working
    // folder.
    EXPECT_EQ(PreferencesFile::defaultFile(lookup({})), std::nullopt);
}

TEST(MemoryPreferences, BehavesAsTheFileDoes) {
    MemoryPreferences prefs;
    ASSERT_TRUE(prefs.setInteger("n", 3));
    EXPECT_FALSE(prefs.boolean("n"));
    EXPECT_EQ(prefs.real("n"), 3.0);
    EXPECT_FALSE(prefs.setText("t", "\xff"));
    std::vector<std::string> heard;
    // heard is overwritten by each call, so it holds the keys of the latest one only.
    prefs.observe([&](const std::vector<std::string>& keys) { heard = keys; });
    EXPECT_TRUE(prefs.refresh().empty());
    // Reads show outside changes at once, and refresh reports them later, as with the file;
    // nullopt removes the key.
    prefs.writeFromOutside("b", Value::boolean(true));
    prefs.writeFromOutside("n", std::nullopt);
    EXPECT_EQ(prefs.boolean("b"), true);
    EXPECT_FALSE(prefs.value("n"));
    EXPECT_EQ(prefs.refresh(), (std::vector<std::string>{"b", "n"}));
    EXPECT_EQ(heard, (std::vector<std::string>{"b", "n"}));
    prefs.failWrites(true);
    // A failed write leaves the earlier value in place.
    EXPECT_FALSE(prefs.setBoolean("b", false));
    EXPECT_EQ(prefs.boolean("b"), true);
}

}  // namespace
}  // namespace platform::preferences
