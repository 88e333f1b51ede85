/*
 * Builds the shareable report from a collector and converts it to and from JSON. make copies the
 * collector's current readings into plain fields, cleaning the version texts and cutting the
 * creation time to the minute on the way. toJson nests the records' own documents and omits absent
 * optional parts; fromJson mirrors it through an ObjectReader, which keeps the first error until
 * finish. The member names in each toJson and fromJson pair must stay identical, or a written
 * report can no longer be read back.
 */
#include "MorvitDiagnostics/DiagnosticsReport.h"

#include <algorithm>
#include <charconv>

namespace morvit_diagnostics {

using diagnostics_json::Json;
using diagnostics_json::ObjectReader;

// The order is tied to the default initializers of Measures, where delay takes texts[0] and
// frameRates takes texts[6]; moving an entry would put a description under the wrong member.
// Adjacent literals join into one text, so only the comma ends an entry. A lost comma would merge
// two descriptions and leave the last one empty.
const std::array<std::string_view, 7> DiagnosticsReport::Measures::texts = {
    "pen extra arrival delay at the computer, ms, one point a second: Wi-Fi the median and worst of the last "
    "5 s "
    "against the quickest recent sample, USB that second's arrivals against the pen's steady rhythm; not "
    "one-way "
    "latency",
    "control ping round trip, ms; a round trip, not one-way latency",
    "computer receive-to-post, ms, one clock (the computer's): from the receiver's queue taking a pen sample "
    "to its post "
    "returning; excludes the USB and socket hand-off before the queue and the Wi-Fi smoothing hold",
    "Vesk XT process, percent of one CPU core",
    "Vesk XT physical footprint, MB",
    "reconnect, ms, on the receiver's clock: from the computer seeing the controlling iPad's link close to "
    "the first "
    "pen sample it accepts from the next session; includes the time the route stayed out, excludes how long "
    "the "
    "computer took to notice the loss",
    "Display mode frame rates, the latest second with a stream: captureFps frames this computer's capture "
    "delivered (a "
    "still screen delivers fewer), captureTarget the rate asked of it, displayHz the captured display's own "
    "refresh rate capped at 120, presentFps frames the iPad presented; t the second read",
};

namespace {

// The blanks trimmed from a version: tab and the Unicode space separators,
// never a line break.
constexpr std::array<std::string_view, 18> blanks = {
    "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Removes blanks from both ends in repeated passes until one pass removes nothing. One pass is not
// enough, since the blanks are tried in list order: for a space, a tab and then "1.2", the first
// pass tries the tab too early and removes only the space, and the second removes the tab. The
// result is a view into the caller's text and lives no longer than it does.
std::string_view trimmedBlanks(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (const std::string_view blank : blanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                trimmed = true;
            }
            // The whole byte sequence of a blank is matched and removed, so a multi-byte space is
            // never cut in half.
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return text;
}

std::string decimal(std::int64_t value) {
    // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run
    // out of room. No terminator is written; written.ptr marks the end.
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return std::string(digits.data(), written.ptr);
}

}  // namespace

Json DiagnosticsReport::Versions::toJson() const {
    // nlohmann::json turns a braced list into an object when every element is a pair that starts
    // with a string, as here. An element of another shape would turn the whole value into an
    // array.
    return Json{{"app", app}, {"build", build}, {"macOS", macOS}};
}

diagnostics_json::JsonResult<DiagnosticsReport::Versions> DiagnosticsReport::Versions::fromJson(const Json& json) {
    ObjectReader read(json);
    Versions v;
    v.app = read.required<std::string>("app");
    v.build = read.required<std::string>("build");
    v.macOS = read.required<std::string>("macOS");
    return read.finish(v);
}

Json DiagnosticsReport::Measures::toJson() const {
    return Json{{"delay", delay},   {"roundTrip", roundTrip}, {"receiveToPost", receiveToPost},
                {"cpu", cpu},       {"memory", memory},       {"reconnect", reconnect},
                {"frameRates", frameRates}};
}

// The texts read replace the defaults set by the constructor, so a document with other wording
// keeps its own words.
diagnostics_json::JsonResult<DiagnosticsReport::Measures> DiagnosticsReport::Measures::fromJson(const Json& json) {
    ObjectReader read(json);
    Measures m;
    m.delay = read.required<std::string>("delay");
    m.roundTrip = read.required<std::string>("roundTrip");
    m.receiveToPost = read.required<std::string>("receiveToPost");
    m.cpu = read.required<std::string>("cpu");
    m.memory = read.required<std::string>("memory");
    m.reconnect = read.required<std::string>("reconnect");
    m.frameRates = read.required<std::string>("frameRates");
    return read.finish(m);
}

Json DiagnosticsReport::Counters::toJson() const {
    return Json{{"posted", posted},
                {"postFailures", postFailures},
                {"releaseFailures", releaseFailures},
                {"malformed", malformed}};
}

diagnostics_json::JsonResult<DiagnosticsReport::Counters> DiagnosticsReport::Counters::fromJson(const Json& json) {
    ObjectReader read(json);
    Counters c;
    // Reading as 64-bit unsigned keeps the full counter range exact, without a detour through
    // double. A negative number fails with dataCorrupted.
    c.posted = read.required<std::uint64_t>("posted");
    c.postFailures = read.required<std::uint64_t>("postFailures");
    c.releaseFailures = read.required<std::uint64_t>("releaseFailures");
    c.malformed = read.required<std::uint64_t>("malformed");
    return read.finish(c);
}

Json DiagnosticsReport::Reconnects::toJson() const {
    return Json{{"count", count}, {"millis", diagnostics_json::encode(millis)}};
}

diagnostics_json::JsonResult<DiagnosticsReport::Reconnects> DiagnosticsReport::Reconnects::fromJson(
    const Json& json) {
    ObjectReader read(json);
    Reconnects r;
    r.count = read.required<std::int64_t>("count");
    // Each duration has to fit 32 bits; one that does not is reported under "millis". An empty
    // list is valid, a missing one is not.
    r.millis = read.required<std::vector<std::uint32_t>>("millis");
    return read.finish(r);
}

Json DiagnosticsReport::FrameRates::toJson() const {
    return Json{{"t", t}, {"rates", rates.toJson()}};
}

diagnostics_json::JsonResult<DiagnosticsReport::FrameRates> DiagnosticsReport::FrameRates::fromJson(
    const Json& json) {
    ObjectReader read(json);
    FrameRates f;
    f.t = read.required<std::uint32_t>("t");
    // A problem inside the reading is reported with the name of the inner member, not "rates".
    f.rates = read.required<FrameRateReading>("rates");
    return read.finish(f);
}

Json DiagnosticsReport::Session::toJson() const {
    Json json = Json::object();
    json["seconds"] = seconds;
    json["recording"] = recording;
    json["stoppedAtCap"] = stoppedAtCap;
    // Left out when no statistics exist, which is how a session without recorded samples appears.
    // fromJson accepts that absence through optional.
    diagnostics_json::put(json, "receiveToPost", receiveToPost);
    json["minutes"] = diagnostics_json::encode(minutes);
    return json;
}

diagnostics_json::JsonResult<DiagnosticsReport::Session> DiagnosticsReport::Session::fromJson(const Json& json) {
    ObjectReader read(json);
    Session s;
    s.seconds = read.required<std::int64_t>("seconds");
    s.recording = read.required<bool>("recording");
    s.stoppedAtCap = read.required<bool>("stoppedAtCap");
    s.receiveToPost = read.optional<LatencyStats>("receiveToPost");
    // Required even when no minute was summarized: toJson then writes an empty array, so the
    // member is still present.
    s.minutes = read.required<std::vector<MinuteSummary>>("minutes");
    return read.finish(s);
}

// Takes a snapshot of the collector. The format name, format version and measure texts are not set
// here and keep their defaults from the header.
DiagnosticsReport DiagnosticsReport::make(const DiagnosticsCollector& collector, const std::optional<std::string>& app,
                                          const std::optional<std::string>& build,
                                          const std::optional<std::string>& macOS, WallTime created) {
    DiagnosticsReport report;
    report.created = stamp(created);
    report.versions = {normalizedVersion(app), normalizedVersion(build), normalizedVersion(macOS)};
    const DelayHistory& history = collector.history();
    // An empty history has no last second and is reported as 0.
    report.seconds = history.lastSecond().value_or(0);
    report.history = history.points();
    report.routeMarks = history.marks();
    report.events = collector.events();
    const OutputCounters& counters = collector.counters();
    // These braces fill the fields by position, here and for reconnects, session and frameRates
    // below. Reordering fields of the same type in the header would swap their values without a
    // compile error.
    report.counters = {counters.posted, counters.postFailures, counters.releaseFailures, counters.malformed};
    report.lastError = collector.lastError();
    report.reconnects = {collector.reconnects(), collector.reconnectMillis()};
    if (const auto& recorder = collector.session()) {
        // recording is the inverse of the recorder's stopped state. LatencyStats::make returns
        // nothing for an empty histogram, so receiveToPost is then absent rather than a row of
        // zeros.
        report.session = Session{static_cast<std::int64_t>(recorder->elapsedSeconds()), !recorder->stopped(),
                                 recorder->hitCap(), LatencyStats::make(recorder->receiveToPost()),
                                 recorder->minuteSummaries()};
    }
    if (const auto& rates = collector.frameRates()) {
        report.frameRates = FrameRates{collector.frameRatesAt().value_or(0), *rates};
    }
    return report;
}

// The assignment order does not affect the output, because the document type sorts its members.
Json DiagnosticsReport::toJson() const {
    Json json = Json::object();
    json["format"] = format;
    json["formatVersion"] = formatVersion;
    json["created"] = created;
    json["versions"] = versions.toJson();
    json["measures"] = measures.toJson();
    json["seconds"] = seconds;
    json["history"] = diagnostics_json::encode(history);
    json["routeMarks"] = diagnostics_json::encode(routeMarks);
    json["events"] = diagnostics_json::encode(events);
    json["counters"] = counters.toJson();
    diagnostics_json::put(json, "lastError", lastError);
    json["reconnects"] = reconnects.toJson();
    diagnostics_json::put(json, "session", session);
    diagnostics_json::put(json, "frameRates", frameRates);
    return json;
}

// The read order decides which error is reported: an empty object fails with keyNotFound for
// "format", although other members are missing too. Members with unknown names are ignored, since
// only the names asked for are looked up.
diagnostics_json::JsonResult<DiagnosticsReport> DiagnosticsReport::fromJson(const Json& json) {
    ObjectReader read(json);
    DiagnosticsReport r;
    r.format = read.required<std::string>("format");
    r.formatVersion = read.required<std::int64_t>("formatVersion");
    r.created = read.required<std::string>("created");
    r.versions = read.required<Versions>("versions");
    r.measures = read.required<Measures>("measures");
    r.seconds = read.required<std::uint32_t>("seconds");
    r.history = read.required<std::vector<DelayPoint>>("history");
    r.routeMarks = read.required<std::vector<RouteMark>>("routeMarks");
    r.events = read.required<std::vector<DiagEvent>>("events");
    r.counters = read.required<Counters>("counters");
    // For the optional parts, both a missing member and null are accepted. A value that is present
    // but invalid still fails the whole report.
    r.lastError = read.optional<DiagErrorCode>("lastError");
    r.reconnects = read.required<Reconnects>("reconnects");
    r.session = read.optional<Session>("session");
    r.frameRates = read.optional<FrameRates>("frameRates");
    return read.finish(r);
}

// Pads to at least two digits and never cuts: 7 gives "07", 0 gives "00" and 123 stays "123". The
// value is expected to be non-negative.
std::string DiagnosticsReport::twoDigits(std::optional<std::int64_t> value) {
    const std::int64_t v = value.value_or(0);
    return v > 9 ? decimal(v) : "0" + decimal(v);
}

std::string DiagnosticsReport::stamp(WallTime date) {
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, which keeps the time of day non-negative.
    // One second before the epoch falls on 1969-12-31 with 86399 seconds left over, giving
    // "1969-12-31T23:59Z". A plain cast would round towards zero and pick the next day.
    const auto day = floor<days>(date);
    const year_month_day ymd(day);
    const hh_mm_ss time(floor<minutes>(date - day));
    // The year is written without padding, so years 1000 to 9999 give the 17-byte form that
    // isStamp expects.
    return decimal(static_cast<int>(ymd.year())) + "-" + twoDigits(static_cast<unsigned>(ymd.month())) + "-" +
           twoDigits(static_cast<unsigned>(ymd.day())) + "T" + twoDigits(time.hours().count()) + ":" +
           twoDigits(time.minutes().count()) + "Z";
}

std::string DiagnosticsReport::normalizedVersion(const std::optional<std::string>& text) {
    if (!text) {
        return "unknown";
    }
    const std::string_view trimmed = trimmedBlanks(*text);
    // Trimming comes first, so " 14.2 " becomes "14.2" and passes. A line break is not a blank
    // here: "14.2" followed by one fails the rule and gives "unknown".
    return isVersion(trimmed) ? std::string(trimmed) : "unknown";
}

bool DiagnosticsReport::isVersion(std::string_view text) {
    std::size_t pieces = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a dot, find returns npos and substr takes the rest of the text. The empty check
        // below rejects "", ".1" and "1..2".
        const std::string_view piece = text.substr(0, dot);
        if (piece.empty() || piece.size() > 6 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        if (++pieces > 3) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        // A trailing dot leaves an empty text here, which the next round rejects, so "1." is not a
        // version.
        text.remove_prefix(dot + 1);
    }
}

bool DiagnosticsReport::isStamp(std::string_view text) {
    // A 'd' stands for one digit, and the other characters must match exactly. Only the form is
    // checked, not whether month, day or time are in range.
    constexpr std::string_view shape = "dddd-dd-ddTdd:ddZ";
    // Equal lengths keep the index below within text.
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool fits = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

}  // namespace morvit_diagnostics
