/*
 * Turns a diagnostics report into the JSON text of a shared file, and refuses it unless every
 * member name and text is on an allow-list. The document is checked for finite numbers, written
 * out, measured, then parsed again, so the audit judges the actual bytes to be shared. The allowed
 * names come from a sample report sent through the same toJson, and the allowed texts mostly from
 * the enum cases. A member added to the format must therefore also appear in the sample, or real
 * reports that carry it are refused.
 */
#include "MorvitDiagnostics/DiagnosticsExport.h"

#include <charconv>
#include <cmath>

#include "Base/CaseText.h"

namespace morvit_diagnostics {

using diagnostics_json::Json;

namespace {

// The collector and report of the format's sample, holding every optional
// member once: USB then Wi-Fi then no link, with reconnects, errors, process
// readings, frame rates and a recorded session.
DiagnosticsReport sampleReport() {
    using namespace base::literals;
    // Recording starts before the first tick so that the session holds entries. The figures are
    // arbitrary: only the member names they cause to be written are collected.
    DiagnosticsCollector collector;
    collector.startSession();
    // Histograms are running totals, so passing 1, 2 and 3 samples leaves one new sample between
    // neighbouring ticks.
    const auto histogram = [](int samples) {
        LatencyHistogram h;
        for (int i = 0; i < samples; ++i) {
            h.record(1_ms);
        }
        return h;
    };
    const DelaySummary delay(1_ns, 2_ns, 1);
    const OutputCounters zero;
    const auto rates = FrameRateReading::cleaned(1.0, 1, 1, 1.0);
    const auto at = [](std::uint64_t seconds) { return base::Instant() + base::Duration::seconds(seconds); };
    collector.ingest(DiagnosticsTick::make(at(1), DiagRoute::usb, delay, 1, 1, zero, DiagErrorCode::other,
                                           histogram(1), 0, {}, ProcessSample{0_ns, 1, ThermalLevel::fair},
                                           rates));
    // This tick brings out the members that need a predecessor: the route changes, the reconnect
    // total goes from 0 to 1 with one duration, and 1000 ns of CPU over 1 s gives 0.0001 percent.
    collector.ingest(DiagnosticsTick::make(at(2), DiagRoute::wifi, delay, 1, 1, zero, DiagErrorCode::other,
                                           histogram(2), 1, {1},
                                           ProcessSample{1000_ns, 1, ThermalLevel::fair}, rates));
    // Losing the route here adds the disconnected event.
    collector.ingest(DiagnosticsTick::make(at(3), std::nullopt, std::nullopt, 0, std::nullopt, zero,
                                           DiagErrorCode::other, histogram(3), 1, {1}, std::nullopt,
                                           std::nullopt));
    return DiagnosticsReport::make(collector, "1", "1", "1", WallTime());
}

// Versions and the creation stamp differ from report to report, so they are judged by form and
// place. Any other text must match a fixed value exactly.
bool isAllowedText(const std::string& text, std::string_view path, const TextSet& values) {
    if (path.starts_with("$.versions.")) {
        return text == "unknown" || DiagnosticsReport::isVersion(text);
    }
    if (path == "$.created") {
        return DiagnosticsReport::isStamp(text);
    }
    return values.contains(std::string_view(text));
}

// The first number in a document that JSON cannot carry, if any.
bool holdsOnlyFiniteNumbers(const Json& value) {
    // True when no float in the tree is NaN or infinite. The JSON library writes such numbers as
    // null without an error, so they have to be found before the dump. Integers, texts, booleans
    // and null pass.
    switch (value.type()) {
        case Json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case Json::value_t::object:
        case Json::value_t::array:
            for (const Json& element : value) {
                if (!holdsOnlyFiniteNumbers(element)) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

namespace DiagnosticsSanitizer {

// The allow lists are never destroyed: a report may be audited on another
// thread while the process ends.
const TextSet& allowedKeys() {
    static const TextSet* const keys = new TextSet([] {
        TextSet collected;
        // Written and read back as a shared file would be; a sample that
        // cannot be made leaves the set empty, so nothing passes.
        try {
            const auto parsed = parse(sampleReport().toJson().dump());
            if (parsed) {
                collectKeys(*parsed, collected);
            }
        } catch (const Json::exception&) {
            collected.clear();
        }
        return collected;
    }());
    return *keys;
}

const TextSet& allowedValues() {
    static const TextSet* const values = new TextSet([] {
        TextSet texts;
        texts.emplace(DiagnosticsReport::formatName);
        // Going through the enum cases keeps this list in step with the enums: a new case is
        // accepted once it is in its EnumCases list.
        for (const auto route : base::allCases<DiagRoute>) {
            texts.emplace(rawValue(route));
        }
        for (const auto code : base::allCases<DiagErrorCode>) {
            texts.emplace(rawValue(code));
        }
        for (const auto level : base::allCases<ThermalLevel>) {
            texts.emplace(rawValue(level));
        }
        for (const auto kind : base::allCases<DiagEvent::Kind>) {
            texts.emplace(rawValue(kind));
        }
        texts.emplace("unknown");
        for (const auto text : DiagnosticsReport::Measures::texts) {
            texts.emplace(text);
        }
        return texts;
    }());
    return *values;
}

std::optional<Json> parse(std::string_view bytes) {
    bool tooDeep = false;
    // Returning false only drops the nested value and parsing goes on, so the flag is needed to
    // refuse the whole document instead of accepting one with parts missing. Depths 0 to 511 pass.
    const Json::parser_callback_t depthCheck = [&](int depth, Json::parse_event_t, Json&) {
        // The top level is depth 0.
        if (depth >= maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    // The last argument turns exceptions off, so malformed input comes back as a discarded value.
    // A bare number or text is valid JSON but is refused as well.
    Json parsed = Json::parse(bytes.begin(), bytes.end(), depthCheck, false);
    if (tooDeep || parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
        return std::nullopt;
    }
    return parsed;
}

std::vector<std::string> audit(std::string_view data) {
    return auditWith(data, allowedKeys(), allowedValues());
}

std::vector<std::string> auditWith(std::string_view data, const TextSet& keys, const TextSet& values) {
    const auto parsed = parse(data);
    if (!parsed) {
        return {"not JSON"};
    }
    std::vector<std::string> issues;
    std::string path = "$";
    audit(*parsed, path, keys, values, issues);
    return issues;
}

void audit(const Json& value, std::string& path, const TextSet& keys, const TextSet& values,
           std::vector<std::string>& issues) {
    if (issues.size() >= maxIssues) {
        return;
    }
    // One path string serves the whole walk. Each child appends its own segment, such as .a or
    // [0], and the resize to this length removes it before the next sibling.
    const std::size_t base = path.size();
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            path += '.';
            if (keys.contains(std::string_view(name))) {
                path += name;
            } else {
                // The refused name itself never enters an issue.
                issues.push_back(path.substr(0, base) + ": key");
                path += '?';
            }
            // The value under a refused name is still examined, with ? in its path, so a bad text
            // there adds an issue of its own.
            audit(member, path, keys, values, issues);
            path.resize(base);
        }
    } else if (value.is_array()) {
        std::size_t index = 0;
        for (const Json& element : value) {
            // 24 characters are enough for the 20 digits of the largest 64-bit index. to_chars
            // adds no terminator, so the append relies on the end pointer it returns.
            std::array<char, 24> digits{};
            const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), index++);
            path += '[';
            path.append(digits.data(), written.ptr);
            path += ']';
            audit(element, path, keys, values, issues);
            path.resize(base);
        }
    } else if (value.is_string()) {
        if (!isAllowedText(value.get_ref<const std::string&>(), path, values)) {
            issues.push_back(path + ": text");
        }
    }
}

// Names go into one flat set without their position, so a name used anywhere in the sample is
// accepted at any depth.
void collectKeys(const Json& value, TextSet& keys) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            keys.insert(name);
            collectKeys(member, keys);
        }
    } else if (value.is_array()) {
        for (const Json& element : value) {
            collectKeys(element, keys);
        }
    }
}

}  // namespace DiagnosticsSanitizer

namespace DiagnosticsExport {

std::string Failure::describe() const {
    if (const auto* unsafe = as<Unsafe>()) {
        std::string list;
        for (const std::string& issue : unsafe->issues) {
            list += (list.empty() ? "" : ", ") + base::CaseText::quoted(issue);
        }
        return base::CaseText("unsafe").printed("[" + list + "]").str();
    }
    // With two alternatives in the variant, anything not Unsafe is TooLarge. A third would make
    // this std::get throw.
    return base::CaseText("tooLarge").value(std::get<TooLarge>(value_).bytes).str();
}

// The order matters: the size is tested before the audit, so an oversized document is never parsed
// back. A failed write gives an EncoderError, while a refusal for size or content gives a Failure.
std::expected<std::string, Error> encodeAudited(const Json& document, const TextSet& keys,
                                                const TextSet& values) {
    if (!holdsOnlyFiniteNumbers(document)) {
        return std::unexpected(EncoderError{"a number is not finite"});
    }
    std::string bytes;
    // The writer throws on text that is not valid UTF-8; the catch turns that into an error value.
    try {
        bytes = document.dump(2);
    } catch (const Json::exception& error) {
        return std::unexpected(EncoderError{error.what()});
    }
    // The indentation counts towards the cap. Exactly 2,000,000 bytes still passes.
    if (bytes.size() > maxBytes) {
        return std::unexpected(Failure::tooLarge(static_cast<std::int64_t>(bytes.size())));
    }
    auto issues = DiagnosticsSanitizer::auditWith(bytes, keys, values);
    if (!issues.empty()) {
        return std::unexpected(Failure::unsafe(std::move(issues)));
    }
    return bytes;
}

std::expected<std::string, Error> encode(const DiagnosticsReport& report) {
    return encodeAudited(report.toJson(), DiagnosticsSanitizer::allowedKeys(),
                         DiagnosticsSanitizer::allowedValues());
}

// The T becomes a hyphen and colons and the Z are dropped, so 2026-03-05T07:04Z turns into
// 2026-03-05-0704.
std::string fileName(WallTime created) {
    std::string stamp;
    for (const char c : DiagnosticsReport::stamp(created)) {
        if (c == 'T') {
            stamp += '-';
        } else if (c != ':' && c != 'Z') {
            stamp += c;
        }
    }
    return "VediRU-diagnostics-" + stamp + ".json";
}

}  // namespace DiagnosticsExport

}  // namespace morvit_diagnostics
