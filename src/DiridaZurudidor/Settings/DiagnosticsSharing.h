#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDiagnostics/DiagnosticsCollector.h"
#include "MorvitDiagnostics/DiagnosticsReport.h"

namespace dirida_zurudidor::settings {

using morvit_diagnostics::DiagnosticsCollector;
using morvit_diagnostics::DiagnosticsReport;
using morvit_diagnostics::WallTime;

// The report file: the encoded JSON exactly as the encoder returned it.
struct DiagnosticsFile {
    // What the save dialog offers to save it as.
    static constexpr std::string_view saveFilter = "JSON (*.json)";

    std::string data;
    std::string fileName;
    bool operator==(const DiagnosticsFile&) const = default;
};

// What one press of "Share diagnostics…" made: a file, or the failure.
struct ExportedDiagnostics {
    // A new identity for every press; the sheet is identified by it.
    std::uint64_t id = 0;
    std::optional<DiagnosticsFile> file;
    bool failed = false;
    // The collector held a recorded session, running or stopped.
    bool includesSession = false;

    // Builds the report of the collector at `created`, encodes and audits it
    // and names it; a report too large or refused by the audit gives no file.
    static ExportedDiagnostics make(std::uint64_t id, const DiagnosticsCollector& collector,
                                    const std::optional<std::string>& app,
                                    const std::optional<std::string>& build,
                                    const std::optional<std::string>& osVersion, WallTime created);
    // The same from a report already built.
    static ExportedDiagnostics fromReport(std::uint64_t id, const DiagnosticsReport& report,
                                          bool includesSession, WallTime created);
    bool operator==(const ExportedDiagnostics&) const = default;
};

// The sheet that tells what the file holds and offers to save or share it.
class DiagnosticsShareSheet {
public:
    static constexpr std::string_view title = "Share diagnostics";
    static constexpr std::string_view includedCaption = "Included";
    static constexpr std::string_view neverCaption = "Never included";
    static constexpr std::string_view cancelButton = "Cancel";
    static constexpr std::string_view saveButton = "Save…";
    static constexpr std::string_view shareButton = "Share…";
    static constexpr std::string_view savedStatus = "Saved";

    explicit DiagnosticsShareSheet(ExportedDiagnostics exported) : export_(std::move(exported)) {}

    static std::vector<std::string> includedItems(bool includesSession);
    static std::vector<std::string> neverIncludedItems();
    // "Included: ..." or "Never included: ...".
    static std::string itemLabel(std::string_view item, bool included);

    const ExportedDiagnostics& exported() const { return export_; }
    // The refusal shown in red when no file could be made safely.
    std::optional<std::string_view> refusal() const;
    // Save… and Share… work only with a file.
    bool canSave() const { return export_.file.has_value(); }
    bool saving() const { return saving_; }
    bool saved() const { return saved_; }

    // Save… pressed: the save dialog opens (nothing without a file).
    void startSaving();
    // The save dialog closed; a failure or a cancel changes nothing else.
    void savingEnded(bool savedFile);
    // Share… made a copy: it counts as saved.
    void shared() { saved_ = true; }

private:
    ExportedDiagnostics export_;
    bool saving_ = false;
    bool saved_ = false;
};

// Why a report file was not written.
struct SaveFailure {
    std::string text;
    bool operator==(const SaveFailure&) const = default;
};

// Writes the file at `target` only when its bytes pass the audit again:
// written to a new file beside the target (0600, never following a link),
// flushed, then renamed over the target, so a reader sees the whole file or
// none. A refusal carries the text the sheet shows.
std::expected<void, SaveFailure> saveDiagnosticsFile(const DiagnosticsFile& file,
                                                     const std::filesystem::path& target);

// Opens a folder in the desktop's file manager; the default starts xdg-open
// with the folder as its one argument, without a shell.
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;
FolderOpener desktopFolderOpener();

// "Share…" on this desktop: save the file into the folder under its own name,
// then open the folder so it can be dragged or attached anywhere.
std::expected<std::filesystem::path, SaveFailure> shareDiagnosticsFile(const DiagnosticsFile& file,
                                                                       const std::filesystem::path& folder,
                                                                       const FolderOpener& open);

}  // namespace dirida_zurudidor::settings
