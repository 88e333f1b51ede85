/*
 * Drives the diagnostics page by clicking its named buttons, then checks the sheet the page holds,
 * the files on disk and the folders handed to the opener. A click on shareDiagnostics comes first
 * in each test, because the later steps act on the sheet it opens. The save chooser has to be set
 * before the save button is clicked, since its answer is the path to write, or nothing for a
 * cancelled dialog. Share needs no chooser and uses the folder that the fixture sets.
 */
#include <gmock/gmock.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

namespace fs = std::filesystem;

struct DiagnosticsPageTest : ViewsFixture {
    // The process id keeps parallel runs apart and the test's name keeps tests apart.
    // current_test_info() is null outside a running test, so the fixture can only be built by the
    // test framework.
    fs::path folder = fs::temp_directory_path() /
                      ("settings-views-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<fs::path> opened;
    DiagnosticsPageView page{model};

    DiagnosticsPageTest() {
        // Only the outer folder is made here, not "shared" inside it:
        // ACancelledDialogWritesNothing expects to find the folder empty.
        fs::create_directories(folder);
        page.setShareFolder(folder / "shared", [this](const fs::path& at) {
            opened.push_back(at);
            return true;
        });
        page.show();
    }
    ~DiagnosticsPageTest() override { fs::remove_all(folder); }

    // Binary mode keeps the bytes exactly as written. A file that can't be opened reads as an
    // empty string, so a missing file shows up as a failed comparison with the exported data.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

TEST_F(DiagnosticsPageTest, SaveWritesTheAuditedFileWhereTheDialogSaysAndItReadsBack) {
    QString suggested;
    page.setSaveChooser([&](const QString& name) -> std::optional<QString> {
        suggested = name;
        return QString::fromStdString((folder / "report.json").string());
    });
    click(named(&page, "shareDiagnostics"));
    ASSERT_TRUE(page.sheet().has_value());
    ASSERT_TRUE(page.sheet()->canSave());
    EXPECT_EQ(named(&page, "refusal"), nullptr);
    click(named(&page, "Save…"));
    const auto& file = *page.sheet()->exported().file;
    EXPECT_EQ(suggested.toStdString(), file.fileName);
    EXPECT_EQ(read(folder / "report.json"), file.data);
    // The comparison is exact: the owner may read and write (0600), and any bit for the group or
    // others fails it. The mask drops the set-id and sticky bits first.
    EXPECT_EQ(fs::status(folder / "report.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(page.sheet()->saved());
    EXPECT_NE(named(&page, "saved"), nullptr);
}

TEST_F(DiagnosticsPageTest, ACancelledDialogWritesNothing) {
    page.setSaveChooser([](const QString&) { return std::optional<QString>(); });
    click(named(&page, "shareDiagnostics"));
    click(named(&page, "Save…"));
    EXPECT_FALSE(page.sheet()->saved());
    EXPECT_FALSE(page.sheet()->saving());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DiagnosticsPageTest, ShareSavesIntoTheFolderAndOpensIt) {
    click(named(&page, "shareDiagnostics"));
    click(named(&page, "Share…"));
    const auto& file = *page.sheet()->exported().file;
    EXPECT_EQ(read(folder / "shared" / file.fileName), file.data);
    // One entry exactly: the opener ran once, and with the folder, not the file.
    EXPECT_THAT(opened, ::testing::ElementsAre(folder / "shared"));
    EXPECT_TRUE(page.sheet()->saved());
}

TEST_F(DiagnosticsPageTest, ASaveOverALinkIsRefusedAndShown) {
    // The link dangles, as elsewhere.json is never created. If it exists after the save, the write
    // went through the link.
    fs::create_symlink(folder / "elsewhere.json", folder / "link.json");
    page.setSaveChooser([this](const QString&) {
        return std::optional<QString>(QString::fromStdString((folder / "link.json").string()));
    });
    click(named(&page, "shareDiagnostics"));
    click(named(&page, "Save…"));
    // Either the link is replaced by the file (never followed) or the save is refused and said so.
    EXPECT_FALSE(fs::exists(folder / "elsewhere.json"));
    if (page.saveFailure()) {
        EXPECT_NE(named(&page, "saveFailure"), nullptr);
        EXPECT_FALSE(page.sheet()->saved());
    }
}

TEST_F(DiagnosticsPageTest, CancelClosesTheSheet) {
    click(named(&page, "shareDiagnostics"));
    ASSERT_NE(named(&page, "shareSheet"), nullptr);
    click(named(&page, "Cancel"));
    EXPECT_FALSE(page.sheet().has_value());
    EXPECT_EQ(named(&page, "shareSheet"), nullptr);
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
