#include "DiridaZurudidor/PanelViews/PairingQuestionRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::panel_views {

namespace core = dirida_zurudidor_core;
namespace design = dirida_zurudidor_design;

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

design::MacTitleRow::Options optionsFor(const core::PairingQuestion& question) {
    design::MacTitleRow::Options options;
    options.subtitle = q(question.text());
    // The code and the answers go under the texts: the code is what the user compares
    // with the iPad's screen, so it keeps the row's whole width.
    options.stacked = true;
    return options;
}

}  // namespace

PairingQuestionRow::PairingQuestionRow(const core::PairingQuestion& question,
                                       std::function<void(bool)> answer, QWidget* parent)
    : MacTitleRow(q(question.title()), optionsFor(question), nullptr, parent), question_(question) {
    auto* trailing = new QWidget;
    auto* column = new QVBoxLayout(trailing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    code_ = new design::MacCode(q(question.code), q(core::PairingQuestion::codeSpokenPrefix));
    code_->setObjectName("questionCode");
    // The capsule takes the row's whole width, as the code piece does wherever it is placed.
    column->addWidget(code_);
    answers_ = new QWidget;
    answers_->setObjectName("questionAnswers");
    auto* line = new QHBoxLayout(answers_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    notNow_ = new design::MacButton(
        q(core::PairingQuestion::notNowButton), design::MacButton::Kind::secondary, false, true,
        [answer] { answer(false); }, answers_);
    allow_ = new design::MacButton(
        q(core::PairingQuestion::allowButton), design::MacButton::Kind::primary, false, true,
        [answer] { answer(true); }, answers_);
    // Named by their titles; a host may name them by what they answer.
    notNow_->setObjectName(q(core::PairingQuestion::notNowButton));
    allow_->setObjectName(q(core::PairingQuestion::allowButton));
    line->addWidget(notNow_);
    line->addWidget(allow_);
    line->addStretch();
    column->addWidget(answers_);
    if (question.keeping) {
        // Allowed, here or in another window: the answers stay where they were, taken, and a
        // line under them says why nothing has changed yet.
        notNow_->setEnabled(false);
        allow_->setEnabled(false);
        auto* keeping = new design::MacFoot(q(core::PairingCopy::keepingCablePairing));
        keeping->setObjectName("questionKeeping");
        column->addWidget(keeping);
    }
    setAccessibleName(q(question.title()));
    addTrailing(trailing);
    // The pieces were made before they were in the row: they take its on-tile look.
    setEnvironment(environment());
}

}  // namespace dirida_zurudidor::panel_views
