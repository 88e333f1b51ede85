/*
 * Follows a diagnostics export from the collector to the disk. Recorded ticks become an
 * ExportedDiagnostics, which holds either a file or a failure; the share sheet turns that into
 * what the owner may do, and saveDiagnosticsFile() or shareDiagnosticsFile() writes the bytes
 * after checking them once more. The tests use real files in temporary folders. Some also change
 * state of the whole process, namely PATH, the file-size limit and a signal handler, and put it
 * back before they check results.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"
#include "MorvitDiagnostics/DiagnosticsExport.h"

namespace dirida_zurudidor::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 14:07 UTC on 3 March 2026.
const WallTime created = sys_days{year{2026} / March / 3} + hours{14} + minutes{7} + seconds{31};

// A folder of its own for one test, removed with all its contents when the object goes out of
// scope. That also happens when a failed ASSERT leaves the test early.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp() replaces the six X in place to make a unique name, so it needs a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vesk-share-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the bytes unchanged, in binary mode. A file that cannot be opened gives an empty string,
// so the comparison in the caller fails instead of this helper.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session is started before the ticks so that it records them. It is not stopped, so the
// exports made from this collector include a session that is still running.
morvit_diagnostics::DiagnosticsCollector collectorWithSession() {
    morvit_diagnostics::DiagnosticsCollector collector;
    collector.startSession();
    for (std::uint64_t second = 1; second <= 3; ++second) {
        morvit_diagnostics::DiagnosticsTick tick;
        tick.at = base::Instant::fromNanoseconds(second * 1'000'000'000);
        tick.route = morvit_diagnostics::DiagRoute::usb;
        collector.ingest(tick);
    }
    return collector;
}

TEST(DiagnosticsSharing, ExportOfACollector) {
    const auto collector = collectorWithSession();
    const ExportedDiagnostics exported =
        ExportedDiagnostics::make(7, collector, "1.4", "212", "6.1.0", created);
    EXPECT_EQ(exported.id, 7u);
    EXPECT_FALSE(exported.failed);
    EXPECT_TRUE(exported.includesSession);
    ASSERT_TRUE(exported.file);
    // The name is built from the creation time down to the minute: 14:07:31 becomes 1407 and the
    // seconds are dropped.
    EXPECT_EQ(exported.file->fileName, "VediRU-diagnostics-2026-03-03-1407.json");
    // audit() returns what it objects to, so an empty result means that the text passes.
    EXPECT_TRUE(morvit_diagnostics::DiagnosticsSanitizer::audit(exported.file->data).empty());

    const DiagnosticsShareSheet sheet(exported);
    EXPECT_TRUE(sheet.canSave());
    EXPECT_EQ(sheet.refusal(), std::nullopt);
    // A recorded session adds exactly one item to the list, at its end: five become six.
    EXPECT_EQ(DiagnosticsShareSheet::includedItems(true).size(), 6u);
    EXPECT_EQ(DiagnosticsShareSheet::includedItems(true).back(), "Recorded session: CPU, memory and heat");
    EXPECT_EQ(DiagnosticsShareSheet::includedItems(false).size(), 5u);
    EXPECT_EQ(
        DiagnosticsShareSheet::neverIncludedItems(),
        (std::vector<std::string>{"What you draw", "Device, network and account names", "Your screen"}));
    EXPECT_EQ(DiagnosticsShareSheet::itemLabel("Your screen", false), "Never included: Your screen");
    EXPECT_EQ(DiagnosticsShareSheet::itemLabel("Delay and route history", true),
              "Included: Delay and route history");

    // A collector that never started a session can still be exported; only the session part is
    // absent.
    const morvit_diagnostics::DiagnosticsCollector none;
    EXPECT_FALSE(ExportedDiagnostics::make(8, none, "1.4", "212", "6.1.0", created).includesSession);
}

TEST(DiagnosticsSharing, SavedFilePassesTheAuditAndReadsBack) {
    TempFolder folder;
    const auto exported =
        ExportedDiagnostics::make(1, collectorWithSession(), "1.4", "212", "6.1.0", created);
    ASSERT_TRUE(exported.file);
    DiagnosticsShareSheet sheet(exported);
    // The sheet does no writing. It only follows the save, so the caller tells it before the write
    // begins and again how it ended.
    sheet.startSaving();
    EXPECT_TRUE(sheet.saving());
    const fs::path target = folder.path() / exported.file->fileName;
    ASSERT_TRUE(saveDiagnosticsFile(*exported.file, target));
    sheet.savingEnded(true);
    EXPECT_TRUE(sheet.saved());
    EXPECT_FALSE(sheet.saving());
    const std::string back = read(target);
    EXPECT_EQ(back, exported.file->data);
    EXPECT_TRUE(morvit_diagnostics::DiagnosticsSanitizer::audit(back).empty());
    // The saved text must also be readable as a report, not only equal to what was exported: it is
    // parsed as JSON and then turned back into a DiagnosticsReport.
    const auto parsed = morvit_diagnostics::DiagnosticsSanitizer::parse(back);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(DiagnosticsReport::fromJson(*parsed).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask leaves only the permission bits. 0600 lets the owner read and write the file and
    // gives other accounts no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Saving again replaces the file whole and leaves no temporary file.
    ASSERT_TRUE(saveDiagnosticsFile(*exported.file, target));
    // The one entry is the target itself, so a leftover temporary file would make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    // A cancelled second save keeps "Saved".
    sheet.startSaving();
    sheet.savingEnded(false);
    EXPECT_TRUE(sheet.saved());
}

TEST(DiagnosticsSharing, FreeTextIsRefusedAndNothingIsWritten) {
    TempFolder folder;
    // The report is made first and exported by fromReport(), which lets the test put free text
    // into a version field in between. One such field refuses the whole export; the text is not
    // cut out to save the rest.
    auto report = DiagnosticsReport::make(collectorWithSession(), "1.4", "212", "6.1.0", created);
    report.versions.app = "Ana's studio computer";
    const ExportedDiagnostics exported = ExportedDiagnostics::fromReport(2, report, true, created);
    EXPECT_TRUE(exported.failed);
    EXPECT_EQ(exported.file, std::nullopt);
    DiagnosticsShareSheet sheet(exported);
    EXPECT_EQ(sheet.refusal(), "The file could not be made safely, so nothing was shared.");
    EXPECT_FALSE(sheet.canSave());
    // startSaving() has no effect when the sheet has no file, so a caller may not take the call
    // itself as proof that a save is under way.
    sheet.startSaving();
    EXPECT_FALSE(sheet.saving()) << "no save dialog without a file";
    EXPECT_FALSE(sheet.saved());

    // Bytes that were tampered with after the export are refused at the disk too.
    const DiagnosticsFile forged{R"({"format": "zazovev-diagnostics", "note": "hello"})", "forged.json"};
    // Saving runs its own check on the bytes and does not rely on the export having passed.
    const auto saved = saveDiagnosticsFile(forged, folder.path() / "forged.json");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "The file could not be made safely, so nothing was shared.");
    // The callback notes that it was called and reports success in one expression. It must stay
    // false, because the folder is opened only after a successful save.
    bool opened = false;
    const auto shared =
        shareDiagnosticsFile(forged, folder.path(), [&](const fs::path&) { return opened = true; });
    EXPECT_FALSE(shared);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(DiagnosticsSharing, ShareSavesIntoTheFolderThenOpensIt) {
    TempFolder folder;
    const auto exported =
        ExportedDiagnostics::make(3, collectorWithSession(), "1.4", "212", "6.1.0", created);
    ASSERT_TRUE(exported.file);
    std::optional<fs::path> opened;
    // The opener is handed the folder, while the returned path is that of the saved file.
    const auto shared = shareDiagnosticsFile(*exported.file, folder.path(), [&](const fs::path& path) {
        opened = path;
        return true;
    });
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, folder.path() / "VediRU-diagnostics-2026-03-03-1407.json");
    EXPECT_EQ(opened, folder.path());
    EXPECT_EQ(read(*shared), exported.file->data);

    // A name that would leave the folder is refused.
    DiagnosticsFile escaping = *exported.file;
    escaping.fileName = "../escape.json";
    // Joined to the folder, this name would land in its parent, outside the place the caller
    // chose.
    EXPECT_FALSE(shareDiagnosticsFile(escaping, folder.path(), nullptr));
    // A folder that does not exist: a failure with the system's reason, nothing opened.
    opened.reset();
    // Sharing does not create a missing folder. The failed save comes back as the error and the
    // opener is not reached.
    const auto missing =
        shareDiagnosticsFile(*exported.file, folder.path() / "gone", [&](const fs::path& path) {
            opened = path;
            return true;
        });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find("Could not create the file"), std::string::npos);
    EXPECT_EQ(opened, std::nullopt);
}

// The desktop opener starts xdg-open from PATH with the folder as its one argument.
TEST(DiagnosticsSharing, DesktopOpenerRunsXdgOpenWithoutAShell) {
    TempFolder bin;
    TempFolder folder;
    const fs::path record = bin.path() / "opened";
    const fs::path fake = bin.path() / "xdg-open";
    {
        // The inner block closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing. The script writes to a .tmp name and then renames it, so the
        // wait below never sees a half-written record. It calls /bin/mv by its full path because
        // PATH will hold only the test's folder.
        std::ofstream script(fake);
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".tmp'\n/bin/mv '"
               << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    const char* before = std::getenv("PATH");
    // The value is copied at once, since the pointer from getenv() may no longer be valid after
    // setenv().
    const std::string saved = before != nullptr ? before : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    // A shell would split this name at the spaces and the semicolon and try to run the part in
    // brackets. It must arrive as one plain argument.
    const fs::path odd = folder.path() / "a folder; with $(signs)";
    fs::create_directory(odd);
    const bool opened = desktopFolderOpener()(odd);
    ::setenv("PATH", (bin.path() / "none").c_str(), 1);
    const bool missing = desktopFolderOpener()(odd);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(missing) << "no xdg-open on PATH";
    // The opener returns once the program has started, not when it has finished, so the test waits
    // for the record: at most 500 * 10 ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read(record), "1|" + odd.string());
}

// A write that fails part-way (here the file-size limit) leaves neither the target nor a
// temporary file behind.
TEST(DiagnosticsSharing, AFailedWriteLeavesNothing) {
    TempFolder folder;
    const auto exported =
        ExportedDiagnostics::make(4, collectorWithSession(), "1.4", "212", "6.1.0", created);
    ASSERT_TRUE(exported.file);
    // The data has to be larger than the limit set below, or the write would succeed and the test
    // would prove nothing.
    ASSERT_GT(exported.file->data.size(), 64u);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with an error that the code can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for every file this process writes, the test's own log included, so it
    // covers just this one call and is lifted before the checks.
    const auto saved = saveDiagnosticsFile(*exported.file, folder.path() / exported.file->fileName);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text.find("Could not write the file"), std::string::npos) << saved.error().text;
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(DiagnosticsSharing, TooLargeIsRefused) {
    // The data is one byte longer than maxBytes. The refusal must leave the folder empty, with
    // neither the target nor a temporary file.
    const DiagnosticsFile huge{std::string(morvit_diagnostics::DiagnosticsExport::maxBytes + 1, ' '),
                               "big.json"};
    TempFolder folder;
    EXPECT_FALSE(saveDiagnosticsFile(huge, folder.path() / "big.json"));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace dirida_zurudidor::settings
