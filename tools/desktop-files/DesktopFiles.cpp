/*
 * Builds the texts and icon files that tie the program into a Linux desktop, and the advice on its
 * udev rule. Names, the rule and the drawings come from the program's own constants and drawing
 * code, so a change there reaches the installed files as well. The menu entry and the icon files
 * are joined by a shared id: the entry names an icon, and the icon writer uses that same id as the
 * file name. Failures come back as text for the caller to print, with an empty optional meaning
 * success.
 */
#include "tools/desktop-files/DesktopFiles.h"

#include <QFile>
#include <QImage>

#include "DiridaZurudidor/App/AppIdentity.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "Platform/Autostart/LoginItem.h"

namespace desktop_files {

namespace {

using dirida_zurudidor_app::applicationName;
using dirida_zurudidor_app::ownDesktopID;

// The folders systemd-udevd reads rules from.
constexpr std::array<std::string_view, 5> udevRuleFolders{"/etc/udev/rules.d", "/run/udev/rules.d",
                                                          "/usr/local/lib/udev/rules.d",
                                                          "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// A folder that already exists is no error. The error_code overload reports failure without
// throwing, which lets the caller get a text.
std::optional<std::string> makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return "cannot make " + folder.string() + ": " + error.message();
    }
    return std::nullopt;
}

}  // namespace

std::string menuEntry(const std::filesystem::path& executable) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + std::string(applicationName) + "\n";
    text += "GenericName=Pen tablet\n";
    text += "Comment=Draw on this computer with an iPad and its Pencil\n";
    // The path goes through execValue because blanks, quotes and percent signs have meanings of
    // their own in an Exec line.
    text += "Exec=" + platform::autostart::XdgAutostartItem::execValue(executable) + "\n";
    // The icon's name without folder or ending; it has to stay the same as the file name in
    // writeIcons, or the menu finds no icon.
    text += "Icon=" + std::string(ownDesktopID) + "\n";
    text += "Terminal=false\n";
    text += "Categories=Graphics;\n";
    text += "Keywords=tablet;pen;pencil;iPad;drawing;\n";
    text += "StartupWMClass=" + std::string(applicationName) + "\n";
    return text;
}

std::string udevRules() {
    // Both of the opening lines start with a hash, and the reload command ends the second of them.
    // The command therefore has to stay a single line, or its remainder would be read as a rule.
    return "# Lets the user at the seat write /dev/uinput, through which Vesk XT posts pen-tablet input\n"
           "# with pressure and tilt. After installing or changing it: " +
           std::string(dirida_zurudidor_core::PermissionCopy::udevReloadCommand) + "\n" +
           std::string(dirida_zurudidor_core::PermissionCopy::uinputRule) + "\n";
}

std::optional<std::string> writeIcons(const std::filesystem::path& folder) {
    // Shared by the PNG and SVG files: makes the parent folder first, since saving doesn't create
    // it, then lets save do the writing and turns its false into a text with the path.
    const auto write = [](const std::filesystem::path& path, const auto& save) -> std::optional<std::string> {
        if (auto failure = makeFolder(path.parent_path())) {
            return failure;
        }
        if (!save(QString::fromStdString(path.string()))) {
            return "cannot write " + path.string();
        }
        return std::nullopt;
    };
    const std::string name = std::string(ownDesktopID);
    for (const int size : iconSizes) {
        // For 48 this is hicolor/48x48/apps/ followed by the id and ".png".
        const auto path = folder / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                          (name + ".png");
        const auto failure = write(path, [size](const QString& file) {
            return dirida_zurudidor_design::appIcon(size).save(file, "PNG");
        });
        // The first failure ends the work; icons already written stay where they are.
        if (failure) {
            return failure;
        }
    }
    return write(folder / "hicolor" / "scalable" / "apps" / (name + ".svg"), [](const QString& file) {
        QFile out(file);
        const QByteArray svg = dirida_zurudidor_design::appIconSvg();
        // write returns the number of bytes taken or -1, so comparing with the full size also
        // catches a partial write.
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(svg) == svg.size();
    });
}

// Within single quotes a POSIX shell takes every character literally except the single quote
// itself. That one is written by closing the quotes, adding an escaped quote and opening them
// again: it's becomes 'it'\''s'. Empty text becomes '', which is still one word.
std::string shellWord(std::string_view text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

std::string ruleNote(const std::filesystem::path& installedRule) {
    const std::string reload(dirida_zurudidor_core::PermissionCopy::udevReloadCommand);
    // Normalising tidies "." and ".." parts so that the comparison below can be exact. It works on
    // the text alone: the disk isn't read and symbolic links aren't followed.
    const auto folder = installedRule.parent_path().lexically_normal().string();
    for (const auto read : udevRuleFolders) {
        if (folder == read) {
            return "The udev rule for /dev/uinput is in " + installedRule.string() +
                   ". To apply it now, run:\n  " + reload + "\n";
        }
    }
    // The rule's path is quoted as one shell word since it may hold blanks or quotes, and && keeps
    // the reload from running when the copy failed.
    return "The udev rule for /dev/uinput is in " + installedRule.string() +
           ", where udev does not read it. To let Vesk XT post pen input with pressure and tilt, install it "
           "with:\n  sudo install -m 0644 " +
           shellWord(installedRule.string()) + " /etc/udev/rules.d/" +
           std::string(dirida_zurudidor_core::PermissionCopy::uinputRuleFile) + " && " + reload + "\n";
}

}  // namespace desktop_files
