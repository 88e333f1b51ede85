/*
 * Queries the kernel's nl80211 family over generic netlink and turns its binary answers into plain
 * structs. readStation() drives it: it opens one socket, looks up the family id, lists the
 * interfaces, then asks for station and survey data per station interface. request() does the
 * exchange and hands messages to a visitor, which passes them to the matching parser. The parsers
 * touch no socket and share the small attribute readers, where a missing or undersized attribute
 * becomes an empty optional instead of an error.
 */
#include "Platform/WifiRadio/WifiRadio.h"

#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace platform::wifi_radio {

Band bandOf(std::optional<std::uint32_t> frequencyMHz) {
    if (!frequencyMHz) {
        return Band::unknown;
    }
    const std::uint32_t f = *frequencyMHz;
    if (f >= 2400 && f <= 2500) {
        return Band::ghz2_4;
    }
    if (f >= 5150 && f <= 5895) {
        return Band::ghz5;
    }
    if (f >= 5925 && f <= 7125) {
        return Band::ghz6;
    }
    // The gaps between bands end here too: 5900 lies above 5895 and below 5925, so it is unknown.
    return Band::unknown;
}

std::optional<int> usableSignal(int dBm) {
    // dBm() can pass anything from -128 to 127; this drops -128, zero and positive values. Noise
    // readings go through the same filter.
    if (dBm >= -127 && dBm <= -1) {
        return dBm;
    }
    return std::nullopt;
}

namespace {

using Table = std::vector<const nlattr*>;

// Callback for the libmnl attribute walks; data is the Table to fill. When a type occurs twice the
// later attribute wins.
int collect(const nlattr* attribute, void* data) {
    auto* table = static_cast<Table*>(data);
    const auto type = static_cast<std::size_t>(mnl_attr_get_type(attribute));
    // A newer kernel may send types beyond the table; they are skipped, as writing them would run
    // past its end.
    if (type < table->size()) {
        (*table)[type] = attribute;
    }
    return MNL_CB_OK;
}

// The top-level attributes of one generic netlink message by type, up to
// maxType; none when the message is too short or says it is longer than it is.
std::optional<Table> topAttributes(std::span<const std::uint8_t> message, int maxType) {
    // Both headers take 16 + 4 = 20 bytes, and they must be present before their fields are read.
    if (message.size() < MNL_NLMSG_HDRLEN + sizeof(genlmsghdr)) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(message.data());
    // The first test refuses a stated length beyond the span. The second is needed because the
    // attribute walk is bounded by nlmsg_len, not by the span: a stated length of 16 would end
    // before the attributes begin.
    if (!mnl_nlmsg_ok(header, static_cast<int>(message.size())) ||
        header->nlmsg_len < MNL_NLMSG_HDRLEN + sizeof(genlmsghdr)) {
        return std::nullopt;
    }
    // One extra slot makes maxType itself a valid index. The entries point into message, so the
    // table must not outlive those bytes.
    Table table(static_cast<std::size_t>(maxType) + 1, nullptr);
    if (mnl_attr_parse(header, sizeof(genlmsghdr), collect, &table) < 0) {
        return std::nullopt;
    }
    return table;
}

// The attributes nested in one, by type up to maxType.
Table nestedAttributes(const nlattr* attribute, int maxType) {
    // A null attribute gives a table of the same size filled with nulls, so indexing up to maxType
    // works either way.
    Table table(static_cast<std::size_t>(maxType) + 1, nullptr);
    if (attribute != nullptr) {
        (void)mnl_attr_parse_nested(attribute, collect, &table);
    }
    return table;
}

// Validation comes before the read because it refuses a payload shorter than four bytes, which
// mnl_attr_get_u32 would read past.
std::optional<std::uint32_t> u32(const nlattr* attribute) {
    if (attribute == nullptr || mnl_attr_validate(attribute, MNL_TYPE_U32) < 0) {
        return std::nullopt;
    }
    return mnl_attr_get_u32(attribute);
}

std::optional<std::uint16_t> u16(const nlattr* attribute) {
    if (attribute == nullptr || mnl_attr_validate(attribute, MNL_TYPE_U16) < 0) {
        return std::nullopt;
    }
    return mnl_attr_get_u16(attribute);
}

// A signed dBm reading carried in one byte.
std::optional<int> dBm(const nlattr* attribute) {
    if (attribute == nullptr || mnl_attr_validate(attribute, MNL_TYPE_U8) < 0) {
        return std::nullopt;
    }
    // The byte is unsigned on the wire and must be reinterpreted before the range check: 0xC6 is
    // 198 unsigned but -58 as a signed byte.
    return usableSignal(static_cast<std::int8_t>(mnl_attr_get_u8(attribute)));
}

// Turns an nl80211 width code, which is an enumerator and not a number of MHz, into MHz. Codes
// without a case, the narrow widths and unknown ones alike, give nothing.
std::optional<std::uint32_t> widthOf(std::uint32_t code) {
    switch (code) {
        case NL80211_CHAN_WIDTH_20_NOHT:
        case NL80211_CHAN_WIDTH_20:
            return 20;
        case NL80211_CHAN_WIDTH_40:
            return 40;
        case NL80211_CHAN_WIDTH_80:
            return 80;
        // Two 80 MHz segments: 160 MHz in all.
        case NL80211_CHAN_WIDTH_80P80:
        case NL80211_CHAN_WIDTH_160:
            return 160;
        case NL80211_CHAN_WIDTH_320:
            return 320;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<InterfaceAnswer> parseInterface(std::span<const std::uint8_t> message) {
    const auto top = topAttributes(message, NL80211_ATTR_MAX);
    if (!top) {
        return std::nullopt;
    }
    const auto index = u32((*top)[NL80211_ATTR_IFINDEX]);
    // The index is the one required attribute, since later requests address the interface by it;
    // the others may be missing.
    if (!index) {
        return std::nullopt;
    }
    InterfaceAnswer answer;
    answer.index = *index;
    const nlattr* name = (*top)[NL80211_ATTR_IFNAME];
    // mnl_attr_get_str returns a bare pointer, so the copy would run on past a name without its
    // terminating zero. Such a name stays empty.
    if (name != nullptr && mnl_attr_validate(name, MNL_TYPE_NUL_STRING) >= 0) {
        answer.name = mnl_attr_get_str(name);
    }
    // Comparing optionals makes an absent type unequal to station, so it yields false.
    answer.station = u32((*top)[NL80211_ATTR_IFTYPE]) == std::optional<std::uint32_t>(NL80211_IFTYPE_STATION);
    answer.frequencyMHz = u32((*top)[NL80211_ATTR_WIPHY_FREQ]);
    if (const auto code = u32((*top)[NL80211_ATTR_CHANNEL_WIDTH])) {
        answer.widthMHz = widthOf(*code);
    }
    return answer;
}

// Needs the station information nest to be present, but not to hold anything: an empty nest gives
// an answer with both readings absent.
std::optional<StationAnswer> parseStation(std::span<const std::uint8_t> message) {
    const auto top = topAttributes(message, NL80211_ATTR_MAX);
    if (!top || (*top)[NL80211_ATTR_STA_INFO] == nullptr) {
        return std::nullopt;
    }
    const Table info = nestedAttributes((*top)[NL80211_ATTR_STA_INFO], NL80211_STA_INFO_MAX);
    StationAnswer answer;
    answer.signalDBm = dBm(info[NL80211_STA_INFO_SIGNAL]);
    if (info[NL80211_STA_INFO_TX_BITRATE] != nullptr) {
        // Both forms count in units of 100 kbit/s; the 32-bit one is there for
        // rates beyond 6.5 Gbit/s.
        const Table rate = nestedAttributes(info[NL80211_STA_INFO_TX_BITRATE], NL80211_RATE_INFO_MAX);
        // The 32-bit rate is tried first because the 16-bit one cannot exceed 65535 units. The
        // fallback applies when the wide form is absent or too short, not when it is zero.
        std::optional<std::uint32_t> units = u32(rate[NL80211_RATE_INFO_BITRATE32]);
        if (!units) {
            units = u16(rate[NL80211_RATE_INFO_BITRATE]);
        }
        // Zero units count as no reading; 8667 units become 866.7 Mbit/s.
        if (units && *units > 0) {
            answer.txMbps = static_cast<double>(*units) / 10.0;
        }
    }
    return answer;
}

// Reports whichever channel the message describes; picking the right one is left to readStation().
std::optional<SurveyAnswer> parseSurvey(std::span<const std::uint8_t> message) {
    const auto top = topAttributes(message, NL80211_ATTR_MAX);
    if (!top || (*top)[NL80211_ATTR_SURVEY_INFO] == nullptr) {
        return std::nullopt;
    }
    const Table info = nestedAttributes((*top)[NL80211_ATTR_SURVEY_INFO], NL80211_SURVEY_INFO_MAX);
    SurveyAnswer answer;
    answer.frequencyMHz = u32(info[NL80211_SURVEY_INFO_FREQUENCY]);
    answer.noiseDBm = dBm(info[NL80211_SURVEY_INFO_NOISE]);
    // This is a flag attribute without payload, so its presence is the value.
    answer.inUse = info[NL80211_SURVEY_INFO_IN_USE] != nullptr;
    return answer;
}

namespace {

struct SocketCloser {
    // unique_ptr does not call its deleter on null, so a failed open never reaches
    // mnl_socket_close.
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

using MessageVisitor = std::function<void(std::span<const std::uint8_t> message)>;

// Sends one generic netlink request and hands each answer, whole, to visit.
// False on any failure.
bool request(mnl_socket* socket, std::uint16_t family, std::uint8_t command, std::uint16_t flags,
             const std::function<void(nlmsghdr*)>& addAttributes, const MessageVisitor& visit) {
    // Holds the outgoing request first and the received data afterwards, so header must not be
    // used once receiving has begun.
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = family;
    header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    const auto sequence = static_cast<unsigned>(std::time(nullptr));
    header->nlmsg_seq = sequence;
    // The generic header has to be in place before addAttributes runs, because attributes are
    // appended at the current end of the message.
    auto* generic = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(header, sizeof(genlmsghdr)));
    generic->cmd = command;
    generic->version = 1;
    if (addAttributes) {
        addAttributes(header);
    }
    // nlmsg_len is read here, after the attributes have extended it.
    if (mnl_socket_sendto(socket, header, header->nlmsg_len) < 0) {
        return false;
    }
    const unsigned portID = mnl_socket_get_portid(socket);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received <= 0) {
            return false;
        }
        // One receive can carry several messages; mnl_cb_run splits them and calls the lambda per
        // data message. It handles error and end-of-dump messages itself, so visit does not see
        // those. The visitor travels through the C callback's void pointer, hence the casts. The
        // span covers bytes of buffer that the next receive overwrites, so visit must copy what it
        // keeps.
        const int result = mnl_cb_run(
            buffer.data(), static_cast<std::size_t>(received), sequence, portID,
            [](const nlmsghdr* message, void* data) -> int {
                (*static_cast<const MessageVisitor*>(data))(
                    std::span(reinterpret_cast<const std::uint8_t*>(message), message->nlmsg_len));
                return MNL_CB_OK;
            },
            const_cast<MessageVisitor*>(&visit));
        if (result == MNL_CB_STOP) {
            return true;
        }
        if (result < 0) {
            return false;
        }
        if ((flags & NLM_F_DUMP) == 0) {
            return true;
        }
    }
}

// The kernel assigns this id when the family registers, so it has to be asked for by name from the
// controller, whose own id is fixed.
std::optional<std::uint16_t> nl80211Family(mnl_socket* socket) {
    std::optional<std::uint16_t> family;
    const bool ok = request(
        socket, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_ACK,
        [](nlmsghdr* header) { mnl_attr_put_strz(header, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME); },
        [&](std::span<const std::uint8_t> message) {
            if (const auto top = topAttributes(message, CTRL_ATTR_MAX)) {
                if (const auto id = u16((*top)[CTRL_ATTR_FAMILY_ID])) {
                    family = *id;
                }
            }
        });
    // An id seen before a failed exchange is discarded.
    return ok ? family : std::nullopt;
}

}  // namespace

std::optional<Reading> readStation() {
    Socket socket(mnl_socket_open(NETLINK_GENERIC));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        return std::nullopt;
    }
    const auto family = nl80211Family(socket.get());
    if (!family) {
        return std::nullopt;
    }
    // Collected first and queried afterwards: a request made from inside the visitor would read
    // from the same socket in the middle of the running dump.
    std::vector<InterfaceAnswer> stations;
    (void)request(socket.get(), *family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, {},
                  [&](std::span<const std::uint8_t> message) {
                      if (auto answer = parseInterface(message); answer && answer->station) {
                          stations.push_back(std::move(*answer));
                      }
                  });
    for (const InterfaceAnswer& station : stations) {
        Reading reading;
        reading.interface = station.name;
        reading.frequencyMHz = station.frequencyMHz;
        reading.widthMHz = station.widthMHz;
        // Both dumps below are narrowed to this interface by its index.
        const auto forThisInterface = [&](nlmsghdr* header) {
            mnl_attr_put_u32(header, NL80211_ATTR_IFINDEX, station.index);
        };
        (void)request(socket.get(), *family, NL80211_CMD_GET_STATION, NLM_F_DUMP, forThisInterface,
                      [&](std::span<const std::uint8_t> message) {
                          const auto answer = parseStation(message);
                          // The first answer that gives a signal or a rate is kept, so the two
                          // values come from the same station. An answer with neither leaves the
                          // place open for the next.
                          if (!answer || reading.signalDBm || reading.txMbps) {
                              return;
                          }
                          reading.signalDBm = answer->signalDBm;
                          reading.txMbps = answer->txMbps;
                      });
        (void)request(socket.get(), *family, NL80211_CMD_GET_SURVEY, NLM_F_DUMP, forThisInterface,
                      [&](std::span<const std::uint8_t> message) {
                          const auto answer = parseSurvey(message);
                          // The test on reading.frequencyMHz matters: without it two absent
                          // frequencies would compare equal and an unrelated channel would match.
                          if (answer && (answer->inUse || (reading.frequencyMHz &&
                                                           answer->frequencyMHz == reading.frequencyMHz))) {
                              // Several entries can match. A later one without noise does not
                              // erase an earlier -95, while one with noise replaces it.
                              reading.noiseDBm = answer->noiseDBm ? answer->noiseDBm : reading.noiseDBm;
                          }
                      });
        // Noise or width alone does not count as a reading; the loop then moves on to the next
        // station interface.
        if (reading.frequencyMHz || reading.signalDBm || reading.txMbps) {
            return reading;
        }
    }
    return std::nullopt;
}

}  // namespace platform::wifi_radio
