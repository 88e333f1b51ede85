#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace platform::capture {

// The X connections this process makes its windows through, so that the
// capture knows those windows for its own. The X server hands every client a
// range of resource ids and refuses an id outside it, so a window whose id
// falls in the range of a listed connection was made by this process: what
// its properties say, and what the host was called when it was made, play no
// part. One list for the process; safe to use from any thread.
class OwnClients {
public:
    // Keeps a connection listed while it lives.
    class Listing {
    public:
        Listing() = default;
        ~Listing();
        Listing(Listing&& other) noexcept;
        Listing& operator=(Listing&& other) noexcept;
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;

        // False for the empty listing of a connection that could not be listed.
        explicit operator bool() const { return key_ != 0; }

    private:
        friend class OwnClients;
        explicit Listing(std::uint64_t key) : key_(key) {}
        std::uint64_t key_ = 0;
    };

    struct Range {
        std::uint32_t base = 0;
        std::uint32_t mask = 0;
        bool contains(std::uint32_t id) const { return (id & ~mask) == base; }
        bool operator==(const Range&) const = default;
    };

    // Lists the connection's id range until the listing is destroyed, which must
    // happen before the connection closes (the server may give the range to the
    // next client). Leaves a mark on that X server (an atom of a name unique to
    // this listing) by which another connection tells whether it talks to the
    // same server. Empty when the connection has failed.
    [[nodiscard]] static Listing add(xcb_connection_t* connection);

    // Changes whenever a connection is listed or unlisted.
    static std::uint64_t version();
    // The listed ranges on the X server that `connection` talks to; each listed
    // connection costs one round trip.
    static std::vector<Range> rangesOn(xcb_connection_t* connection);
};

}  // namespace platform::capture
