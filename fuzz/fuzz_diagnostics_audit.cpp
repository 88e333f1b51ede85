// links: MorvitDiagnostics
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "MorvitDiagnostics/SendQueueReport.h"

namespace {

using namespace morvit_diagnostics;

// A document that reads as a report and exports must pass its own audit and
// read back as the same report.
template <class Report, class Encode, class Audit>
void roundTrip(const diagnostics_json::Json& json, Encode encode, Audit audit) {
    const auto report = Report::fromJson(json);
    if (!report) {
        return;
    }
    const auto bytes = encode(*report);
    if (!bytes) {
        return;
    }
    if (!audit(*bytes).empty()) {
        __builtin_trap();
    }
    const auto again = Report::fromJson(diagnostics_json::Json::parse(*bytes));
    if (!again || !(*again == *report)) {
        __builtin_trap();
    }
}

}  // namespace

// Shared diagnostics files are audited before they leave; the audit reads
// whatever bytes it is given and answers with issue texts, never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)DiagnosticsSanitizer::audit(text);
    (void)SendQueueExport::audit(text);
    const auto parsed = DiagnosticsSanitizer::parse(text);
    if (!parsed) {
        return 0;
    }
    roundTrip<DiagnosticsReport>(
        *parsed, [](const DiagnosticsReport& r) { return DiagnosticsExport::encode(r); },
        [](std::string_view bytes) { return DiagnosticsSanitizer::audit(bytes); });
    roundTrip<SendQueueReport>(
        *parsed, [](const SendQueueReport& r) { return SendQueueExport::encode(r); },
        [](std::string_view bytes) { return SendQueueExport::audit(bytes); });
    return 0;
}
