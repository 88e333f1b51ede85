/*
 * Turns trust decisions and rejections into one line of text. Each visit picks the handler for the
 * alternative held, and a rejected decision nests the text of its own rejection, so the reason
 * stays visible in the outer text.
 */
#include "MorvitLink/TrustDecision.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_link {

// The visitor has no catch-all, so a new alternative in Value stops this from compiling until it
// gets its own text. Only identityChanged carries data to print.
std::string TrustRejection::describe() const {
    return std::visit(base::Overloaded{
                          [](const IdentityChanged& c) {
                              return base::CaseText("identityChanged")
                                  .printedField("expected", c.expected.shortText())
                                  .str();
                          },
                          [](const UnknownPeer&) { return std::string("unknownPeer"); },
                          [](const CodeMismatch&) { return std::string("codeMismatch"); },
                          [](const BookFull&) { return std::string("bookFull"); },
                          [](const StorageFailed&) { return std::string("storageFailed"); },
                      },
                      value_);
}

std::string TrustDecision::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Trusted& c) { return base::CaseText("trusted").printed(c.record.describe()).str(); },
            [](const Pairing& c) {
                return base::CaseText("pairing").printed(c.fingerprint.shortText()).str();
            },
            [](const Rejected& c) {
                // Relies on TrustRejection::describe for the inner text, so wording changed there
                // shows up here too.
                return base::CaseText("rejected").printed(c.rejection.describe()).str();
            },
        },
        value_);
}

}  // namespace morvit_link
