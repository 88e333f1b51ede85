#pragma once

#include <QLabel>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"
#include "DiridaZurudidorDesign/PageStack.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::settings_views {

// The "Diagnostics" page's sharing: "Share diagnostics…" makes the report file,
// and the sheet under it says what it holds, shows the audit's refusal when no
// file could be made safely, and saves it through a file dialog (Save…) or into
// the downloads folder, which it then opens (Share…).
class DiagnosticsPageView : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    // Asks where to save, suggesting a file name; none when the user cancelled.
    using SaveChooser = std::function<std::optional<QString>(const QString& suggestedName)>;

    explicit DiagnosticsPageView(std::shared_ptr<CompanionModel> model, QWidget* parent = nullptr);

    void setSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }
    void setShareFolder(std::filesystem::path folder, settings::FolderOpener opener);

    // "Share diagnostics…" pressed.
    void share();
    const std::optional<settings::DiagnosticsShareSheet>& sheet() const { return sheet_; }
    // The last save's failure, as shown.
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }

private:
    void showSheet();
    void save();
    void shareFile();

    std::shared_ptr<CompanionModel> model_;
    SaveChooser chooser_;
    std::filesystem::path shareFolder_;
    settings::FolderOpener opener_;
    std::optional<settings::DiagnosticsShareSheet> sheet_;
    std::optional<std::string> saveFailure_;
    std::uint64_t exports_ = 0;
    QWidget* sheetBlock_ = nullptr;
};

}  // namespace dirida_zurudidor::settings_views
