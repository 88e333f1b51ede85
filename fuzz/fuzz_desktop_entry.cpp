// Desktop files come from folders any program of the user can write to: any
// bytes must give an entry or an error, and an accepted Exec line must expand
// to a non-empty argument vector with a program.
// links: PlatformApps

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Apps/DesktopEntry.h"
#include "Platform/Apps/ExecLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto entry = platform::apps::DesktopEntry::parse(text, "de_DE");
    if (!entry) {
        return 0;
    }
    const platform::apps::ExecContext context{entry->name, entry->icon, "/usr/share/applications/x.desktop"};
    auto argv = platform::apps::expandExecLine(entry->exec, context);
    if (!argv) {
        return 0;
    }
    if (argv->empty() || argv->front().empty()) {
        std::abort();
    }
    // The program is a bare name or an absolute path, and no argument carries a
    // control character.
    const std::string& program = argv->front();
    if (program.find('/') != std::string::npos && program.front() != '/') {
        std::abort();
    }
    for (const std::string& argument : *argv) {
        for (const char c : argument) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                std::abort();
            }
        }
    }
    return 0;
}
