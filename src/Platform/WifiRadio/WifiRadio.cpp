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
    return Band::unknown;
}

std::optional<int> usableSignal(int dBm) {
    if (dBm >= -127 && dBm <= -1) {
        return dBm;
    }
    return std::nullopt;
}

namespace {

struct SocketCloser {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

using AttributeVisitor = std::function<void(const nlattr* const* attributes)>;

// Sends one generic netlink request and hands each answer's top-level
// attributes (indexed by type, up to maxType) to visit. False on any failure.
bool request(mnl_socket* socket, std::uint16_t family, std::uint8_t command, std::uint16_t flags,
             const std::function<void(nlmsghdr*)>& addAttributes, int maxType,
             const AttributeVisitor& visit) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = family;
    header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    const auto sequence = static_cast<unsigned>(std::time(nullptr));
    header->nlmsg_seq = sequence;
    auto* generic = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(header, sizeof(genlmsghdr)));
    generic->cmd = command;
    generic->version = 1;
    if (addAttributes) {
        addAttributes(header);
    }
    if (mnl_socket_sendto(socket, header, header->nlmsg_len) < 0) {
        return false;
    }
    struct Context {
        int maxType;
        const AttributeVisitor* visit;
    } context{maxType, &visit};
    const unsigned portID = mnl_socket_get_portid(socket);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received <= 0) {
            return false;
        }
        const int result = mnl_cb_run(
            buffer.data(), static_cast<std::size_t>(received), sequence, portID,
            [](const nlmsghdr* message, void* data) -> int {
                const auto* ctx = static_cast<const Context*>(data);
                std::vector<const nlattr*> attributes(static_cast<std::size_t>(ctx->maxType) + 1, nullptr);
                struct Table {
                    std::vector<const nlattr*>* attributes;
                    int maxType;
                } table{&attributes, ctx->maxType};
                mnl_attr_parse(
                    message, sizeof(genlmsghdr),
                    [](const nlattr* attribute, void* tableData) -> int {
                        auto* t = static_cast<Table*>(tableData);
                        const int type = mnl_attr_get_type(attribute);
                        if (type >= 0 && type <= t->maxType) {
                            (*t->attributes)[static_cast<std::size_t>(type)] = attribute;
                        }
                        return MNL_CB_OK;
                    },
                    &table);
                (*ctx->visit)(attributes.data());
                return MNL_CB_OK;
            },
            &context);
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

std::optional<std::uint16_t> nl80211Family(mnl_socket* socket) {
    std::optional<std::uint16_t> family;
    const bool ok = request(
        socket, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_ACK,
        [](nlmsghdr* header) { mnl_attr_put_strz(header, CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME); },
        CTRL_ATTR_MAX,
        [&](const nlattr* const* attributes) {
            if (attributes[CTRL_ATTR_FAMILY_ID] != nullptr) {
                family = mnl_attr_get_u16(attributes[CTRL_ATTR_FAMILY_ID]);
            }
        });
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
    struct Interface {
        std::uint32_t index = 0;
        std::string name;
        std::optional<std::uint32_t> frequency;
    };
    std::vector<Interface> stations;
    (void)request(
        socket.get(), *family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP, {}, NL80211_ATTR_MAX,
        [&](const nlattr* const* attributes) {
            const nlattr* type = attributes[NL80211_ATTR_IFTYPE];
            const nlattr* index = attributes[NL80211_ATTR_IFINDEX];
            if (type == nullptr || index == nullptr || mnl_attr_get_u32(type) != NL80211_IFTYPE_STATION) {
                return;
            }
            Interface station;
            station.index = mnl_attr_get_u32(index);
            if (const nlattr* name = attributes[NL80211_ATTR_IFNAME]) {
                station.name = mnl_attr_get_str(name);
            }
            if (const nlattr* frequency = attributes[NL80211_ATTR_WIPHY_FREQ]) {
                station.frequency = mnl_attr_get_u32(frequency);
            }
            stations.push_back(std::move(station));
        });
    for (const Interface& station : stations) {
        Reading reading{station.name, station.frequency, std::nullopt};
        (void)request(
            socket.get(), *family, NL80211_CMD_GET_STATION, NLM_F_DUMP,
            [&](nlmsghdr* header) { mnl_attr_put_u32(header, NL80211_ATTR_IFINDEX, station.index); },
            NL80211_ATTR_MAX,
            [&](const nlattr* const* attributes) {
                const nlattr* info = attributes[NL80211_ATTR_STA_INFO];
                if (info == nullptr || reading.signalDBm) {
                    return;
                }
                mnl_attr_parse_nested(
                    info,
                    [](const nlattr* nested, void* data) -> int {
                        if (mnl_attr_get_type(nested) == NL80211_STA_INFO_SIGNAL) {
                            *static_cast<std::optional<int>*>(data) =
                                usableSignal(static_cast<std::int8_t>(mnl_attr_get_u8(nested)));
                        }
                        return MNL_CB_OK;
                    },
                    &reading.signalDBm);
            });
        if (reading.frequencyMHz || reading.signalDBm) {
            return reading;
        }
    }
    return std::nullopt;
}

}  // namespace platform::wifi_radio
