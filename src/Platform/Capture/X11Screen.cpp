#include "Platform/Capture/X11Screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xfixes.h>

#include "Platform/Capture/OwnClients.h"
#include "Platform/Capture/RootPixels.h"
#include "Platform/Displays/X11Displays.h"

namespace platform::capture {

std::optional<std::string> systemHostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name.data());
}

HostNames::HostNames() : reader_(systemHostName) {}

// Never destroyed: the capture's threads may ask while the process ends.
HostNames& HostNames::shared() {
    static HostNames* const names = new HostNames;
    return *names;
}

bool HostNames::isThisHost(std::string_view machine) {
    std::lock_guard lock(mutex_);
    currentLocked();
    return !machine.empty() && std::find(seen_.begin(), seen_.end(), machine) != seen_.end();
}

std::optional<std::string> HostNames::current() {
    std::lock_guard lock(mutex_);
    return currentLocked();
}

std::optional<std::string> HostNames::currentLocked() {
    auto name = reader_ ? reader_() : std::nullopt;
    if (name && !name->empty() && std::find(seen_.begin(), seen_.end(), *name) == seen_.end()) {
        // A host renamed without end keeps its latest names.
        constexpr std::size_t kept = 16;
        if (seen_.size() == kept) {
            seen_.erase(seen_.begin());
        }
        seen_.push_back(*name);
    }
    return name;
}

void HostNames::setReader(Reader reader) {
    std::lock_guard lock(mutex_);
    reader_ = std::move(reader);
}

namespace {

// The name the host has when the program starts: windows made before anything
// here first asks carry it.
[[maybe_unused]] const bool startName = (HostNames::shared().current(), true);

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
struct EwmhDeleter {
    void operator()(xcb_ewmh_connection_t* ewmh) const {
        xcb_ewmh_connection_wipe(ewmh);
        delete ewmh;
    }
};
// A System V segment attached to this process; detached when released.
struct SegmentDeleter {
    void operator()(std::uint8_t* memory) const { shmdt(memory); }
};

template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

template <class T>
Reply<T> own(T* reply) {
    return Reply<T>(reply);
}

std::string atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    auto reply = own(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// The string property, empty when absent.
std::string stringProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// How deep into a window manager's frame, and through how many of its windows,
// the client is looked for; frames nest a few levels at most.
constexpr int maxFrameDepth = 8;
constexpr std::size_t maxFrameWindows = 1024;

// Whether the server names the process of a local client (X-Resource 1.2).
bool namesClientProcesses(xcb_connection_t* connection) {
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (extension == nullptr || extension->present == 0) {
        return false;
    }
    auto version =
        own(xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr));
    return version && (version->server_major > 1 || version->server_minor >= 2);
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width);
    const int bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

}  // namespace

struct X11Screen::Handles {
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection;
    xcb_screen_t* screen = nullptr;
    std::unique_ptr<xcb_ewmh_connection_t, EwmhDeleter> ewmh;
    int screenNumber = 0;
    bool randr = false;
    bool xfixes = false;
    // MIT-SHM: the segment, its server-side id and size.
    std::unique_ptr<std::uint8_t, SegmentDeleter> segment;
    xcb_shm_seg_t segmentId = 0;
    std::size_t segmentSize = 0;
    // DAMAGE on the root window.
    xcb_damage_damage_t damage = 0;
    bool firstDamage = true;
    // The screen's area as last read; a grab checks against it rather than asking again.
    std::optional<PixelRect> lastScreen;
    // The last plain GetImage reading, which a view may point into.
    std::optional<RootPixels> plain;
    // The root's children that are this process's own windows (or a window
    // manager's frames around them) and mapped now. Judged afresh whenever one is
    // mapped or a window moves into or out of a frame, and all of them whenever
    // the process's list of connections changes: nothing else is remembered.
    bool followingWindows = false;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
    xcb_atom_t wmStateAtom = XCB_ATOM_NONE;
    std::unordered_set<xcb_window_t> ownMapped;
    // The id ranges of this process's connections to this server (OwnClients),
    // as of the list's version `rangesVersion`; the root's children were last
    // judged under `followedVersion`.
    std::optional<std::uint64_t> rangesVersion;
    std::optional<std::uint64_t> followedVersion;
    std::vector<OwnClients::Range> ownRanges;
    // This process as the X server knows it (X-Resource 1.2: the process at the
    // other end of a local client's socket), read through this very connection,
    // so that a process namespace between the two changes nothing. Every client
    // of that process is ours, however it was made: a toolkit's dialog on a
    // connection of its own, say. None where the server cannot tell (no
    // extension, or a client over the network): OwnClients alone decides then.
    std::optional<std::uint32_t> serverProcess;

    xcb_connection_t* c() const { return connection.get(); }
    xcb_window_t root() const { return screen->root; }

    ~Handles() {
        if (connection && !xcb_connection_has_error(c())) {
            if (damage != 0) {
                xcb_damage_destroy(c(), damage);
            }
            if (segment) {
                xcb_shm_detach(c(), segmentId);
            }
            xcb_flush(c());
        }
    }

    // The damaged area reported since the last take: DAMAGE sends the bounding box
    // each time it grows, which is far cheaper for the server than fetching regions.
    std::optional<PixelRect> damaged;
    std::uint8_t damageEvent = 0;

    // Reads the damage notices and the root's children coming and going; other
    // events and errors of unchecked requests are dropped.
    void drainEvents() {
        std::vector<xcb_window_t> recheck;
        bool reparented = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
            const auto type = static_cast<std::uint8_t>(event->response_type & 0x7F);
            if (damage != 0 && type == damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                const PixelRect box{notice->geometry.x + notice->area.x, notice->geometry.y + notice->area.y,
                                    notice->area.width, notice->area.height};
                damaged = damaged ? unite(*damaged, box) : box;
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (notice->event == root()) {
                    recheck.push_back(notice->window);
                }
            } else if (type == XCB_UNMAP_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
                if (notice->event == root()) {
                    ownMapped.erase(notice->window);
                    std::erase(recheck, notice->window);
                }
            } else if (type == XCB_DESTROY_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                ownMapped.erase(notice->window);
                std::erase(recheck, notice->window);
            } else if (type == XCB_REPARENT_NOTIFY) {
                // A client moving into a frame, or back out of one: the frame that
                // holds it now, and every frame judged ours so far, are judged again.
                const auto* notice = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                reparented = true;
                if (notice->parent == root()) {
                    recheck.push_back(notice->window);
                } else {
                    ownMapped.erase(notice->window);
                    std::erase(recheck, notice->window);
                    if (const auto top = topLevelOf(notice->parent)) {
                        recheck.push_back(*top);
                    }
                }
            }
            std::free(event);
        }
        if (reparented) {
            recheck.insert(recheck.end(), ownMapped.begin(), ownMapped.end());
        }
        // Asked after the loop: the questions' replies may bring more events.
        for (const xcb_window_t window : recheck) {
            if (isViewable(window) && isOwn(window)) {
                ownMapped.insert(window);
            } else {
                ownMapped.erase(window);
            }
        }
    }

    bool isViewable(xcb_window_t window) {
        auto attributes =
            own(xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The root's child that holds the window (the window itself when it is one);
    // none when it is gone.
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window) {
        for (int depth = 0; depth < maxFrameDepth; ++depth) {
            auto tree = own(xcb_query_tree_reply(c(), xcb_query_tree(c(), window), nullptr));
            if (!tree) {
                return std::nullopt;
            }
            if (tree->parent == root()) {
                return window;
            }
            if (tree->parent == XCB_NONE) {
                return std::nullopt;
            }
            window = tree->parent;
        }
        return std::nullopt;
    }

    // The client window that a root child shows: the first window of its tree,
    // breadth first and the root child itself first, that the window manager
    // marked with WM_STATE; where none is marked yet (no window manager runs, or
    // it has not got that far), the first that names its process (_NET_WM_PID).
    std::optional<xcb_window_t> clientOf(xcb_window_t top) {
        std::vector<xcb_window_t> level{top};
        std::optional<xcb_window_t> named;
        std::size_t visited = 0;
        for (int depth = 0; depth < maxFrameDepth && !level.empty() && visited < maxFrameWindows; ++depth) {
            level.resize(std::min(level.size(), maxFrameWindows - visited));
            visited += level.size();
            struct Asked {
                xcb_get_property_cookie_t state;
                xcb_get_property_cookie_t pid;
                xcb_query_tree_cookie_t tree;
            };
            std::vector<Asked> asked;
            for (const xcb_window_t window : level) {
                asked.push_back(
                    {xcb_get_property(c(), 0, window, wmStateAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                     xcb_get_property(c(), 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 0),
                     xcb_query_tree(c(), window)});
            }
            std::optional<xcb_window_t> marked;
            std::vector<xcb_window_t> next;
            for (std::size_t i = 0; i < level.size(); ++i) {
                auto state = own(xcb_get_property_reply(c(), asked[i].state, nullptr));
                auto pid = own(xcb_get_property_reply(c(), asked[i].pid, nullptr));
                auto tree = own(xcb_query_tree_reply(c(), asked[i].tree, nullptr));
                if (!marked && state && state->type != XCB_ATOM_NONE) {
                    marked = level[i];
                }
                if (!named && pid && pid->type == XCB_ATOM_CARDINAL) {
                    named = level[i];
                }
                if (tree) {
                    const xcb_window_t* children = xcb_query_tree_children(tree.get());
                    next.insert(next.end(), children,
                                children + std::max(xcb_query_tree_children_length(tree.get()), 0));
                }
            }
            if (marked) {
                return marked;
            }
            level = std::move(next);
        }
        return named;
    }

    // The process a window names in _NET_WM_PID, when its WM_CLIENT_MACHINE
    // names this host (under its name now or an earlier one, HostNames): a
    // process id from a client of another machine is no process here. None
    // when either is missing or the host differs.
    std::optional<std::uint32_t> localProcessOf(xcb_window_t window) {
        const auto pidCookie = xcb_get_property(c(), 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
        const auto machine = stringProperty(c(), window, XCB_ATOM_WM_CLIENT_MACHINE);
        auto pid = own(xcb_get_property_reply(c(), pidCookie, nullptr));
        if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.get()) < 4 ||
            !HostNames::shared().isThisHost(machine)) {
            return std::nullopt;
        }
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
    }

    // Reads this process's id ranges on this server again when its list of
    // connections has changed since the last reading.
    void readOwnRanges() {
        const std::uint64_t version = OwnClients::version();
        if (rangesVersion != version) {
            ownRanges = OwnClients::rangesOn(c());
            rangesVersion = version;
        }
    }

    // The process of the client that made the window, as the server knows it;
    // none where it cannot tell.
    std::optional<std::uint32_t> serverProcessOf(xcb_window_t window) {
        if (window == XCB_NONE) {
            return std::nullopt;
        }
        // A spec names its client by any id of the client's range.
        const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto reply =
            own(xcb_res_query_client_ids_reply(c(), xcb_res_query_client_ids(c(), 1, &spec), nullptr));
        if (!reply) {
            return std::nullopt;
        }
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            if (it.data->spec.mask == XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                return *xcb_res_client_id_value_value(it.data);
            }
        }
        return std::nullopt;
    }

    // Whether a connection of this process made the window. The server refuses
    // ids outside a client's range, so no other client, of this machine or
    // another, can make one that passes, whatever it names in its properties:
    // a listed connection's range (OwnClients), or a client the server knows
    // to be of this process.
    bool madeHere(xcb_window_t window) {
        if (std::any_of(ownRanges.begin(), ownRanges.end(),
                        [window](const OwnClients::Range& range) { return range.contains(window); })) {
            return true;
        }
        return serverProcess && serverProcessOf(window) == serverProcess;
    }

    // Whether a root child is one of this process's windows, or a frame around one.
    bool isOwn(xcb_window_t top) {
        if (ownRanges.empty() && !serverProcess) {
            return false;
        }
        if (madeHere(top)) {
            return true;
        }
        const auto client = clientOf(top);
        return client && madeHere(*client);
    }

    // From now on the root's children are followed; those mapped already are
    // looked at once, and again whenever the own ranges change.
    void followWindows() {
        followingWindows = true;
        followedVersion = rangesVersion;
        ownMapped.clear();
        const auto intern = [this](std::string_view name) {
            auto atom = own(xcb_intern_atom_reply(
                c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
            return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
        };
        wmStateAtom = intern("WM_STATE");
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c(), root(), XCB_CW_EVENT_MASK, &mask);
        if (ownRanges.empty() && !serverProcess) {
            return;
        }
        auto tree = own(xcb_query_tree_reply(c(), xcb_query_tree(c(), root()), nullptr));
        if (!tree || pidAtom == XCB_ATOM_NONE || wmStateAtom == XCB_ATOM_NONE) {
            return;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (int i = 0; i < count; ++i) {
            cookies.push_back(xcb_get_window_attributes(c(), children[i]));
        }
        for (int i = 0; i < count; ++i) {
            auto attributes =
                own(xcb_get_window_attributes_reply(c(), cookies[static_cast<std::size_t>(i)], nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && isOwn(children[i])) {
                ownMapped.insert(children[i]);
            }
        }
    }

    bool attachSegment(std::size_t size) {
        if (segment && segmentSize >= size) {
            return true;
        }
        if (segment) {
            xcb_shm_detach(c(), segmentId);
            segment.reset();
        }
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            return false;
        }
        void* memory = shmat(id, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        std::unique_ptr<std::uint8_t, SegmentDeleter> held(static_cast<std::uint8_t*>(memory));
        const xcb_shm_seg_t seg = xcb_generate_id(c());
        auto error =
            own(xcb_request_check(c(), xcb_shm_attach_checked(c(), seg, static_cast<std::uint32_t>(id), 0)));
        // Marked for removal at once: it goes away with the last detach, even after a crash.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            return false;
        }
        segment = std::move(held);
        segmentId = seg;
        segmentSize = size;
        return true;
    }
};

std::expected<std::unique_ptr<X11Screen>, std::string> X11Screen::open(const char* display,
                                                                       bool allowSharedMemory) {
    auto handles = std::make_unique<Handles>();
    int screenNumber = 0;
    handles->connection.reset(xcb_connect(display, &screenNumber));
    if (xcb_connection_has_error(handles->c()) != 0) {
        return std::unexpected(std::string("no X server answers at ") +
                               (display != nullptr
                                    ? display
                                    : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY unset)")));
    }
    handles->screenNumber = screenNumber;
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(handles->c()));
    for (int i = 0; i < screenNumber && iterator.rem > 0; ++i) {
        xcb_screen_next(&iterator);
    }
    handles->screen = iterator.data;
    if (handles->screen == nullptr || handles->screen->root_depth < 24) {
        return std::unexpected(std::string("the X screen is not a 24-bit true-colour screen"));
    }
    auto* ewmh = new xcb_ewmh_connection_t{};
    if (xcb_ewmh_init_atoms_replies(ewmh, xcb_ewmh_init_atoms(handles->c(), ewmh), nullptr) == 0) {
        delete ewmh;
        return std::unexpected(std::string("the EWMH atoms could not be read"));
    }
    handles->ewmh.reset(ewmh);
    handles->pidAtom = ewmh->_NET_WM_PID;
    HostNames::shared().current();
    if (namesClientProcesses(handles->c())) {
        handles->serverProcess = handles->serverProcessOf(xcb_get_setup(handles->c())->resource_id_base);
    }
    auto randr = own(
        xcb_randr_query_version_reply(handles->c(), xcb_randr_query_version(handles->c(), 1, 5), nullptr));
    handles->randr = randr && (randr->major_version > 1 || randr->minor_version >= 5);
    auto xfixes = own(
        xcb_xfixes_query_version_reply(handles->c(), xcb_xfixes_query_version(handles->c(), 4, 0), nullptr));
    handles->xfixes = xfixes && xfixes->major_version >= 2;
    auto damage = own(
        xcb_damage_query_version_reply(handles->c(), xcb_damage_query_version(handles->c(), 1, 1), nullptr));
    const xcb_query_extension_reply_t* damageExtension = xcb_get_extension_data(handles->c(), &xcb_damage_id);
    if (damage && handles->xfixes && damageExtension != nullptr && damageExtension->present != 0) {
        handles->damageEvent = damageExtension->first_event;
        handles->damage = xcb_generate_id(handles->c());
        auto error = own(xcb_request_check(
            handles->c(), xcb_damage_create_checked(handles->c(), handles->damage, handles->root(),
                                                    XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX)));
        if (error) {
            handles->damage = 0;
        }
    }
    if (allowSharedMemory) {
        auto shm =
            own(xcb_shm_query_version_reply(handles->c(), xcb_shm_query_version(handles->c()), nullptr));
        if (shm) {
            const std::size_t size =
                std::size_t{handles->screen->width_in_pixels} * handles->screen->height_in_pixels * 4;
            handles->attachSegment(size);
        }
    }
    return std::unique_ptr<X11Screen>(new X11Screen(std::move(handles)));
}

X11Screen::X11Screen(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
X11Screen::~X11Screen() = default;

bool X11Screen::usesSharedMemory() const {
    return handles_->segment != nullptr;
}

bool X11Screen::hasDamage() const {
    return handles_->damage != 0;
}

bool X11Screen::connected() const {
    return xcb_connection_has_error(handles_->c()) == 0;
}

PixelRect X11Screen::screenArea() {
    auto geometry = own(
        xcb_get_geometry_reply(handles_->c(), xcb_get_geometry(handles_->c(), handles_->root()), nullptr));
    handles_->lastScreen =
        geometry ? PixelRect{0, 0, geometry->width, geometry->height}
                 : PixelRect{0, 0, handles_->screen->width_in_pixels, handles_->screen->height_in_pixels};
    return *handles_->lastScreen;
}

std::vector<Monitor> X11Screen::monitors() {
    xcb_connection_t* c = handles_->c();
    std::vector<Monitor> list;
    if (handles_->randr) {
        auto reply =
            own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, handles_->root(), 1), nullptr));
        auto resources = own(xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, handles_->root()), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                if (info->width == 0 || info->height == 0) {
                    continue;
                }
                Monitor monitor;
                monitor.id = info->name;
                monitor.name = atomName(c, info->name);
                monitor.area = {info->x, info->y, info->width, info->height};
                monitor.primary = info->primary != 0;
                if (resources && xcb_randr_monitor_info_outputs_length(info) > 0) {
                    const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(info)[0];
                    auto outputInfo = own(xcb_randr_get_output_info_reply(
                        c, xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr));
                    if (outputInfo && outputInfo->crtc != 0) {
                        auto crtc = own(xcb_randr_get_crtc_info_reply(
                            c, xcb_randr_get_crtc_info(c, outputInfo->crtc, resources->config_timestamp),
                            nullptr));
                        const auto* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
                        const int count =
                            xcb_randr_get_screen_resources_current_modes_length(resources.get());
                        for (int i = 0; crtc && i < count; ++i) {
                            if (modes[i].id == crtc->mode && modes[i].htotal != 0 && modes[i].vtotal != 0 &&
                                modes[i].dot_clock != 0) {
                                monitor.refreshRate =
                                    static_cast<double>(modes[i].dot_clock) /
                                    (static_cast<double>(modes[i].htotal) * modes[i].vtotal);
                            }
                        }
                    }
                }
                list.push_back(std::move(monitor));
            }
        }
    }
    if (list.empty()) {
        const PixelRect area = screenArea();
        list.push_back({0, "screen", area, true, std::nullopt});
    }
    displays::putMainFirst(list, [](const Monitor& m) { return m.name == displays::extendMonitorName; });
    return list;
}

std::optional<Window> X11Screen::window(std::uint32_t id) {
    xcb_connection_t* c = handles_->c();
    auto attributes = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!attributes || !geometry) {
        return std::nullopt;
    }
    auto translated = own(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id, handles_->root(), 0, 0), nullptr));
    if (!translated) {
        return std::nullopt;
    }
    Window window;
    window.id = id;
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    window.frame = {translated->dst_x, translated->dst_y, geometry->width, geometry->height};
    xcb_ewmh_get_extents_reply_t extents{};
    if (xcb_ewmh_get_frame_extents_reply(handles_->ewmh.get(),
                                         xcb_ewmh_get_frame_extents(handles_->ewmh.get(), id), &extents,
                                         nullptr) != 0) {
        window.frame = {window.frame.x - static_cast<int>(extents.left),
                        window.frame.y - static_cast<int>(extents.top),
                        window.frame.width + static_cast<int>(extents.left + extents.right),
                        window.frame.height + static_cast<int>(extents.top + extents.bottom)};
    }
    xcb_ewmh_get_utf8_strings_reply_t name{};
    if (xcb_ewmh_get_wm_name_reply(handles_->ewmh.get(), xcb_ewmh_get_wm_name(handles_->ewmh.get(), id),
                                   &name, nullptr) != 0) {
        window.title.assign(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    } else {
        window.title = stringProperty(c, id, XCB_ATOM_WM_NAME);
    }
    // WM_CLASS holds the instance and the class, each ending in a zero byte.
    const std::string wmClass = stringProperty(c, id, XCB_ATOM_WM_CLASS);
    if (const auto split = wmClass.find('\0'); split != std::string::npos) {
        window.appName = wmClass.substr(split + 1);
        if (const auto end = window.appName.find('\0'); end != std::string::npos) {
            window.appName.resize(end);
        }
    }
    handles_->readOwnRanges();
    if (handles_->madeHere(id)) {
        window.pid = static_cast<std::int32_t>(::getpid());
    } else if (const auto pid = handles_->localProcessOf(id)) {
        window.pid = static_cast<std::int32_t>(*pid);
    }
    handles_->drainEvents();
    return window;
}

std::vector<Window> X11Screen::windows() {
    xcb_ewmh_get_windows_reply_t list{};
    std::vector<std::uint32_t> ids;
    if (xcb_ewmh_get_client_list_stacking_reply(
            handles_->ewmh.get(),
            xcb_ewmh_get_client_list_stacking(handles_->ewmh.get(), handles_->screenNumber), &list,
            nullptr) != 0) {
        ids.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    // The stacking list runs bottom to top.
    std::reverse(ids.begin(), ids.end());
    std::vector<Window> windows;
    for (const std::uint32_t id : ids) {
        if (auto window = this->window(id)) {
            windows.push_back(std::move(*window));
        }
    }
    return windows;
}

std::optional<Point> X11Screen::pointer() {
    xcb_connection_t* c = handles_->c();
    auto reply = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, handles_->root()), nullptr));
    if (!reply || reply->same_screen == 0) {
        return std::nullopt;
    }
    return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

std::optional<Cursor> X11Screen::cursor() {
    if (!handles_->xfixes) {
        return std::nullopt;
    }
    xcb_connection_t* c = handles_->c();
    auto reply = own(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    Cursor cursor;
    cursor.x = reply->x - reply->xhot;
    cursor.y = reply->y - reply->yhot;
    cursor.width = reply->width;
    cursor.height = reply->height;
    cursor.serial = reply->cursor_serial;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    cursor.argb.assign(pixels, pixels + std::max(length, 0));
    if (cursor.argb.size() !=
        static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height)) {
        return std::nullopt;
    }
    return cursor;
}

std::expected<video::PictureView, GrabError> X11Screen::grab(const PixelRect& area, int bands,
                                                             const BandArrived& arrived) {
    // A screen that shrank since it was read makes the server refuse the image below.
    const PixelRect screen = handles_->lastScreen ? *handles_->lastScreen : screenArea();
    if (area.width < 1 || area.height < 1 || area.intersected(screen) != area) {
        return std::unexpected(GrabError::outsideScreen);
    }
    xcb_connection_t* c = handles_->c();
    const auto rowBytes = static_cast<std::size_t>(area.width) * 4;
    const auto bytes = rowBytes * static_cast<std::size_t>(area.height);
    video::PictureView view;
    view.format = video::PixelFormat::bgrx;
    view.width = area.width;
    view.height = area.height;
    view.strides = {area.width * 4, 0, 0};
    handles_->plain.reset();
    if (handles_->segment && handles_->attachSegment(bytes)) {
        // Every band is asked for at once, each into its own rows of the segment: the
        // server fills the next while the caller works on the one that came.
        int rows = (area.height + std::max(bands, 1) - 1) / std::max(bands, 1);
        rows += rows % 2;
        std::vector<std::pair<int, xcb_shm_get_image_cookie_t>> asked;
        for (int top = 0; top < area.height; top += rows) {
            const int height = std::min(rows, area.height - top);
            asked.emplace_back(
                top,
                xcb_shm_get_image(c, handles_->root(), static_cast<std::int16_t>(area.x),
                                  static_cast<std::int16_t>(area.y + top),
                                  static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(height),
                                  ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, handles_->segmentId,
                                  static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(top))));
        }
        view.planes[0] = handles_->segment.get();
        std::size_t band = 0;
        for (; band < asked.size(); ++band) {
            auto reply = own(xcb_shm_get_image_reply(c, asked[band].second, nullptr));
            if (!reply || reply->depth < 24) {
                break;
            }
            if (arrived) {
                arrived(view, asked[band].first,
                        band + 1 < asked.size() ? asked[band + 1].first : area.height);
            }
        }
        if (band == asked.size()) {
            return view;
        }
        // A band refused: the replies still owed are let go, and the area is read whole.
        for (std::size_t later = band + 1; later < asked.size(); ++later) {
            xcb_discard_reply(c, asked[later].second.sequence);
        }
    }
    handles_->plain = RootPixels::read(c, handles_->screenNumber, area);
    const auto plain = handles_->plain ? handles_->plain->bgrx() : std::nullopt;
    if (!plain) {
        handles_->plain.reset();
        handles_->drainEvents();
        // A screen resized (RandR) after the check above refuses an area that no longer
        // fits it: that is no fault of the screen, which reads again at its new size.
        if (connected() && screenArea() != screen) {
            return std::unexpected(GrabError::outsideScreen);
        }
        return std::unexpected(GrabError::failed);
    }
    if (arrived) {
        arrived(*plain, 0, area.height);
    }
    return *plain;
}

std::vector<PixelRect> X11Screen::takeDamage() {
    if (handles_->firstDamage || handles_->damage == 0) {
        // Without DAMAGE every frame counts as wholly changed.
        handles_->firstDamage = false;
        handles_->drainEvents();
        handles_->damaged.reset();
        if (handles_->damage != 0) {
            xcb_damage_subtract(handles_->c(), handles_->damage, XCB_NONE, XCB_NONE);
        }
        return {screenArea()};
    }
    // Repair first, then read every notice that arrived before the repair took effect.
    xcb_damage_subtract(handles_->c(), handles_->damage, XCB_NONE, XCB_NONE);
    std::free(xcb_get_input_focus_reply(handles_->c(), xcb_get_input_focus(handles_->c()), nullptr));
    handles_->drainEvents();
    std::vector<PixelRect> rects;
    if (handles_->damaged) {
        rects.push_back(*handles_->damaged);
        handles_->damaged.reset();
    }
    return rects;
}

std::vector<PixelRect> X11Screen::ownWindowAreas() {
    handles_->readOwnRanges();
    if (!handles_->followingWindows || handles_->followedVersion != handles_->rangesVersion) {
        handles_->followWindows();
    }
    handles_->drainEvents();
    if (handles_->ownMapped.empty()) {
        return {};
    }
    xcb_connection_t* c = handles_->c();
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, handles_->root()), nullptr));
    if (!tree) {
        return {};
    }
    // Children come bottom to top: from the lowest own window up, every viewable
    // window is an own area or covers what lies below it.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const auto count = static_cast<std::size_t>(std::max(xcb_query_tree_children_length(tree.get()), 0));
    std::size_t first = 0;
    while (first < count && !handles_->ownMapped.contains(children[first])) {
        ++first;
    }
    struct Asked {
        bool own = false;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_window_attributes_cookie_t attributes;
    };
    std::vector<Asked> asked;
    for (std::size_t i = first; i < count; ++i) {
        asked.push_back({handles_->ownMapped.contains(children[i]), xcb_get_geometry(c, children[i]),
                         xcb_get_window_attributes(c, children[i])});
    }
    struct Layer {
        bool own = false;
        PixelRect area;
    };
    std::vector<Layer> layers;
    for (auto& question : asked) {
        auto geometry = own(xcb_get_geometry_reply(c, question.geometry, nullptr));
        auto attributes = own(xcb_get_window_attributes_reply(c, question.attributes, nullptr));
        if (!geometry || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        const int border = geometry->border_width;
        layers.push_back(
            {question.own,
             {geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border}});
    }
    std::vector<PixelRect> areas;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i].own) {
            continue;
        }
        std::vector<PixelRect> above;
        for (std::size_t j = i + 1; j < layers.size(); ++j) {
            if (!layers[j].own) {
                above.push_back(layers[j].area);
            }
        }
        for (const auto& piece : layers[i].area.subtracting(above)) {
            areas.push_back(piece);
        }
    }
    return areas;
}

bool serverNamesClientProcesses(const char* display) {
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(display, nullptr));
    return xcb_connection_has_error(connection.get()) == 0 && namesClientProcesses(connection.get());
}

video::PictureView rowsOf(const video::PictureView& picture, int top, int bottom) {
    video::PictureView rows = picture;
    const int first = std::clamp(top, 0, picture.height);
    rows.height = std::clamp(bottom, first, picture.height) - first;
    if (rows.planes[0] != nullptr) {
        rows.planes[0] += static_cast<std::ptrdiff_t>(first) * picture.strides[0];
    }
    return rows;
}

void fillArea(const video::PictureView& picture, const PixelRect& area, std::uint32_t rgb) {
    if ((picture.format != video::PixelFormat::bgra && picture.format != video::PixelFormat::bgrx) ||
        picture.planes[0] == nullptr) {
        return;
    }
    const PixelRect clipped = area.intersected({0, 0, picture.width, picture.height});
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(rgb & 0xFF),
                                   static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((rgb >> 16) & 0xFF), 0xFF};
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y) {
        std::uint8_t* row =
            picture.planes[0] + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.strides[0]);
        for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
            std::memcpy(row + static_cast<std::size_t>(x) * 4, pixel, 4);
        }
    }
}

void compositeCursor(const video::PictureView& picture, int originX, int originY, const Cursor& cursor) {
    if ((picture.format != video::PixelFormat::bgra && picture.format != video::PixelFormat::bgrx) ||
        picture.planes[0] == nullptr) {
        return;
    }
    const int left = std::max(cursor.x - originX, 0);
    const int top = std::max(cursor.y - originY, 0);
    const int right = std::min(cursor.x - originX + cursor.width, picture.width);
    const int bottom = std::min(cursor.y - originY + cursor.height, picture.height);
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row =
            picture.planes[0] + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.strides[0]);
        for (int x = left; x < right; ++x) {
            const std::uint32_t pixel = cursor.argb[static_cast<std::size_t>(y - (cursor.y - originY)) *
                                                        static_cast<std::size_t>(cursor.width) +
                                                    static_cast<std::size_t>(x - (cursor.x - originX))];
            const std::uint32_t alpha = pixel >> 24;
            if (alpha == 0) {
                continue;
            }
            std::uint8_t* out = row + static_cast<std::size_t>(x) * 4;
            // Premultiplied: out = cursor + out x (1 - alpha).
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t over = (pixel >> (8 * channel)) & 0xFF;
                const std::uint32_t under = out[channel];
                out[channel] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, over + under * (255 - alpha) / 255));
            }
        }
    }
}

}  // namespace platform::capture
