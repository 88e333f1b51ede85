/*
 * Tests the generated desktop files by reading them back the way their users would: the menu entry
 * through the desktop entry parser, quoted words through a real shell, icons through Qt's image
 * loader. This checks the meaning of the output, so quoting that looks different but reads the
 * same still passes. The icon test writes to a temporary folder and needs a Qt application object;
 * the others work on strings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "Platform/Apps/DesktopEntry.h"
#include "Platform/Apps/ExecLine.h"
#include "tools/desktop-files/DesktopFiles.h"

namespace desktop_files {
namespace {

// Reads the bytes unchanged. A file that can't be opened gives an empty string, which then fails
// the caller's checks.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a POSIX shell makes of a command line: its output.
std::string shellOutput(const std::string& command) {
    // popen hands the command to /bin/sh. If it fails, the null pipe skips the loop and the result
    // is empty.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    // fgets returns at most 255 characters or one line at a time, so the pieces are joined until
    // the output ends.
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

TEST(DesktopFiles, TheMenuEntryStartsExactlyTheInstalledProgramWhateverItsPath) {
    // From a plain path to one with a blank and one with the characters that the Exec line or a
    // shell treats specially: both quotes, percent, dollar, backtick and backslash.
    for (const std::string program : {"/usr/local/bin/vesk-xt", "/home/a b/.local/bin/vesk-xt",
                                      "/opt/it's \"100%\" $HOME `x`\\y/bin/vesk-xt"}) {
        const std::string text = menuEntry(program);
        const auto entry = platform::apps::DesktopEntry::parse(text, "");
        ASSERT_TRUE(entry.has_value()) << entry.error();
        EXPECT_EQ(entry->type, "Application");
        EXPECT_EQ(entry->name, "Vesk XT");
        EXPECT_EQ(entry->icon, "vesk-xt");
        const auto argv = platform::apps::expandExecLine(entry->exec, {});
        ASSERT_TRUE(argv.has_value()) << argv.error();
        // The entry has to expand to one argument equal to the path. A blank that split it, or a
        // percent sign taken as a field code, would show up here.
        EXPECT_EQ(*argv, std::vector<std::string>{program}) << text;
    }
    // The class Qt gives the program's windows: the application's name.
    EXPECT_NE(menuEntry("/usr/bin/vesk-xt").find("\nStartupWMClass=Vesk XT\n"), std::string::npos);
}

TEST(DesktopFiles, TheRuleFileHoldsTheHowTosRuleOnALineOfItsOwn) {
    const std::string text = udevRules();
    // The line breaks on both sides prove that the rule fills its line and isn't part of a
    // comment.
    EXPECT_NE(text.find("\n" + std::string(dirida_zurudidor_core::PermissionCopy::uinputRule) + "\n"),
              std::string::npos);
    // Every other line is a comment.
    std::istringstream lines(text);
    int rules = 0;
    for (std::string line; std::getline(lines, line);) {
        // An empty line would count as a rule too. The text's closing line break adds none,
        // because getline doesn't report an empty last line after it.
        rules += line.starts_with("#") ? 0 : 1;
    }
    EXPECT_EQ(rules, 1);
}

TEST(DesktopFiles, TheRuleNoteReloadsWhereUdevReadsTheRuleElseCopiesItThere) {
    const std::string reload(dirida_zurudidor_core::PermissionCopy::udevReloadCommand);
    // Three of the folders that ruleNote knows; in each the note should give the reload command
    // alone, with no copying.
    for (const char* read : {"/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d", "/etc/udev/rules.d"}) {
        const auto note =
            ruleNote(std::filesystem::path(read) / dirida_zurudidor_core::PermissionCopy::uinputRuleFile);
        EXPECT_NE(note.find("\n  " + reload + "\n"), std::string::npos) << note;
        EXPECT_EQ(note.find("sudo install"), std::string::npos) << note;
    }
    // Ends in the same lib/udev/rules.d as a folder udev reads, so it shows that the whole path is
    // compared. The blank and the quote test the quoting inside the command.
    const std::filesystem::path own = "/home/a b/it's/.local/lib/udev/rules.d/60-vesk-xt-uinput.rules";
    const auto note = ruleNote(own);
    // Uses shellWord for the expected text as well; whether that quoting is right is tested on its
    // own below.
    const std::string command = "sudo install -m 0644 " + shellWord(own.string()) +
                                " /etc/udev/rules.d/60-vesk-xt-uinput.rules && " + reload;
    EXPECT_NE(note.find("\n  " + command + "\n"), std::string::npos) << note;
    EXPECT_NE(note.find("udev does not read it"), std::string::npos);
}

TEST(DesktopFiles, AShellWordReadsBackAsItsText) {
    for (const std::string text : {"plain", "a b", "it's", "$HOME `id` \"q\" \\ ;|&", "''", ""}) {
        // printf %s adds no line break, so the output can be compared as it is. For the empty text
        // the shell still has to see one empty argument.
        EXPECT_EQ(shellOutput("printf %s " + shellWord(text)), text) << text;
    }
}

TEST(DesktopFiles, IconsAtEverySizeAndAsSvgInTheHicolorTree) {
    int argc = 1;
    // Qt keeps referring to argc and argv for as long as the application object lives, so they are
    // locals that outlast it.
    char name[] = "DesktopFilesToolTests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // mkdtemp replaces the six X's in place, which is why this is a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vesk-icons-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    ASSERT_EQ(writeIcons(folder), std::nullopt);
    for (const int size : iconSizes) {
        const auto path =
            folder / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "vesk-xt.png";
        QImage icon(QString::fromStdString(path.string()));
        // A missing or unreadable file loads as a null image, so this also checks that the file
        // was written.
        ASSERT_FALSE(icon.isNull()) << path;
        EXPECT_EQ(icon.size(), QSize(size, size));
        // The tile's colour fills the middle of its left edge; its corners are rounded off.
        EXPECT_EQ(icon.pixelColor(0, size / 2).rgb(), QColor(243, 77, 33).rgb()) << size;
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0) << size;
        // The mark is checked at 128 and 256 alone. Points are given on a 256 grid and scaled: at
        // size 128, (40, 128) becomes pixel (20, 64).
        if (size >= 128) {
            // The white mark: the tablet's left side and the middle of the stroke.
            const double scale = size / 256.0;
            const auto at = [&](double x, double y) {
                return icon.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale)).rgb();
            };
            EXPECT_EQ(at(40, 128), QColor(Qt::white).rgb()) << size;
            EXPECT_EQ(at(129, 134), QColor(Qt::white).rgb()) << size;
            // The rounded corners are smoothed: some edge pixels are partly covered.
            int partial = 0;
            for (int x = 0; x < size; ++x) {
                const int alpha = icon.pixelColor(x, 1).alpha();
                // Counts pixels in the second row that are neither clear nor solid; a corner drawn
                // without smoothing would have none.
                partial += alpha > 0 && alpha < 255 ? 1 : 0;
            }
            EXPECT_GT(partial, 0) << size;
        }
    }
    const std::string svg = read(folder / "hicolor" / "scalable" / "apps" / "vesk-xt.svg");
    EXPECT_TRUE(svg.starts_with("<?xml")) << svg;
    EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos) << svg;
    // The same colour as the pixel check above: f3, 4d and 21 are 243, 77 and 33.
    EXPECT_NE(svg.find("fill=\"#f34d21\""), std::string::npos) << svg;
    // The stroke's curve, from the same geometry as the painted mark.
    EXPECT_NE(svg.find("d=\"M 80 168 C 112 96, 144 176, 184 88\""), std::string::npos) << svg;
    std::filesystem::remove_all(folder);
    // A folder that cannot be made is a failure text, never a crash.
    EXPECT_TRUE(writeIcons("/proc/vesk-icons").has_value());
}

}  // namespace
}  // namespace desktop_files
