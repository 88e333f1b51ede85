#pragma once

#include <functional>

#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::panel_views {

// The row that puts a pairing question to the user, the same in every window: the
// question, what to check, the code whole in one capsule (selectable and copyable), and
// "Not now" and "Allow" under it. The host gates the answers (they start enabled); while
// the question's answer is being kept they are disabled for good, with a line that says so.
class PairingQuestionRow : public dirida_zurudidor_design::MacTitleRow {
    Q_OBJECT
public:
    // answer(true) for "Allow", answer(false) for "Not now".
    PairingQuestionRow(const dirida_zurudidor_core::PairingQuestion& question,
                       std::function<void(bool allow)> answer, QWidget* parent = nullptr);

    const dirida_zurudidor_core::PairingQuestion& question() const { return question_; }
    dirida_zurudidor_design::MacCode* code() const { return code_; }
    // The line of the two answer buttons (what a gate keeps disabled).
    QWidget* answers() const { return answers_; }
    dirida_zurudidor_design::MacButton* allowButton() const { return allow_; }
    dirida_zurudidor_design::MacButton* notNowButton() const { return notNow_; }

private:
    dirida_zurudidor_core::PairingQuestion question_;
    dirida_zurudidor_design::MacCode* code_;
    QWidget* answers_;
    dirida_zurudidor_design::MacButton* allow_;
    dirida_zurudidor_design::MacButton* notNow_;
};

}  // namespace dirida_zurudidor::panel_views
