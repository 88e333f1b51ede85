#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/DeepRecordingController.h"
#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidorCore/DiagnosticsFeed.h"
#include "MorvitDiagnostics/DelayHistory.h"
#include "MorvitDiagnostics/SessionRecorder.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::DiagnosticsSummary;
using morvit_diagnostics::HistoryRange;
using morvit_diagnostics::SessionRecorder;

// One label-and-value tile of the Diagnostics page.
struct DiagnosticsTile {
    std::string label;
    std::string value;
    // The value in the alert colour.
    bool alert = false;
    double labelWidth = 80;
    bool operator==(const DiagnosticsTile&) const = default;
};

struct DiagnosticsPanel {
    DiagnosticsPanel() = delete;

    static constexpr std::string_view delayCaption = "Delay";
    static constexpr std::string_view rangeLabel = "Graph span";
    static constexpr std::string_view shareButton = "Share diagnostics…";
    static constexpr std::string_view footnote =
        "Counts since Vesk XT started. Delay is how much later than the quickest recent pen sample each one "
        "arrived. Nothing leaves this computer unless you share it.";

    struct RangeOption {
        HistoryRange value;
        std::string_view title;
    };
    // "1 min", then "10 min".
    static std::array<RangeOption, 2> rangeOptions();

    // "Video" with the stream's format, or "Not sharing".
    static DiagnosticsTile videoTile(const std::optional<std::string>& videoFormat);
    // Alerted unless it reads exactly "None".
    static DiagnosticsTile lastErrorTile(const DiagnosticsSummary& summary);
    static DiagnosticsTile drawingInTile(const DiagnosticsSummary& summary);
    // None, or the capture and iPad rates, 92 points of label each.
    static std::vector<DiagnosticsTile> frameRateTiles(const DiagnosticsSummary& summary);
};

// The session toggle.
struct RecordButton {
    std::string text;
    std::string help;
    std::string accessibilityLabel;
    // The dot glows while recording.
    bool glowing = false;

    static RecordButton make(const std::optional<SessionRecorder>& session);
    static bool recording(const std::optional<SessionRecorder>& session);
    // Whole minutes, ":", two digits of seconds: 0:00, 1:05, 62:05.
    static std::string clockText(std::uint64_t seconds);
    bool operator==(const RecordButton&) const = default;
};

// The row shown while deep recording runs or recordings lie on disk.
struct DeepRecordingRow {
    using Published = DeepRecordingController::Published;
    enum class Button : std::uint8_t { showFolder, turnOff, deleteRecordings };

    static constexpr std::string_view showFolderTitle = "Show folder";
    static constexpr std::string_view turnOffTitle = "Turn off";
    static constexpr std::string_view deleteTitle = "Delete recordings…";
    static constexpr std::string_view confirmTitle = "Delete every deep recording on this computer?";
    static constexpr std::string_view confirmDelete = "Delete Recordings";
    static constexpr std::string_view confirmCancel = "Cancel";
    // What "Turn off" writes before stopping.
    static constexpr std::string_view switchedOffReason = "switchedOff";

    static bool isShown(const Published& deep) { return deep.isOn || deep.bytes > 0; }
    static std::string title(const Published& deep);
    static std::string detailText(const Published& deep);
    static std::string gapWarning(std::uint64_t droppedLines, std::uint64_t writeErrors);
    static Signal signal(const Published& deep);
    static std::vector<Button> buttons(const Published& deep);
    static std::string_view buttonTitle(Button button);
    // The confirmation's message.
    static std::string_view confirmMessage(bool isOn);
    // "0 bytes", "512 bytes", "3 KB", "1.5 MB", "2.25 GB": decimal units, the
    // decimal point whatever the locale.
    static std::string byteCountText(std::int64_t bytes);
};

// The delete confirmation of the deep-recording row.
class DeleteConfirmation {
public:
    bool showing() const { return showing_; }
    void ask() { showing_ = true; }
    // Any choice, or dismissing, ends it; true when everything is to be deleted.
    bool choose(bool deleteRecordings);

private:
    bool showing_ = false;
};

}  // namespace dirida_zurudidor::settings
