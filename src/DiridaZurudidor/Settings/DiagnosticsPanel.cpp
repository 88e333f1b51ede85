/*
 * Turns diagnostics state into the texts, tiles, buttons and signals of a settings page; drawing
 * them is left to the caller. Apart from the delete confirmation, which keeps one flag between
 * calls, the functions hold no state, so a value built earlier does not follow later changes. The
 * deep-recording detail text is pieced together from the size text and the gap warning, and the
 * row's signal tests the same two counters, so warning and signal agree.
 */
#include "DiridaZurudidor/Settings/DiagnosticsPanel.h"

#include <charconv>
#include <cmath>
#include <iterator>

#include "MorvitDeepRecording/DeepRecordingStore.h"

namespace dirida_zurudidor::settings {

std::array<DiagnosticsPanel::RangeOption, 2> DiagnosticsPanel::rangeOptions() {
    return {RangeOption{HistoryRange::oneMinute, morvit_diagnostics::title(HistoryRange::oneMinute)},
            RangeOption{HistoryRange::tenMinutes, morvit_diagnostics::title(HistoryRange::tenMinutes)}};
}

DiagnosticsTile DiagnosticsPanel::videoTile(const std::optional<std::string>& videoFormat) {
    return {"Video", videoFormat.value_or("Not sharing"), false, 80};
}

DiagnosticsTile DiagnosticsPanel::lastErrorTile(const DiagnosticsSummary& summary) {
    return {"Last error", summary.lastError, summary.lastError != "None", 80};
}

DiagnosticsTile DiagnosticsPanel::drawingInTile(const DiagnosticsSummary& summary) {
    return {"Drawing in", summary.targetApp, false, 80};
}

std::vector<DiagnosticsTile> DiagnosticsPanel::frameRateTiles(const DiagnosticsSummary& summary) {
    std::vector<DiagnosticsTile> tiles;
    for (const auto& rate : summary.frameRates) {
        tiles.push_back({rate.title, rate.value, false, 92});
    }
    return tiles;
}

bool RecordButton::recording(const std::optional<SessionRecorder>& session) {
    // A stopped recorder can still sit in the optional, so its presence alone is not enough; once
    // stopped, the button offers to record again.
    return session && !session->stopped();
}

std::string RecordButton::clockText(std::uint64_t seconds) {
    // Minutes do not roll over into hours: 3725 seconds give 62 and a rest of 5, which is padded
    // to 62:05.
    const std::uint64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

RecordButton RecordButton::make(const std::optional<SessionRecorder>& session) {
    if (recording(session)) {
        return {"Stop · " + clockText(session->elapsedSeconds()), "Stop recording", "Stop recording", true};
    }
    return {"Record session", "Record a summary of each minute, to share with Share diagnostics",
            "Record session", false};
}

std::string DeepRecordingRow::title(const Published& deep) {
    return deep.isOn ? "Deep recording is on" : "Deep recordings are on this computer";
}

// Needs at least one count above zero, which detailText checks first; otherwise the warning would
// name nothing. One line and three errors give "1 line not saved, 3 write errors" in the middle.
std::string DeepRecordingRow::gapWarning(std::uint64_t droppedLines, std::uint64_t writeErrors) {
    std::string pieces;
    if (droppedLines > 0) {
        pieces = std::to_string(droppedLines) + " line" + (droppedLines == 1 ? "" : "s") + " not saved";
    }
    if (writeErrors > 0) {
        if (!pieces.empty()) {
            pieces += ", ";
        }
        pieces += std::to_string(writeErrors) + " write error" + (writeErrors == 1 ? "" : "s");
    }
    return "Warning: " + pieces + "; the recording has gaps.";
}

std::string DeepRecordingRow::detailText(const Published& deep) {
    std::string text = byteCountText(deep.bytes) + " on this computer.";
    if (deep.droppedLines != 0 || deep.writeErrors != 0) {
        text += " " + gapWarning(deep.droppedLines, deep.writeErrors);
    }
    if (deep.problem) {
        text += " Last failure: " + *deep.problem + ".";
    }
    if (deep.isOn) {
        text += deep.shortcutWorks
                    ? " Ctrl+Alt+Super+M marks a moment."
                    : " Ctrl+Alt+Super+M is taken by another app; use Mark this moment in the menu.";
    }
    text += " It stays on this computer: Share diagnostics never includes it. Days older than " +
            std::to_string(morvit_deep_recording::DeepRecordingStore::retentionDays) + " days are deleted.";
    return text;
}

Signal DeepRecordingRow::signal(const Published& deep) {
    // Gaps outrank the on state: even a running recording shows failed once a single line was
    // dropped.
    if (deep.droppedLines != 0 || deep.writeErrors != 0) {
        return Signal::failed;
    }
    return deep.isOn ? Signal::on : Signal::paused;
}

std::vector<DeepRecordingRow::Button> DeepRecordingRow::buttons(const Published& deep) {
    std::vector<Button> buttons{Button::showFolder};
    if (deep.isOn) {
        buttons.push_back(Button::turnOff);
    }
    // A recording that is on but has no bytes yet gets Show folder and Turn off, with nothing to
    // delete.
    if (deep.bytes >= 1) {
        buttons.push_back(Button::deleteRecordings);
    }
    return buttons;
}

std::string_view DeepRecordingRow::buttonTitle(Button button) {
    switch (button) {
        case Button::showFolder:
            return showFolderTitle;
        case Button::turnOff:
            return turnOffTitle;
        case Button::deleteRecordings:
            return deleteTitle;
    }
    return showFolderTitle;
}

std::string_view DeepRecordingRow::confirmMessage(bool isOn) {
    return isOn ? "Recording goes on in a new file." : "This can’t be undone.";
}

std::string DeepRecordingRow::byteCountText(std::int64_t bytes) {
    if (bytes < 1000) {
        // A negative count is shown as 0 bytes.
        const std::int64_t shown = bytes < 0 ? 0 : bytes;
        return std::to_string(shown) + (shown == 1 ? " byte" : " bytes");
    }
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    const auto value = static_cast<double>(bytes);
    std::size_t at = 0;
    // Climbs to the largest unit that fits and stops at TB, so the index stays valid. 1,500,000
    // reaches 1e6 but not 1e9 and lands on MB.
    while (at + 1 < std::size(units) && value >= units[at + 1].size) {
        ++at;
    }
    // Rounding may carry into the next unit: 999,600 bytes are 1 MB, not 1000 KB.
    const double scale = std::pow(10.0, units[at].decimals);
    if (at + 1 < std::size(units) && std::round(value / units[at].size * scale) / scale >= 1000) {
        ++at;
    }
    const Unit* unit = &units[at];
    char text[32];
    const auto result =
        std::to_chars(text, text + sizeof text, value / unit->size, std::chars_format::fixed, unit->decimals);
    std::string number(text, result.ptr);
    // KB has no decimals and must skip this, or 500 KB would lose its zeros and read 5 KB. In MB,
    // 2,000,000 bytes go from 2.0 to 2. to 2.
    if (unit->decimals > 0) {
        while (number.back() == '0') {
            number.pop_back();
        }
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    return number + " " + unit->name;
}

bool DeleteConfirmation::choose(bool deleteRecordings) {
    // The flag is read before it is cleared, so a second answer to the same question returns false
    // and cannot start another deletion.
    const bool wasShowing = showing_;
    showing_ = false;
    return wasShowing && deleteRecordings;
}

}  // namespace dirida_zurudidor::settings
