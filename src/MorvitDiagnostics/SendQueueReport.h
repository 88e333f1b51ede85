#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "MorvitDiagnostics/DiagnosticsReport.h"
#include "MorvitDiagnostics/SendQueueRecorder.h"

namespace morvit_diagnostics {

// The iPad's shareable send-queue document, sister of the computer's
// diagnostics report: its own format name, members and allow-lists.
struct SendQueueReport {
    static constexpr std::string_view formatName = "zazovev-ipad-diagnostics";

    struct Versions {
        std::string app{};
        std::string build{};
        std::string iPadOS{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Versions> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Versions&) const = default;
    };

    struct Measures {
        static const std::array<std::string_view, 7> texts;

        std::string sendQueueAge{texts[0]};
        std::string histogram{texts[1]};
        std::string superseded{texts[2]};
        std::string dropped{texts[3]};
        std::string cpu{texts[4]};
        std::string memory{texts[5]};
        std::string thermal{texts[6]};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Measures> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Measures&) const = default;
    };

    // One route over the whole recording.
    struct Transport {
        std::optional<LatencyStats> sendQueueAge{};
        // The 191 bucket counts, zeros included.
        std::vector<std::uint64_t> histogram{};
        std::uint64_t failed = 0;
        std::uint64_t superseded = 0;
        std::uint64_t dropped = 0;

        static Transport make(const SendQueueRecorder::Lane& lane);

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Transport> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Transport&) const = default;
    };

    struct Transports {
        Transport usb{};
        Transport wifi{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Transports> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Transports&) const = default;
    };

    struct Session {
        std::int64_t seconds = 0;
        bool recording = false;
        bool stoppedAtCap = false;
        std::vector<SendQueueRecorder::Minute> minutes{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Session> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Session&) const = default;
    };

    std::string format{formatName};
    std::int64_t formatVersion = 1;
    std::string created{};
    Versions versions{};
    Measures measures{};
    Transports transports{};
    std::uint64_t refused = 0;
    Session session{};

    // Reads the recorder without changing it; a running recording lists its
    // open minute last.
    static SendQueueReport make(const SendQueueRecorder& recorder, const std::optional<std::string>& app,
                                const std::optional<std::string>& build, const std::optional<std::string>& iPadOS,
                                WallTime created);

    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<SendQueueReport> fromJson(const diagnostics_json::Json& json);

    bool operator==(const SendQueueReport&) const = default;
};

// Encodes, caps, audits and names the iPad's send-queue document.
namespace SendQueueExport {

inline constexpr std::size_t maxBytes = DiagnosticsExport::maxBytes;

// Every member name of a sample report that carries every optional member.
const TextSet& keyAllowlist();
// The format name, the thermal levels, "unknown" and the seven measure texts.
const TextSet& valueAllowlist();

std::expected<std::string, DiagnosticsExport::Error> encode(const SendQueueReport& report);
// The issues of a document; ["not JSON"] when it cannot be read back.
std::vector<std::string> audit(std::string_view data);
// "ZazoVev-ipad-send-2025-03-07-142530.json", to the second, in UTC.
std::string fileName(WallTime date);

}  // namespace SendQueueExport

}  // namespace morvit_diagnostics
