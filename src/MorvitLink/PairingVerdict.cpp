/*
 * Turns the two outcome types into what is sent and what is logged. Each describe() visits the
 * variant with one lambda per case, so a case added to Value without a lambda here does not
 * compile.
 */
#include "MorvitLink/PairingVerdict.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_link {

PairResult PairingVerdict::result() const {
    // An acceptance is reduced to its confirmation; the trust record stays behind in the verdict.
    // A refusal already holds its whole PairResult and is returned as it is.
    if (const auto* accepted = as<Accepted>()) {
        return PairResult::accepted(accepted->confirmation);
    }
    return std::get<Refused>(value_).result;
}

std::string PairingVerdict::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Accepted& c) {
                // The confirmation is replaced by a fixed word, so the text does not reveal it.
                return base::CaseText("accepted")
                    .printedField("confirmation", "<redacted>")
                    .printedField("record", c.record.describe())
                    .str();
            },
            [](const Refused& c) { return base::CaseText("refused").printed(c.result.describe()).str(); },
        },
        value_);
}

std::string PairingCompletion::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Paired& c) { return base::CaseText("paired").printed(c.record.describe()).str(); },
            [](const BadConfirmation&) { return std::string("badConfirmation"); },
            [](const NoTicket&) { return std::string("noTicket"); },
            [](const BookFull&) { return std::string("bookFull"); },
            [](const StorageFailed&) { return std::string("storageFailed"); },
        },
        value_);
}

}  // namespace morvit_link
