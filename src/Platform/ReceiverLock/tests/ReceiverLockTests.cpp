#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Platform/ReceiverLock/ReceiverLock.h"

namespace platform::receiver_lock {
namespace {

namespace fs = std::filesystem;

struct ReceiverLockTest : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/vesk-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder / "vesk-xt" / "receiver.lock";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    fs::path path;
};

// One holder at a time; the one refused learns who holds it from the note,
// and the lock goes with its holder.
TEST_F(ReceiverLockTest, ARefusalNamesTheHolder) {
    struct Case {
        std::string_view holder;
        std::string named;
    };
    const std::vector<Case> cases{
        {ReceiverLock::applicationHolder, "Vesk XT"},
        {ReceiverLock::receiveHolder, "tablet-probe receive"},
        {ReceiverLock::forgetHolder, "tablet-probe trust forget"},
        {"something else", "another receiver"},
    };
    for (const auto& c : cases) {
        auto running = ReceiverLock::acquire(path, c.holder);
        ASSERT_TRUE(running) << running.error().reason;
        const auto second = ReceiverLock::acquire(path, ReceiverLock::applicationHolder);
        ASSERT_FALSE(second) << c.named;
        EXPECT_EQ(second.error().holder, c.named);
        EXPECT_EQ(second.error().reason, "another receiver holds " + path.string());
        running = std::unexpected(LockRefusal{});
        EXPECT_TRUE(ReceiverLock::acquire(path, ReceiverLock::applicationHolder))
            << "released with its holder";
        // The note is the holder's alone, whatever longer note was there before.
        std::ifstream in(path);
        const std::string note((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(note, std::string(ReceiverLock::applicationHolder) + "\n") << c.named;
    }
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A holder that says it is ending is still named; whoever is refused learns
// that it is ending, and the next holder is not taken for ending.
TEST_F(ReceiverLockTest, AnEndingHolderSaysSoUntilItGoes) {
    auto running = ReceiverLock::acquire(path, ReceiverLock::applicationHolder);
    ASSERT_TRUE(running) << running.error().reason;
    auto refused = ReceiverLock::acquire(path, ReceiverLock::receiveHolder);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().ending);
    EXPECT_EQ(running->noteEnding(), std::nullopt);
    refused = ReceiverLock::acquire(path, ReceiverLock::receiveHolder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().holder, "Vesk XT");
    EXPECT_TRUE(refused.error().ending);

    running = std::unexpected(LockRefusal{});
    auto next = ReceiverLock::acquire(path, ReceiverLock::applicationHolder);
    ASSERT_TRUE(next) << "released with its ending holder";
    refused = ReceiverLock::acquire(path, ReceiverLock::receiveHolder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().holder, "Vesk XT");
    EXPECT_FALSE(refused.error().ending) << "the new holder is taken for the one that ended";
}

TEST_F(ReceiverLockTest, LivesBesideTheKeyFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    EXPECT_EQ(ReceiverLock::defaultPath(), path);
    if (saved != nullptr) {
        ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST_F(ReceiverLockTest, AFolderThatCannotBeMadeIsAReasonWithoutAHolder) {
    std::ofstream(folder / "vesk-xt") << "a file where the folder goes";
    const auto refused = ReceiverLock::acquire(path, ReceiverLock::applicationHolder);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().holder, std::nullopt);
    EXPECT_TRUE(refused.error().reason.starts_with("cannot ")) << refused.error().reason;
}

// Holders of different notes take turns while others try the lock: whoever is
// refused always reads a holder's whole note, never an empty or cut one, also
// when the lock file is made anew.
TEST_F(ReceiverLockTest, TheNoteIsNeverFoundEmpty) {
    std::atomic<bool> done = false;
    std::atomic<int> refusals = 0;
    std::atomic<int> unnamed = 0;
    std::thread tryer([&] {
        while (!done) {
            const auto tried = ReceiverLock::acquire(path, ReceiverLock::receiveHolder);
            if (!tried && tried.error().holder) {
                ++refusals;
                if (*tried.error().holder == "another receiver") {
                    ++unnamed;
                }
            }
        }
    });
    for (int round = 0; round < 3000; ++round) {
        if (round % 100 == 0) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        const std::string_view holder =
            round % 2 == 0 ? ReceiverLock::applicationHolder : ReceiverLock::forgetHolder;
        [[maybe_unused]] const auto held = ReceiverLock::acquire(path, holder);
    }
    done = true;
    tryer.join();
    EXPECT_GT(refusals.load(), 0) << "the two never met";
    EXPECT_EQ(unnamed.load(), 0) << "of " << refusals.load() << " refusals";
}

// A holder that cannot write its note (here: no file may grow, so the write
// fails) still holds the lock and learns why for its log; whoever is refused
// is not told the name of the holder before it.
TEST_F(ReceiverLockTest, ANoteThatCannotBeWrittenNamesNoEarlierHolder) {
    { ASSERT_TRUE(ReceiverLock::acquire(path, ReceiverLock::applicationHolder)); }
    int report[2];
    int release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::close(release[1]);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit none { 0, 0 };
        ::setrlimit(RLIMIT_FSIZE, &none);
        const auto held = ReceiverLock::acquire(path, ReceiverLock::receiveHolder);
        const std::string text =
            !held ? "refused: " + held.error().reason : held->noteProblem().value_or("no problem");
        [[maybe_unused]] const ssize_t sent = ::write(report[1], text.data(), text.size());
        ::close(report[1]);
        char go = 0;
        [[maybe_unused]] const ssize_t got = ::read(release[0], &go, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    std::string told;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        told.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    const auto refused = ReceiverLock::acquire(path, ReceiverLock::applicationHolder);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_EQ(told,
              "could not write the note naming tablet-probe receive into " + path.string() +
                  " (File too large); whoever finds the lock held is told that another receiver holds it");
    ASSERT_FALSE(refused) << "the holder that could not write its note still holds the lock";
    EXPECT_EQ(refused.error().holder, "another receiver");
}

}  // namespace
}  // namespace platform::receiver_lock
