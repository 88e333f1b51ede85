/*
 * Makes the diagnostics file, tracks the sheet that offers it, and puts it on disk. A report is
 * encoded into either a file or a failure, and the sheet allows saving only when there is a file.
 * Sharing goes through the same save routine and then opens the folder, so both ways repeat the
 * audit and replace the target in one step. Errors travel back as text ready to show.
 */
#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "Platform/Apps/AppLauncher.h"
#include "Platform/Files/UniqueFd.h"

namespace dirida_zurudidor::settings {

namespace {

namespace DiagnosticsExport = morvit_diagnostics::DiagnosticsExport;
using platform::files::UniqueFd;

SaveFailure refused() {
    return {std::string(DiagnosticsExport::refusalText)};
}

SaveFailure systemFailure(std::string_view what, int error) {
    return {std::string(what) + ": " + std::strerror(error)};
}

// A write may take only part of the data, so the loop drops what was written and goes on. An
// interrupted call is repeated; on other errors errno is left for the caller to report.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

ExportedDiagnostics ExportedDiagnostics::make(std::uint64_t id, const DiagnosticsCollector& collector,
                                              const std::optional<std::string>& app,
                                              const std::optional<std::string>& build,
                                              const std::optional<std::string>& osVersion, WallTime created) {
    // One creation time serves both the report and the file name, so the two cannot disagree.
    return fromReport(id, DiagnosticsReport::make(collector, app, build, osVersion, created),
                      collector.session().has_value(), created);
}

ExportedDiagnostics ExportedDiagnostics::fromReport(std::uint64_t id, const DiagnosticsReport& report,
                                                    bool includesSession, WallTime created) {
    ExportedDiagnostics exported{id, std::nullopt, false, includesSession};
    auto encoded = DiagnosticsExport::encode(report);
    if (!encoded) {
        // The reason is not shown anywhere: the sheet says only that no file was made.
        exported.failed = true;
        return exported;
    }
    exported.file = DiagnosticsFile{std::move(*encoded), DiagnosticsExport::fileName(created)};
    return exported;
}

std::vector<std::string> DiagnosticsShareSheet::includedItems(bool includesSession) {
    std::vector<std::string> items{"Delay and route history", "Error codes and reconnects",
                                   "Pen event counts and failures", "Display mode frame rates",
                                   "App and system versions"};
    if (includesSession) {
        items.emplace_back("Recorded session: CPU, memory and heat");
    }
    return items;
}

std::vector<std::string> DiagnosticsShareSheet::neverIncludedItems() {
    return {"What you draw", "Device, network and account names", "Your screen"};
}

std::string DiagnosticsShareSheet::itemLabel(std::string_view item, bool included) {
    return (included ? "Included: " : "Never included: ") + std::string(item);
}

std::optional<std::string_view> DiagnosticsShareSheet::refusal() const {
    if (!export_.failed) {
        return std::nullopt;
    }
    return DiagnosticsExport::refusalText;
}

void DiagnosticsShareSheet::startSaving() {
    if (canSave()) {
        saving_ = true;
    }
}

void DiagnosticsShareSheet::savingEnded(bool savedFile) {
    saving_ = false;
    // Once set, saved_ stays set: cancelling a second save does not take back the first.
    if (savedFile) {
        saved_ = true;
    }
}

std::expected<void, SaveFailure> saveDiagnosticsFile(const DiagnosticsFile& file,
                                                     const std::filesystem::path& target) {
    // The bytes are audited again right before they reach the disk.
    if (!morvit_diagnostics::DiagnosticsSanitizer::audit(file.data).empty() ||
        file.data.size() > DiagnosticsExport::maxBytes) {
        return std::unexpected(refused());
    }
    if (target.filename().empty()) {
        return std::unexpected(SaveFailure{"No file name was given."});
    }
    // A bare name such as report.json has no parent path, so the current folder stands in for it.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // report.json the pattern is .report.json.XXXXXX; mkostemp replaces the X's in place, so
    // afterwards the string holds the real name.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return std::unexpected(systemFailure("Could not create the file", errno));
    }
    const std::filesystem::path temporary = pattern;
    const auto discard = [&temporary] { ::unlink(temporary.c_str()); };
    // The data is flushed before the rename, so that after a crash the final name should not point
    // to half-written contents.
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), file.data) || ::fsync(fd.get()) != 0) {
        // Kept before discard, since unlink may overwrite errno.
        const int error = errno;
        discard();
        return std::unexpected(systemFailure("Could not write the file", error));
    }
    fd.reset();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(systemFailure("Could not save the file", error));
    }
    // Flushing the folder makes the rename itself durable. It is best effort: the file is already
    // in place, so a failure here is not reported.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
        ::fsync(dir.get());
    }
    return {};
}

FolderOpener desktopFolderOpener() {
    // True means that xdg-open was started, not that a folder appeared, because its exit status is
    // dropped. A fixed search path is used when PATH is unset.
    return [](const std::filesystem::path& folder) {
        const char* path = std::getenv("PATH");
        const auto pid = platform::apps::spawnDetached(
            {"xdg-open", folder.string()}, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
        if (!pid) {
            return false;
        }
        // xdg-open may run as long as the file manager it starts; reap it off the caller's thread.
        std::thread([child = *pid] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    };
}

std::expected<std::filesystem::path, SaveFailure> shareDiagnosticsFile(const DiagnosticsFile& file,
                                                                       const std::filesystem::path& folder,
                                                                       const FolderOpener& open) {
    const std::filesystem::path name(file.fileName);
    // The name must be a single path component, so the file cannot land outside the folder: for
    // a/b.json, filename() is b.json and differs. The dot names equal their own filename() and
    // need their own tests.
    if (name.empty() || name.filename() != name || name == "." || name == "..") {
        return std::unexpected(SaveFailure{"No file name was given."});
    }
    const std::filesystem::path target = folder / name;
    if (auto saved = saveDiagnosticsFile(file, target); !saved) {
        return std::unexpected(saved.error());
    }
    // An empty opener skips this step. If opening fails the result is an error, yet the saved file
    // stays where it is.
    if (open && !open(folder)) {
        return std::unexpected(SaveFailure{"The file was saved in " + folder.string() +
                                           ", but the folder could not be opened."});
    }
    return target;
}

}  // namespace dirida_zurudidor::settings
