/*
 * Turns each kind of recording line into one JSON text. Each line starts from the same stamped
 * object with type, ts and mono, gets its own fields added, and goes through orError, which puts a
 * fixed error line in place of one that cannot be encoded. Small helpers build the nested objects
 * for pen, display and machine figures. The start line also carries the legend and the spike rule
 * in words, so a recording explains its own fields.
 */
#include "MorvitDeepRecording/DeepLines.h"

#include "MorvitDeepRecording/JsonLine.h"

namespace morvit_deep_recording {
namespace {

constexpr std::string_view formatName = "vediru-deep-recording";

// One value that cannot be encoded costs the whole line, not just its field, so a reader gets
// valid JSON or the fixed error text, never a partial line.
std::string orError(const JsonObject& object) {
    auto text = object.encode();
    return text ? std::move(*text) : std::string(encodeErrorLine);
}

JsonObject stamped(std::string_view type, const std::string& ts, std::uint64_t mono) {
    JsonObject object;
    // The division drops the remainder, turning nanoseconds into whole milliseconds: 1'999'999
    // gives 1 and 2'000'000 gives 2.
    object.add("type", type).add("ts", ts).add("mono", mono / 1'000'000);
    return object;
}

JsonObject hopStats(const HopStats& stats) {
    JsonObject object;
    object.addDouble("max", stats.max).addDouble("p50", stats.p50).addDouble("p95", stats.p95);
    return object;
}

// With no stats the key is left out, so a reader can tell nothing measured from measured zeros.
void addHops(JsonObject& object, std::string_view key, const std::optional<HopStats>& stats) {
    if (stats) {
        object.add(key, hopStats(*stats));
    }
}

JsonObject penGroup(const PenGroup& group) {
    JsonObject object;
    object.addIf("gapMax", group.gapMax);
    addHops(object, "hold", group.hold);
    addHops(object, "late", group.late);
    addHops(object, "mac", group.mac);
    // The count is written without a condition, so a group is readable even when the figures
    // around it are absent.
    object.add("n", group.n);
    addHops(object, "post", group.post);
    object.addIf("stallMax", group.stallMax);
    object.addIf("stalls", group.stalls);
    addHops(object, "total", group.total);
    return object;
}

JsonObject verdict(const SpikeDetector::Verdict& v) {
    JsonObject object;
    object.addIf("p95", v.p95).add("reason", v.reason).addIf("stallMs", v.stallMs);
    object.addIf("threshold", v.threshold).addIf("typical", v.typical);
    return object;
}

JsonObject power(const PowerState& p) {
    JsonObject object;
    object.addIf("battery", p.battery).addIf("charging", p.charging);
    object.add("lowPower", p.lowPower).add("source", p.source);
    return object;
}

JsonObject wifi(const WifiState& w) {
    JsonObject object;
    object.addIf("band", w.band).addIf("channel", w.channel).addIf("noise", w.noise);
    object.add("on", w.on).addIf("rssi", w.rssi).addIf("txMbps", w.txMbps).addIf("widthMHz", w.widthMHz);
    return object;
}

JsonObject mac(const MacState& m) {
    JsonObject object;
    object.addIf("appMB", m.appMB).addIf("compressedMB", m.compressedMB).addIf("cpu", m.cpu);
    object.addIf("cpuApp", m.cpuApp).addIf("mem", m.mem);
    if (m.power) {
        object.add("power", power(*m.power));
    }
    object.addIf("swapMB", m.swapMB).addIf("thermal", m.thermal);
    if (m.wifi) {
        object.add("wifi", wifi(*m.wifi));
    }
    return object;
}

JsonObject displayInfo(const DisplayInfo& d) {
    JsonObject object;
    object.add("builtin", d.builtin).add("height", d.height).addIf("hz", d.hz);
    object.add("main", d.main).add("width", d.width);
    return object;
}

JsonObject displaySecond(const DisplaySecond& d) {
    // The fields go through addIf or addHops, so the figures a second lacks leave no key behind,
    // and a second with none of them gives an empty object.
    JsonObject object;
    object.addIf("bitrateKbps", d.bitrateKbps)
        .addIf("captured", d.captured)
        .addIf("captureRate", d.captureRate);
    addHops(object, "captureToEncoded", d.captureToEncoded);
    addHops(object, "captureToGlass", d.captureToGlass);
    addHops(object, "decode", d.decode);
    object.addIf("displayHz", d.displayHz).addIf("encoded", d.encoded).addIf("encodeErrors", d.encodeErrors);
    object.addIf("encoderDropped", d.encoderDropped).addIf("ipadAwaitingKeyframe", d.ipadAwaitingKeyframe);
    object.addIf("ipadDecodeErrors", d.ipadDecodeErrors).addIf("ipadIncomplete", d.ipadIncomplete);
    object.addIf("ipadSkippedByPresenter", d.ipadSkippedByPresenter);
    addHops(object, "present", d.present);
    object.addIf("presentFps", d.presentFps);
    addHops(object, "sendQueue", d.sendQueue);
    object.addIf("sentKbps", d.sentKbps).addIf("skippedBusy", d.skippedBusy);
    object.addIf("skippedSendBusy", d.skippedSendBusy).addIf("skippedUnchanged", d.skippedUnchanged);
    addHops(object, "transport", d.transport);
    return object;
}

// Joins the values into JSON array text, with a comma before each one but the first; no values
// give []. encodeOne returns an optional, and an empty one ends the loop with nullopt: the array
// is not silently shortened, and the line it belongs to becomes the error line.
template <typename T, typename F>
std::optional<std::string> array(const std::vector<T>& values, F encodeOne) {
    std::string out = "[";
    bool first = true;
    for (const T& value : values) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        auto encoded = encodeOne(value);
        if (!encoded) {
            return std::nullopt;
        }
        out += *encoded;
    }
    out.push_back(']');
    return out;
}

}  // namespace

// Never destroyed: the recording's queue may write a start line while the process ends.
const std::map<std::string, std::string>& deepLegend() {
    // The static pointer has no destructor to run at exit, and the first call fills it once even
    // when several threads arrive together. Keys such as hold, late and mac are names the encoders
    // write, and one text may cover several fields, as cpu does for cpuApp. A renamed field or a
    // new column order in the raw rows needs its text here changed too.
    static const std::map<std::string, std::string>* const legend = new std::map<std::string, std::string>{
        {"cpu", "busy share of all cores, percent; cpuApp: Vesk XT, percent of one core"},
        {"draw", "contact and lift samples (Pencil on the glass)"},
        {"freezes", "main-thread stalls over 100 ms this second; freezeMaxMs the longest"},
        {"gapMax", "ms; longest arrival spacing (up to 1 s) before a sample"},
        {"hold",
         "ms; Wi-Fi only: computer receive to post start. With the smoothing playout on, its hold; with it "
         "off, "
         "only the receiver queue's own wait before posting"},
        {"hover", "hover and leaving-proximity samples (cursor moves)"},
        {"late",
         "ms; extra arrival delay over the best recent: Wi-Fi iPad send to computer receive against the "
         "quickest "
         "recent sample (clock offset cancels; not one-way latency), USB arrival spacing beyond the second's "
         "mean in-stroke spacing"},
        {"mac", "ms; computer receive to post returned, one clock"},
        {"post",
         "ms; post start to the input post returning (USB: includes unsealing the cable frame)"},
        {"raw",
         "rows: [t_us from the trigger, transport 0 USB 1 Wi-Fi, kind 0 hover 1 contact 2 lift 3 exit, "
         "late_us "
         "(Wi-Fi), hold_us, post_us, sent_us (Wi-Fi, iPad clock from the window's first Wi-Fi sample)]"},
        {"rawDropped", "pen samples the receiver's timing ring overwrote before this second read them"},
        {"rawSkipped",
         "pen samples dropped since the last sec line because a reading's monotonic time did not advance"},
        {"rtt", "control ping round trip, ms; a round trip, not latency"},
        {"stalls",
         "Wi-Fi: consecutive samples whose arrival spread more than 15 ms beyond their send spacing; "
         "stallMax ms"},
        {"total", "ms; late + mac per sample"},
        {"touch", "the Pencil's touch time never reaches the computer; USB carries no send time"},
        {"writeDropped",
         "lines the recording could not write since it started (cap reached, write failed, file not "
         "open)"},
        {"writeErrors", "failed opens, writes and deletes of the recording's files since it started"},
    };
    return *legend;
}

std::string deepSpikeRule() {
    // Pads a whole number with .0 but does not round: 3 becomes 3.0 and 2.25 stays 2.25. A value
    // jsonNumber cannot give becomes 0.0.
    const auto oneDecimal = [](double value) {
        auto text = jsonNumber(value).value_or("0");
        return text.find('.') == std::string::npos ? text + ".0" : text;
    };
    // Only the numbers follow the detector's constants; the wording of the rule itself is fixed
    // here, so a change to the detector's logic must be made in this text too.
    return "a second's p95 total over at least " + std::to_string(SpikeDetector::minSamples) +
           " samples above max(" + oneDecimal(SpikeDetector::factor) + " x typical, typical + " +
           oneDecimal(SpikeDetector::addMs) + " ms), typical the median of the last " +
           std::to_string(SpikeDetector::historyLimit) + " such seconds on that route kind once there are " +
           std::to_string(SpikeDetector::minHistory) + " (" + oneDecimal(SpikeDetector::defaultThresholdMs) +
           " ms before); or a Wi-Fi stall of " + oneDecimal(SpikeDetector::stallSpikeMs) + " ms or more";
}

std::string encodeLine(const StartLine& line) {
    JsonObject legend;
    for (const auto& [key, text] : deepLegend()) {
        legend.add(key, text);
    }
    JsonObject session;
    session.add("app", line.session.app).add("build", line.session.build);
    session.add("macOS", line.session.macOS).add("model", line.session.model);
    JsonObject object = stamped("start", line.ts, line.mono);
    object.add("format", formatName).add("legend", legend).add("reason", line.reason);
    object.add("session", session).add("spikeRule", deepSpikeRule()).add("timeZone", line.timeZone);
    object.add("version", 1);
    return orError(object);
}

std::string encodeLine(const StopLine& line) {
    JsonObject object = stamped("stop", line.ts, line.mono);
    object.add("reason", line.reason);
    return orError(object);
}

std::string encodeLine(const EventLine& line) {
    const DeepEvent& e = line.event;
    JsonObject object = stamped("event", line.ts, line.mono);
    object.add("kind", rawValue(e.kind));
    object.addIf("route", e.route).addIf("ms", e.ms).addIf("code", e.code).addIf("text", e.text);
    object.addIf("id", e.id).addIf("name", e.name).addIf("value", e.value);
    // An empty list and a missing one differ: the first writes [] and the second leaves out
    // displays. A display that cannot be encoded makes the array nullopt and so fails the whole
    // event line.
    if (e.displays) {
        object.addRaw("displays",
                      array(*e.displays, [](const DisplayInfo& d) { return displayInfo(d).encode(); }));
    }
    if (e.power) {
        object.add("power", power(*e.power));
    }
    return orError(object);
}

std::string encodeLine(const MarkLine& line) {
    JsonObject object = stamped("mark", line.ts, line.mono);
    object.add("id", line.id).add("source", line.source);
    return orError(object);
}

std::string encodeLine(const RawLine& line) {
    JsonObject object = stamped("raw", line.ts, line.mono);
    // The window's ends are fixed numbers, 5 s before and after the trigger, and are not taken
    // from the rows, which may cover less.
    object.add("fromMs", -5000).add("toMs", 5000);
    // array expects an optional from its callback, hence the wrapping. An empty list of reasons is
    // still written, as [], while empty marks are left out.
    object.addRaw("reasons",
                  array(line.reasons, [](const std::string& r) { return std::optional(jsonString(r)); }));
    if (!line.marks.empty()) {
        object.addRaw("marks",
                      array(line.marks, [](std::int64_t m) { return std::optional(std::to_string(m)); }));
    }
    std::string rows = "[";
    for (std::size_t i = 0; i < line.rows.size(); ++i) {
        if (i != 0) {
            rows.push_back(',');
        }
        rows.push_back('[');
        for (std::size_t c = 0; c < line.rows[i].size(); ++c) {
            if (c != 0) {
                rows.push_back(',');
            }
            // A missing cell becomes null and not a gap, because the columns are known only by
            // position. A USB contact with no late or sent time gives [1500,0,1,null,200,80,null],
            // its hold and post still in columns five and six.
            rows += line.rows[i][c] ? std::to_string(*line.rows[i][c]) : "null";
        }
        rows.push_back(']');
    }
    rows.push_back(']');
    object.addRaw("rows", std::move(rows));
    // Written only when true; a reader must take a missing key as false.
    if (line.truncated) {
        object.add("truncated", true);
    }
    return orError(object);
}

std::string encodeLine(const SecondLine& line) {
    JsonObject object = stamped("sec", line.ts, line.mono);
    object.addIf("app", line.app);
    // The groups are tested one by one, so a second without pen or display figures still gives a
    // line, only a shorter one.
    if (line.display) {
        object.add("display", displaySecond(*line.display));
    }
    if (line.draw) {
        object.add("draw", penGroup(*line.draw));
    }
    object.addIf("filled", line.filled).addIf("freezeMaxMs", line.freezeMaxMs).addIf("freezes", line.freezes);
    object.addIf("grade", line.grade);
    if (line.hover) {
        object.add("hover", penGroup(*line.hover));
    }
    object.addIf("input", line.input).addIf("lost", line.lost);
    if (line.mac) {
        object.add("mac", mac(*line.mac));
    }
    object.addIf("malformed", line.malformed).addIf("n", line.n).addIf("pen", line.pen);
    object.addIf("posted", line.posted).addIf("postFailures", line.postFailures);
    object.addIf("rawDropped", line.rawDropped).addIf("rawSkipped", line.rawSkipped);
    object.addIf("releaseFailures", line.releaseFailures).addIf("route", line.route).addIf("rtt", line.rtt);
    object.addIf("smoothing", line.smoothing);
    if (line.spike) {
        object.add("spike", verdict(*line.spike));
    }
    // This total sits beside the ones inside draw and hover, under the same name at another level.
    addHops(object, "total", line.total);
    object.addIf("typical", line.typical);
    // Running totals since the recording began, written in each second line even at zero. A line
    // that was lost cannot report itself, so the next one written shows the loss.
    object.add("writeDropped", line.writeDropped).add("writeErrors", line.writeErrors);
    return orError(object);
}

}  // namespace morvit_deep_recording
