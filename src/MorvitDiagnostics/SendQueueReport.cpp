/*
 * Copies the state of a send queue recorder into a plain report, turns that into JSON and back,
 * and checks the JSON against allow lists before it is shared. SendQueueReport::make takes the
 * snapshot, toJson nests the parts from the top down, and fromJson reads them back under the same
 * member names. The export half passes the JSON to the shared encoder together with two lists
 * built from this same code: names from a sample report, texts from the constants. A renamed
 * member or reworded measure therefore reaches the lists without a second edit, but a new optional
 * member also has to occur in the sample.
 */
#include "MorvitDiagnostics/SendQueueReport.h"

#include <chrono>

namespace morvit_diagnostics {

using diagnostics_json::Json;
using diagnostics_json::ObjectReader;

// The order is fixed by the member initialisers of Measures, which pick their text by index: 0 is
// sendQueueAge, 1 histogram, 2 superseded, 3 dropped, 4 cpu, 5 memory and 6 thermal. Moving an
// entry would pair a member with the wrong description and still compile. The histogram text
// spells out the bucket layout, 100 + 90 + 1 = 191 buckets, so it has to change together with the
// histogram.
const std::array<std::string_view, 7> SendQueueReport::Measures::texts = {
    "iPad input send queue age, ms, one clock (the iPad): from the link taking a pen state to send (before "
    "USB "
    "sealing and framing, or before the Wi-Fi lane scheduler) to Network.framework reporting it processed, "
    "as the "
    "completion reaches the main queue; includes waits in the pen slot, the in-flight backstop and "
    "Network.framework's send queue; excludes the network and the computer; not one-way latency",
    "send queue age counts per bucket: 100 buckets 0.1 ms wide from 0 to 10 ms, 90 buckets 1 ms wide to 100 "
    "ms, "
    "then one bucket for everything longer; a percentile is the upper edge of its bucket",
    "pen states replaced by a newer one before they were sent (newest wins); they have no send age",
    "pen states taken to send that never reached Network.framework (cable not verified, no datagram flow, "
    "connection replaced before its completion, stalled cable dropped); no send age",
    "ZazoVev for iPad process, percent of one CPU core",
    "ZazoVev for iPad physical footprint, MB",
    "the iPad's thermal state, worst in the minute",
};

Json SendQueueReport::Versions::toJson() const {
    return Json{{"app", app}, {"build", build}, {"iPadOS", iPadOS}};
}

// All the fromJson functions here follow one pattern: fill a default object through the reader,
// then let finish turn reader and object into the result. A member added to toJson needs its read
// before finish, under the same name.
diagnostics_json::JsonResult<SendQueueReport::Versions> SendQueueReport::Versions::fromJson(
    const Json& json) {
    ObjectReader read(json);
    Versions v;
    v.app = read.required<std::string>("app");
    v.build = read.required<std::string>("build");
    v.iPadOS = read.required<std::string>("iPadOS");
    return read.finish(v);
}

Json SendQueueReport::Measures::toJson() const {
    return Json{{"sendQueueAge", sendQueueAge},
                {"histogram", histogram},
                {"superseded", superseded},
                {"dropped", dropped},
                {"cpu", cpu},
                {"memory", memory},
                {"thermal", thermal}};
}

diagnostics_json::JsonResult<SendQueueReport::Measures> SendQueueReport::Measures::fromJson(
    const Json& json) {
    ObjectReader read(json);
    // Starts out holding this build's texts; each is then replaced by the one in the document, so
    // a document with other wording keeps its own.
    Measures m;
    m.sendQueueAge = read.required<std::string>("sendQueueAge");
    m.histogram = read.required<std::string>("histogram");
    m.superseded = read.required<std::string>("superseded");
    m.dropped = read.required<std::string>("dropped");
    m.cpu = read.required<std::string>("cpu");
    m.memory = read.required<std::string>("memory");
    m.thermal = read.required<std::string>("thermal");
    return read.finish(m);
}

SendQueueReport::Transport SendQueueReport::Transport::make(const SendQueueRecorder::Lane& lane) {
    const auto& counts = lane.age.counts();
    // Filled by position, and the last three values share one type, so swapping failed, superseded
    // and dropped would compile unnoticed. The counts are copied with their empty buckets, which
    // keeps a value's place in the list equal to its bucket number.
    return {LatencyStats::make(lane.age), std::vector<std::uint64_t>(counts.begin(), counts.end()),
            lane.failed, lane.superseded, lane.dropped};
}

Json SendQueueReport::Transport::toJson() const {
    Json json = Json::object();
    // The one optional member of a route, so it goes through put here and through optional in
    // fromJson; the others are plain assignments and required reads.
    diagnostics_json::put(json, "sendQueueAge", sendQueueAge);
    json["histogram"] = diagnostics_json::encode(histogram);
    json["failed"] = failed;
    json["superseded"] = superseded;
    json["dropped"] = dropped;
    return json;
}

diagnostics_json::JsonResult<SendQueueReport::Transport> SendQueueReport::Transport::fromJson(
    const Json& json) {
    ObjectReader read(json);
    Transport t;
    t.sendQueueAge = read.optional<LatencyStats>("sendQueueAge");
    t.histogram = read.required<std::vector<std::uint64_t>>("histogram");
    t.failed = read.required<std::uint64_t>("failed");
    t.superseded = read.required<std::uint64_t>("superseded");
    t.dropped = read.required<std::uint64_t>("dropped");
    return read.finish(t);
}

Json SendQueueReport::Transports::toJson() const {
    return Json{{"usb", usb.toJson()}, {"wifi", wifi.toJson()}};
}

diagnostics_json::JsonResult<SendQueueReport::Transports> SendQueueReport::Transports::fromJson(
    const Json& json) {
    ObjectReader read(json);
    Transports t;
    t.usb = read.required<Transport>("usb");
    t.wifi = read.required<Transport>("wifi");
    return read.finish(t);
}

Json SendQueueReport::Session::toJson() const {
    return Json{{"seconds", seconds},
                {"recording", recording},
                {"stoppedAtCap", stoppedAtCap},
                {"minutes", diagnostics_json::encode(minutes)}};
}

diagnostics_json::JsonResult<SendQueueReport::Session> SendQueueReport::Session::fromJson(const Json& json) {
    ObjectReader read(json);
    Session s;
    s.seconds = read.required<std::int64_t>("seconds");
    s.recording = read.required<bool>("recording");
    s.stoppedAtCap = read.required<bool>("stoppedAtCap");
    s.minutes = read.required<std::vector<SendQueueRecorder::Minute>>("minutes");
    return read.finish(s);
}

SendQueueReport SendQueueReport::make(const SendQueueRecorder& recorder,
                                      const std::optional<std::string>& app,
                                      const std::optional<std::string>& build,
                                      const std::optional<std::string>& iPadOS, WallTime created) {
    SendQueueReport report;
    // The time comes from the caller and not from a clock read here, so the same recorder state
    // and arguments can be turned into a report for any chosen moment.
    report.created = DiagnosticsReport::stamp(created);
    report.versions = {DiagnosticsReport::normalizedVersion(app), DiagnosticsReport::normalizedVersion(build),
                       DiagnosticsReport::normalizedVersion(iPadOS)};
    report.transports = {Transport::make(recorder.usb()), Transport::make(recorder.wifi())};
    report.refused = recorder.refused();
    // Also filled by position: recording is the inverse of stopped(), while stoppedAtCap tells
    // separately whether the time limit ended the recording. The two flags sit side by side and
    // are both bool, so their order matters.
    report.session = {static_cast<std::int64_t>(recorder.seconds()), !recorder.stopped(), recorder.hitCap(),
                      recorder.allMinutes()};
    return report;
}

Json SendQueueReport::toJson() const {
    return Json{{"format", format},
                {"formatVersion", formatVersion},
                {"created", created},
                {"versions", versions.toJson()},
                {"measures", measures.toJson()},
                {"transports", transports.toJson()},
                {"refused", refused},
                {"session", session.toJson()}};
}

// Format and formatVersion are taken as they stand in the document; they are not compared with
// formatName or the current version here.
diagnostics_json::JsonResult<SendQueueReport> SendQueueReport::fromJson(const Json& json) {
    ObjectReader read(json);
    SendQueueReport r;
    r.format = read.required<std::string>("format");
    r.formatVersion = read.required<std::int64_t>("formatVersion");
    r.created = read.required<std::string>("created");
    r.versions = read.required<Versions>("versions");
    r.measures = read.required<Measures>("measures");
    r.transports = read.required<Transports>("transports");
    r.refused = read.required<std::uint64_t>("refused");
    r.session = read.required<Session>("session");
    return read.finish(r);
}

namespace SendQueueExport {

namespace {

// Every optional member once: a send, a failed send, a superseded and a
// dropped state on each route, then two process readings with a CPU interval.
SendQueueReport sampleReport() {
    using Route = SendQueueRecorder::Route;
    const base::Instant origin;
    const auto at = [&](std::uint64_t nanos) { return origin + base::Duration::nanoseconds(nanos); };
    // Only names that occur in this report can be collected for the allow list. A new optional
    // member therefore needs an event below that gives it a value.
    SendQueueRecorder recorder(origin);
    for (const Route route : {Route::usb, Route::wifi}) {
        recorder.recordSend(route, at(0), at(1), false);
        recorder.recordSend(route, at(0), at(1), true);
        recorder.recordSuperseded(route, at(1));
        recorder.recordDropped(route, at(1));
    }
    recorder.noteProcess({base::Duration(), 1, ThermalLevel::fair}, at(1));
    // The first reading has zero in its duration and this one 1 ns, taken at 1 ns and 2 ns on the
    // clock. Both differences are 1 ns, so the interval between the readings is not empty.
    recorder.noteProcess({base::Duration::nanoseconds(1), 1, ThermalLevel::fair}, at(2));
    // The versions and the date are fillers, since only the member names of this report are used.
    return SendQueueReport::make(recorder, "1", "1", "1", WallTime());
}

}  // namespace

// The allow lists are never destroyed: a report may be audited on another
// thread while the process ends.
const TextSet& keyAllowlist() {
    // Built once, on the first call; the language makes other threads that arrive meanwhile wait
    // for the finished set.
    static const TextSet* const keys = new TextSet([] {
        TextSet collected;
        try {
            // The sample goes through text and back, so the names are collected from a parsed
            // document and not from the object in memory.
            if (const auto parsed = DiagnosticsSanitizer::parse(sampleReport().toJson().dump())) {
                DiagnosticsSanitizer::collectKeys(*parsed, collected);
            }
        } catch (const Json::exception&) {
            // A partly filled list is thrown away. The empty set then stays for the rest of the
            // process, because the static is not built again.
            collected.clear();
        }
        return collected;
    }());
    return *keys;
}

const TextSet& valueAllowlist() {
    static const TextSet* const values = new TextSet([] {
        TextSet texts;
        texts.emplace(SendQueueReport::formatName);
        // Runs over the enum's own case list, so a new thermal level is allowed as soon as it is
        // listed there.
        for (const auto level : base::allCases<ThermalLevel>) {
            texts.emplace(rawValue(level));
        }
        texts.emplace("unknown");
        for (const auto text : SendQueueReport::Measures::texts) {
            texts.emplace(text);
        }
        return texts;
    }());
    return *values;
}

// Uses the same two lists as audit, so a document is judged alike when it is written and when it
// is checked later. The caller gets either the text or the error.
std::expected<std::string, DiagnosticsExport::Error> encode(const SendQueueReport& report) {
    return DiagnosticsExport::encodeAudited(report.toJson(), keyAllowlist(), valueAllowlist());
}

std::vector<std::string> audit(std::string_view data) {
    return DiagnosticsSanitizer::auditWith(data, keyAllowlist(), valueAllowlist());
}

std::string fileName(WallTime date) {
    using namespace std::chrono;
    // Rounds down to midnight, also for times before 1970, so the rest of the day is never
    // negative. One second before the epoch gives 1969-12-31 and 235959, not a negative time on
    // 1970-01-01.
    const auto day = floor<days>(date);
    const year_month_day ymd(day);
    const hh_mm_ss time(floor<seconds>(date - day));
    const auto two = [](std::int64_t value) { return DiagnosticsReport::twoDigits(value); };
    // Month, day and time parts go through twoDigits, so March is 03 and names sort by time for
    // four-digit years. Fractions of a second were dropped above, so two documents from the same
    // second get the same name.
    return "ZazoVev-ipad-send-" + std::to_string(static_cast<int>(ymd.year())) + "-" +
           two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day())) + "-" +
           two(time.hours().count()) + two(time.minutes().count()) + two(time.seconds().count()) + ".json";
}

}  // namespace SendQueueExport

}  // namespace morvit_diagnostics
