// vesk-desktop-files: writes the files an install puts beside vesk-xt, at build
// and install time. Not installed itself.
//   vesk-desktop-files icons FOLDER           the hicolor icons under FOLDER
//   vesk-desktop-files udev-rule FILE         the uinput rule
//   vesk-desktop-files menu-entry FILE EXEC   the desktop entry starting EXEC
//   vesk-desktop-files rule-note RULE         what to do with the installed rule
//   vesk-desktop-files how-to-rule            where the input how-to says a system install puts it

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "tools/desktop-files/DesktopFiles.h"

namespace {

int failed(const std::string& why) {
    std::fprintf(stderr, "vesk-desktop-files: %s\n", why.c_str());
    return 1;
}

int writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? 0 : failed("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "icons") {
        const auto failure = desktop_files::writeIcons(a[1]);
        return failure ? failed(*failure) : 0;
    }
    if (a.size() == 2 && a[0] == "udev-rule") {
        return writeText(a[1], desktop_files::udevRules());
    }
    if (a.size() == 3 && a[0] == "menu-entry") {
        return writeText(a[1], desktop_files::menuEntry(a[2]));
    }
    if (a.size() == 2 && a[0] == "rule-note") {
        std::fputs(desktop_files::ruleNote(a[1]).c_str(), stdout);
        return 0;
    }
    if (a.size() == 1 && a[0] == "how-to-rule") {
        using dirida_zurudidor_core::PermissionCopy;
        std::printf("%s/%s\n", std::string(PermissionCopy::installedRuleFolder).c_str(),
                    std::string(PermissionCopy::uinputRuleFile).c_str());
        return 0;
    }
    return failed(
        "usage: icons FOLDER | udev-rule FILE | menu-entry FILE EXEC | rule-note RULE | how-to-rule");
}
