/*
 * Keeps one process-wide list of X connections behind a mutex; an entry holds the connection's id
 * range and the name of an atom made on its server. Adding hands out a move-only key holder whose
 * destruction removes the entry again. A query copies the list and asks the given server which of
 * those atoms it knows: a known atom means the entry's range belongs to that server. A counter
 * raised under the same lock on listing and unlisting tells callers when an earlier result is out
 * of date.
 */
#include "Platform/Capture/OwnClients.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include <xcb/xcb.h>

namespace platform::capture {

namespace {

struct Listed {
    std::uint64_t key = 0;
    OwnClients::Range range;
    // The atom left on the listed connection's server.
    std::string mark;
};

struct List {
    std::mutex mutex;
    std::vector<Listed> listed;
    // Starts at 1 because key 0 stands for an empty Listing, which unlist() ignores.
    std::uint64_t nextKey = 1;
    std::uint64_t version = 0;
};

// Never destroyed: a capture thread may still ask while the process ends.
List& list() {
    static List* const shared = new List;
    return *shared;
}

// A name no other listing, of this process or of an earlier one, has used.
std::string uniqueMark() {
    std::random_device device;
    // A process id can come round again while an atom from its earlier holder still exists, so 64
    // random bits join it in the name.
    const std::uint64_t nonce = (std::uint64_t{device()} << 32) | device();
    char text[64];
    std::snprintf(text, sizeof text, "_OWN_X_CLIENT_%d_%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(nonce));
    return text;
}

// Makes the atom when the server has none of that name.
xcb_atom_t makeAtom(xcb_connection_t* connection, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

void unlist(std::uint64_t key) {
    if (key == 0) {
        return;
    }
    List& shared = list();
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.listed, [key](const Listed& entry) { return entry.key == key; });
    ++shared.version;
}

}  // namespace

OwnClients::Listing::~Listing() {
    unlist(key_);
}

// Zeroing the source's key leaves one owner, so the moved-from destructor removes nothing.
OwnClients::Listing::Listing(Listing&& other) noexcept : key_(std::exchange(other.key_, 0)) {}

OwnClients::Listing& OwnClients::Listing::operator=(Listing&& other) noexcept {
    if (this != &other) {
        unlist(key_);
        key_ = std::exchange(other.key_, 0);
    }
    return *this;
}

OwnClients::Listing OwnClients::add(xcb_connection_t* connection) {
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return {};
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    std::string mark = uniqueMark();
    // Waiting for the atom before taking the lock keeps a slow server from blocking other threads,
    // and means no reader finds an entry whose mark is not there yet.
    if (setup == nullptr || makeAtom(connection, mark) == XCB_ATOM_NONE) {
        return {};
    }
    List& shared = list();
    std::lock_guard lock(shared.mutex);
    const std::uint64_t key = shared.nextKey++;
    shared.listed.push_back({key, {setup->resource_id_base, setup->resource_id_mask}, std::move(mark)});
    ++shared.version;
    return Listing(key);
}

std::uint64_t OwnClients::version() {
    List& shared = list();
    std::lock_guard lock(shared.mutex);
    return shared.version;
}

std::vector<OwnClients::Range> OwnClients::rangesOn(xcb_connection_t* connection) {
    std::vector<Listed> listed;
    {
        List& shared = list();
        std::lock_guard lock(shared.mutex);
        // Copied so that the server is asked without holding the lock; an entry unlisted meanwhile
        // can still appear in the result.
        listed = shared.listed;
    }
    std::vector<xcb_intern_atom_cookie_t> asked;
    for (const Listed& entry : listed) {
        // The 1 asks for an existing atom only: creating it here would make every entry seem to
        // belong to this server. All requests go out before the first reply is awaited.
        asked.push_back(
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(entry.mark.size()), entry.mark.data()));
    }
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, asked[i], nullptr);
        if (reply != nullptr && reply->atom != XCB_ATOM_NONE) {
            ranges.push_back(listed[i].range);
        }
        std::free(reply);
    }
    return ranges;
}

}  // namespace platform::capture
