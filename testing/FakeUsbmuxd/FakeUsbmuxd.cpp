/*
 * Plays the usbmuxd daemon for tests over a real Unix or TCP socket. One thread runs State::loop,
 * which polls the listening socket, a wake descriptor and the clients, and it alone changes the
 * state while it runs. A connection starts as a request; Listen makes it a feed of device news,
 * and Connect makes it a tunnel to a SimulatedIPad or passes its socket to the device's video
 * peer. Public methods that touch this state post a task through call and wait for it. Closing a
 * client just marks it; reap removes it later.
 */
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Files/UniqueFd.h"

namespace fake_usbmuxd {

namespace {

using platform::files::UniqueFd;

// Four little-endian 32-bit fields: the length of the whole packet, this header included, then the
// version, a fixed 8, and the tag, which a reply repeats from its request.
constexpr std::size_t headerBytes = 16;
// The largest length a request may state, header included; a client that states more is closed.
constexpr std::uint32_t maxPacket = 65536;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Lowest byte first, whatever the machine's own order: 17 becomes 17, 0, 0, 0.
void putLE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t readLE32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Puts the header before the dictionary's XML; 300 bytes of XML give a length field of 316. The
// dictionary still belongs to the caller.
std::vector<std::uint8_t> packet(plist_t dict, std::uint32_t tag) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    std::vector<std::uint8_t> out;
    putLE32(out, static_cast<std::uint32_t>(headerBytes) + length);
    putLE32(out, 1);
    putLE32(out, 8);
    putLE32(out, tag);
    out.insert(out.end(), xml, xml + length);
    plist_to_xml_free(xml);
    return out;
}

// handleRequest answers 0 for success, 1 for a request it can't serve, 2 for an unknown device and
// 3 for a port nobody listens on; a device can also set its own number for its link port.
std::vector<std::uint8_t> resultPacket(std::int64_t number, std::uint32_t tag) {
    PlistPtr dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(dict.get(), "Number", plist_new_uint(static_cast<std::uint64_t>(number)));
    return packet(dict.get(), tag);
}

std::vector<std::uint8_t> attachedPacket(const FakeUsbmuxd::Device& device) {
    PlistPtr dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(dict.get(), "DeviceID", plist_new_uint(static_cast<std::uint64_t>(device.deviceID)));
    plist_t properties = plist_new_dict();
    // An optional property that is not set is left out altogether, so a client sees the key
    // missing rather than empty.
    if (device.connectionType) {
        plist_dict_set_item(properties, "ConnectionType", plist_new_string(device.connectionType->c_str()));
    }
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(static_cast<std::uint64_t>(device.deviceID)));
    if (device.productID) {
        plist_dict_set_item(properties, "ProductID",
                            plist_new_uint(static_cast<std::uint64_t>(*device.productID)));
    }
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(device.serialNumber.c_str()));
    // The outer dictionary takes ownership here, so freeing it frees the properties too.
    plist_dict_set_item(dict.get(), "Properties", properties);
    // Tag 0, as this announces something and answers no request.
    return packet(dict.get(), 0);
}

std::vector<std::uint8_t> detachedPacket(std::int64_t deviceID) {
    PlistPtr dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(dict.get(), "DeviceID", plist_new_uint(static_cast<std::uint64_t>(deviceID)));
    return packet(dict.get(), 0);
}

struct Request {
    std::string messageType;
    std::optional<std::uint64_t> deviceID;
    std::optional<std::uint64_t> portNumber;
};

// Gives none when the payload is no dictionary or has no MessageType string. A number that is
// missing or of another type is just left unset, and handleRequest decides whether it was needed.
std::optional<Request> parseRequest(std::span<const std::uint8_t> payload) {
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(payload.data()),
                      static_cast<std::uint32_t>(payload.size()), &root);
    // Frees the tree on every way out. The nodes looked up below are borrowed from it and must not
    // be freed themselves.
    const PlistPtr owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    Request request;
    plist_t type = plist_dict_get_item(root, "MessageType");
    if (type == nullptr || plist_get_node_type(type) != PLIST_STRING) {
        return std::nullopt;
    }
    char* text = nullptr;
    plist_get_string_val(type, &text);
    request.messageType = text == nullptr ? "" : text;
    // plist_get_string_val hands out a copy that the caller has to free.
    std::free(text);
    for (auto [key, target] :
         {std::pair{"DeviceID", &request.deviceID}, std::pair{"PortNumber", &request.portNumber}}) {
        plist_t node = plist_dict_get_item(root, key);
        if (node != nullptr && plist_get_node_type(node) == PLIST_UINT) {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            *target = value;
        }
    }
    return request;
}

UniqueFd listenUnix(const std::string& path, int backlog) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds, so the zeroed struct always leaves a
    // terminating NUL.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        return {};
    }
    return fd;
}

// With wanted 0 the system picks a free port, and getsockname then tells which. On failure the
// result is an empty descriptor and bound is left as it was.
UniqueFd listenTcp(std::uint16_t wanted, int backlog, std::uint16_t& bound) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // SO_REUSEADDR lets a restarted daemon bind its former port while old connections still linger
    // in TIME_WAIT.
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), backlog) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// All that the daemon's thread works on. Once that thread runs, others change this through tasks;
// the mutex guards just the task queue, so the remaining fields need no lock.
struct FakeUsbmuxd::State {
    // A client starts as request, the one kind whose input is parsed as packets. Input of a
    // listener or a silent client is thrown away, and that of a tunnel goes to its iPad as it
    // comes.
    enum class Kind { request, listener, silent, tunnel };

    struct Client {
        UniqueFd fd;
        Kind kind = Kind::request;
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> output;
        // Tunnels: the index of their iPad in ipads.
        std::size_t link = 0;
        // Set for tunnels; 0 for the other kinds.
        std::int64_t deviceID = 0;
        // The entry stays in the map until reap, so loops over the clients and references to them
        // stay valid after a close.
        bool closing = false;
        // Tunnels whose iPad has stopped reading.
        bool stalled = false;
    };

    std::mutex mutex;
    // Each promise is fulfilled once its task has run, which is what releases the caller waiting
    // in call.
    std::deque<std::pair<std::function<void(State&)>, std::promise<void>>> tasks;
    UniqueFd wakeFd;
    bool finished = false;

    bool overTcp = false;
    int backlog = 16;
    // While false the listening socket is not polled, so new connections wait in its backlog.
    bool accepting = true;
    std::string path;
    std::uint16_t port = 0;
    UniqueFd listenFd;

    int nextClient = 0;
    // Keyed by a growing number rather than by descriptor, since the system gives a closed
    // descriptor's number out again.
    std::map<int, Client> clients;
    std::vector<Device> devices;
    ListenBehavior listenBehavior = ListenBehavior::answer;
    std::size_t listenRequests = 0;
    std::vector<ConnectRequest> connectRequests;
    // One entry for each tunnel ever opened and none is removed, so Client::link stays a valid
    // index and a snapshot still shows links that have ended.
    std::vector<SimulatedIPad> ipads;

    std::thread thread;

    // Queues first and then writes what the socket takes at once. Whatever is left waits for
    // POLLOUT, and later bytes line up behind it.
    void send(Client& client, std::span<const std::uint8_t> bytes) {
        client.output.insert(client.output.end(), bytes.begin(), bytes.end());
        flush(client);
    }

    void flush(Client& client) {
        while (!client.output.empty() && !client.closing) {
            const ssize_t written =
                ::send(client.fd.get(), client.output.data(), client.output.size(), MSG_NOSIGNAL);
            // MSG_NOSIGNAL above turns a write to a closed peer into an error here; without it
            // SIGPIPE would end the test program.
            if (written > 0) {
                client.output.erase(client.output.begin(), client.output.begin() + written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                // The other end is gone (EPIPE, ECONNRESET): for a tunnel its iPad
                // sees the link end, as when the end is read.
                closeClient(client);
            }
        }
    }

    void closeClient(Client& client) {
        client.closing = true;
        if (client.kind == Kind::tunnel) {
            ipads[client.link].markDisconnected();
        }
    }

    void reap() {
        // Closed as the entry goes.
        std::erase_if(clients, [](auto& entry) { return entry.second.closing; });
    }

    // Links are numbered in the order they open, so the highest index is the latest tunnel. Null
    // when the device has none open.
    Client* newestTunnel(std::int64_t deviceID) {
        Client* found = nullptr;
        for (auto& [id, client] : clients) {
            if (client.kind == Kind::tunnel && client.deviceID == deviceID && !client.closing &&
                (found == nullptr || client.link > found->link)) {
                found = &client;
            }
        }
        return found;
    }

    // The pointer goes into the devices vector and holds until a device is attached or detached.
    const Device* device(std::int64_t deviceID) const {
        const auto found = std::ranges::find(devices, deviceID, &Device::deviceID);
        return found == devices.end() ? nullptr : &*found;
    }

    // Answers one complete packet and settles what the connection is from then on. A payload that
    // can't be parsed ends the connection without an answer; a well-formed but unsupported one
    // gets result 1 and the client may ask again.
    void handleRequest(Client& client, std::uint32_t tag, std::span<const std::uint8_t> payload) {
        const auto request = parseRequest(payload);
        if (!request) {
            closeClient(client);
            return;
        }
        if (request->messageType == "Listen") {
            // Counted before the behaviour is looked at, so a Listen that gets no answer still
            // shows in the snapshot.
            listenRequests += 1;
            if (listenBehavior == ListenBehavior::silent) {
                client.kind = Kind::silent;
                return;
            }
            client.kind = Kind::listener;
            // The result goes before the devices, so a client has its answer before the first
            // announcement. Devices attached later reach it through attach.
            send(client, resultPacket(0, tag));
            for (const Device& present : devices) {
                send(client, attachedPacket(present));
            }
            if (listenBehavior == ListenBehavior::answerThenGarbage) {
                // Version 2 in the header: no client can read it.
                std::vector<std::uint8_t> garbage;
                for (const std::uint32_t field :
                     {std::uint32_t{17}, std::uint32_t{2}, std::uint32_t{8}, std::uint32_t{0}}) {
                    putLE32(garbage, field);
                }
                // The one payload byte that makes the stated length of 17 true, 16 of header and 1
                // more. The packet is complete, and a reader is not left waiting for the rest.
                garbage.push_back(0);
                send(client, garbage);
            } else if (listenBehavior == ListenBehavior::answerThenHangUp) {
                // Written first, so the client reads the answer before the end.
                closeClient(client);
            }
            return;
        }
        if (request->messageType != "Connect" || !request->deviceID || !request->portNumber) {
            send(client, resultPacket(1, tag));
            return;
        }
        const auto deviceID = static_cast<std::int64_t>(*request->deviceID);
        // The request carries the port in network byte order.
        const auto wirePort = static_cast<std::uint16_t>(*request->portNumber);
        // Swaps the two bytes: port 7000 is 0x1B58, arrives as 0x581B, which is 22555, and is
        // turned back to 7000.
        const auto hostPort = static_cast<std::uint16_t>((wirePort >> 8) | (wirePort << 8));
        // Noted before the outcome is known, so refused and unanswered requests are in the
        // snapshot too.
        connectRequests.push_back(ConnectRequest{deviceID, hostPort, tag});
        const Device* target = device(deviceID);
        if (target == nullptr) {
            send(client, resultPacket(2, tag));
            return;
        }
        if (!target->answersConnect) {
            client.kind = Kind::silent;
            return;
        }
        if (hostPort == target->videoPort && target->videoPeer) {
            // The result goes out first; from then on the socket is the video channel's.
            send(client, resultPacket(0, tag));
            // If part of the result is still queued the socket can't be handed over, since the
            // video peer's bytes would overtake it.
            if (!client.output.empty() || client.closing) {
                closeClient(client);
                return;
            }
            UniqueFd video = std::move(client.fd);
            // The descriptor has moved out, so reap drops the entry without closing the socket.
            // The peer runs on this thread and must not use a method that goes through call, which
            // would wait for this very thread.
            client.closing = true;
            target->videoPeer(std::move(video));
            return;
        }
        // The device's own connectResult counts on its link port alone; another port gives 3.
        const std::int64_t result = hostPort == target->linkPort ? target->connectResult : 3;
        if (result != 0) {
            send(client, resultPacket(result, tag));
            return;
        }
        client.kind = Kind::tunnel;
        client.deviceID = deviceID;
        // Taken before the new iPad is added, so it is the index that iPad is about to get.
        client.link = ipads.size();
        ipads.emplace_back(deviceID, hostPort, target->ipad);
        auto reply = resultPacket(0, tag);
        const auto greeting = ipads.back().greeting();
        // Result and greeting go out as one piece, so a client may find the iPad's first bytes in
        // the same read as the answer.
        reply.insert(reply.end(), greeting.begin(), greeting.end());
        send(client, reply);
    }

    // Input may hold part of a packet or several. The kind is looked at afresh on each pass,
    // because a request can change it: bytes that follow a Connect in the same buffer go to the
    // new tunnel.
    void handleInput(Client& client) {
        while (!client.closing && !client.input.empty()) {
            if (client.kind == Kind::tunnel) {
                ipads[client.link].receive(client.input);
                client.input.clear();
                return;
            }
            if (client.kind != Kind::request) {
                client.input.clear();
                return;
            }
            // Too little for a header; it stays in the buffer until more arrives.
            if (client.input.size() < headerBytes) {
                return;
            }
            const std::uint32_t length = readLE32(client.input.data());
            // A length below 16 would put the end of the payload before its start.
            if (length < headerBytes || length > maxPacket) {
                closeClient(client);
                return;
            }
            if (client.input.size() < length) {
                return;
            }
            const std::uint32_t tag = readLE32(client.input.data() + 12);
            // Copied out before the erase, which moves the remaining bytes to the front.
            const std::vector<std::uint8_t> payload(client.input.begin() + headerBytes,
                                                    client.input.begin() + length);
            client.input.erase(client.input.begin(), client.input.begin() + length);
            handleRequest(client, tag, payload);
        }
    }

    // Reads until nothing is left for now. When the other end has closed, what came before is
    // still handled first, so a request sent just before hanging up is counted.
    void readClient(Client& client) {
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t count = ::read(client.fd.get(), buffer, sizeof buffer);
            if (count > 0) {
                client.input.insert(client.input.end(), buffer, buffer + count);
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            handleInput(client);
            closeClient(client);
            return;
        }
        handleInput(client);
    }

    // Takes all connections waiting and tells whether there were any, which the loop uses to put
    // off its tasks.
    bool acceptClients() {
        bool accepted = false;
        for (;;) {
            UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                return accepted;
            }
            accepted = true;
            Client client;
            client.fd = std::move(fd);
            clients.emplace(nextClient++, std::move(client));
        }
    }

    void runTasks() {
        // The wake descriptor is emptied before the queue is taken. The other way round, a task
        // posted in between could lose its wake-up and leave its caller waiting.
        std::uint64_t count = 0;
        (void)::read(wakeFd.get(), &count, sizeof count);
        std::deque<std::pair<std::function<void(State&)>, std::promise<void>>> pending;
        {
            // Held just for the swap, so other threads can post while the tasks run.
            std::lock_guard lock(mutex);
            pending.swap(tasks);
        }
        for (auto& [task, done] : pending) {
            task(*this);
            // Reaped before the promise is fulfilled, so sockets the task closed are really closed
            // when call returns.
            reap();
            done.set_value();
        }
    }

    // Each round rebuilds the poll list in a fixed order: the wake descriptor, the listener if it
    // is polled, then the clients as listed in ids. The second half walks the results in that same
    // order.
    void loop() {
        while (!finished) {
            std::vector<pollfd> fds{{wakeFd.get(), POLLIN, 0}};
            const bool polledListener = listenFd && accepting;
            if (polledListener) {
                fds.push_back({listenFd.get(), POLLIN, 0});
            }
            std::vector<int> ids;
            for (const auto& [id, client] : clients) {
                ids.push_back(id);
                // POLLOUT is asked for just while output waits; an idle socket is nearly always
                // writable and poll would return at once each time.
                const short wanted =
                    static_cast<short>((client.stalled ? 0 : POLLIN) | (client.output.empty() ? 0 : POLLOUT));
                fds.push_back({client.fd.get(), wanted, 0});
            }
            // A poll cut short, by a signal for instance, fills in no events to act on, so the
            // round starts over.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            std::size_t index = 1;
            bool accepted = false;
            // The index moves past the listener's entry only when there is one, whether or not it
            // had an event; otherwise the clients' results would be read one place off.
            if (polledListener && (fds[index++].revents & POLLIN) != 0) {
                accepted = acceptClients();
            }
            for (const int id : ids) {
                const short events = fds[index++].revents;
                auto found = clients.find(id);
                if (found == clients.end()) {
                    continue;
                }
                if ((events & POLLOUT) != 0) {
                    flush(found->second);
                }
                if (found->second.stalled) {
                    // Hang-ups are reported even when not asked for; a stalled
                    // end would otherwise be polled in a busy loop.
                    if ((events & (POLLHUP | POLLERR)) != 0) {
                        closeClient(found->second);
                    }
                } else if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    readClient(found->second);
                }
            }
            reap();
            // New clients are read before any task runs, so a task sees every
            // request that was sent before it was called.
            if (!accepted && (fds[0].revents & POLLIN) != 0) {
                runTasks();
            }
        }
    }

    // The port starts as 0, so the system picks one. Storing it makes a restart bind the same port
    // again, so clients can keep the address they were given. For a Unix socket the old file must
    // go first, as bind fails on a path that exists.
    bool openListener() {
        if (overTcp) {
            std::uint16_t bound = 0;
            listenFd = listenTcp(port, backlog, bound);
            port = bound;
        } else {
            ::unlink(path.c_str());
            listenFd = listenUnix(path, backlog);
        }
        return listenFd.valid();
    }
};

FakeUsbmuxd::FakeUsbmuxd() : state_(std::make_unique<State>()) {}

std::unique_ptr<FakeUsbmuxd> FakeUsbmuxd::start() {
    return start(Options{});
}

// The wake descriptor and the listener are open before the thread starts, so a client can connect
// as soon as this returns. Null on failure; the destructor then finds no thread and just removes
// the folder, if one was made.
std::unique_ptr<FakeUsbmuxd> FakeUsbmuxd::start(Options options) {
    std::unique_ptr<FakeUsbmuxd> daemon(new FakeUsbmuxd());
    State& state = *daemon->state_;
    state.overTcp = options.overTcp;
    state.backlog = options.backlog;
    if (!options.overTcp) {
        std::string pattern = (std::filesystem::temp_directory_path() / "fake-usbmuxd-XXXXXX").string();
        // mkdtemp replaces the X's in place, so afterwards pattern holds the real folder name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return nullptr;
        }
        daemon->folder_ = pattern;
        daemon->socketPath_ = pattern + "/usbmuxd";
        state.path = daemon->socketPath_;
    }
    state.wakeFd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state.wakeFd || !state.openListener()) {
        return nullptr;
    }
    daemon->tcpPort_ = state.port;
    // The reference stays valid because the state lives on the heap and the destructor joins the
    // thread before it is freed.
    state.thread = std::thread([&state] { state.loop(); });
    return daemon;
}

// The stop is itself a task, so the thread sees it even while it sleeps in poll. The clients still
// connected are closed with the state.
FakeUsbmuxd::~FakeUsbmuxd() {
    if (state_->thread.joinable()) {
        call([](State& state) { state.finished = true; });
        state_->thread.join();
    }
    if (!folder_.empty()) {
        // The error is taken and dropped, since an exception leaving a destructor would end the
        // program.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Runs the task on the daemon's thread and returns when it is done, so a task may capture the
// caller's locals by reference. Calling it from that thread, or when the thread isn't running,
// would wait forever.
void FakeUsbmuxd::call(std::function<void(State&)> task) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.emplace_back(std::move(task), std::move(done));
    }
    const std::uint64_t one = 1;
    (void)::write(state_->wakeFd.get(), &one, sizeof one);
    finished.wait();
}

morvit_usb::UnixSocket::Address FakeUsbmuxd::address() const {
    if (state_->overTcp) {
        return morvit_usb::UnixSocket::Address::tcp("127.0.0.1", tcpPort_);
    }
    return morvit_usb::UnixSocket::Address::local(socketPath_);
}

// The form libusbmuxd takes in USBMUXD_SOCKET_ADDRESS: a host and port, or UNIX: and a path.
std::string FakeUsbmuxd::environmentValue() const {
    if (state_->overTcp) {
        char digits[8];
        // to_chars writes no terminating NUL, so the string is cut at the end it returns. A port
        // has at most five digits.
        const auto end = std::to_chars(digits, digits + sizeof digits, tcpPort_).ptr;
        return "127.0.0.1:" + std::string(digits, end);
    }
    return "UNIX:" + socketPath_;
}

// A device with the same id is replaced, and the listeners hear a second Attached with no Detached
// between. Tunnels already open to it stay open.
void FakeUsbmuxd::attach(Device device) {
    call([device = std::move(device)](State& state) {
        std::erase_if(state.devices,
                      [&](const Device& present) { return present.deviceID == device.deviceID; });
        state.devices.push_back(device);
        const auto announcement = attachedPacket(device);
        for (auto& [id, client] : state.clients) {
            if (client.kind == State::Kind::listener) {
                state.send(client, announcement);
            }
        }
    });
}

// Listeners are told even if the id was not attached. Tunnels to the device are closed, and their
// iPads see the link end.
void FakeUsbmuxd::detach(std::int64_t deviceID) {
    call([deviceID](State& state) {
        std::erase_if(state.devices, [&](const Device& present) { return present.deviceID == deviceID; });
        const auto announcement = detachedPacket(deviceID);
        for (auto& [id, client] : state.clients) {
            if (client.kind == State::Kind::listener) {
                state.send(client, announcement);
            } else if (client.kind == State::Kind::tunnel && client.deviceID == deviceID) {
                state.closeClient(client);
            }
        }
    });
}

// True means there was a tunnel to put the bytes into, not that the client has read them.
bool FakeUsbmuxd::ipadSendRaw(std::int64_t deviceID, const std::vector<std::uint8_t>& bytes) {
    bool sent = false;
    call([&](State& state) {
        if (auto* client = state.newestTunnel(deviceID)) {
            state.send(*client, bytes);
            sent = true;
        }
    });
    return sent;
}

// False with nothing sent when the payload can't be framed or no tunnel is open.
bool FakeUsbmuxd::ipadSend(std::int64_t deviceID, const std::vector<std::uint8_t>& payload) {
    const auto framed = SimulatedIPad::frame(payload);
    return framed && ipadSendRaw(deviceID, *framed);
}

bool FakeUsbmuxd::ipadSendKeepalive(std::int64_t deviceID) {
    return ipadSendRaw(deviceID, SimulatedIPad::keepaliveFrame());
}

bool FakeUsbmuxd::ipadClose(std::int64_t deviceID) {
    bool closed = false;
    call([&](State& state) {
        if (auto* client = state.newestTunnel(deviceID)) {
            state.closeClient(*client);
            closed = true;
        }
    });
    return closed;
}

// A stalled iPad leaves the client's bytes in the socket, so the client's writes block once the
// buffers are full. Output towards the client still goes out. Setting it back to false reads on
// from where it stopped.
bool FakeUsbmuxd::ipadSetStalled(std::int64_t deviceID, bool stalled) {
    bool found = false;
    call([&](State& state) {
        if (auto* client = state.newestTunnel(deviceID)) {
            client->stalled = stalled;
            found = true;
        }
    });
    return found;
}

// On a Unix socket the client's next write fails with EPIPE, while the other direction stays open.
bool FakeUsbmuxd::ipadStopTakingData(std::int64_t deviceID) {
    bool found = false;
    call([&](State& state) {
        if (auto* client = state.newestTunnel(deviceID)) {
            // Not polled for input any more, so the shut side is never read as an end.
            client->stalled = true;
            found = ::shutdown(client->fd.get(), SHUT_RD) == 0;
        }
    });
    return found;
}

void FakeUsbmuxd::setListenBehavior(ListenBehavior behavior) {
    call([behavior](State& state) { state.listenBehavior = behavior; });
}

void FakeUsbmuxd::setAccepting(bool accepting) {
    call([accepting](State& state) { state.accepting = accepting; });
}

// Closes kind by kind and reaps after each, so the listeners see their end before any tunnel goes
// down. The attached devices are kept and are announced again to clients that listen after a
// restart.
void FakeUsbmuxd::stopDaemon() {
    call([](State& state) {
        for (const auto kind :
             {State::Kind::listener, State::Kind::request, State::Kind::silent, State::Kind::tunnel}) {
            for (auto& [id, client] : state.clients) {
                if (client.kind == kind) {
                    state.closeClient(client);
                }
            }
            state.reap();
        }
        state.listenFd.reset();
    });
}

// Does nothing while the daemon is running. Counters, devices and past links carry over from
// before the stop.
void FakeUsbmuxd::restartDaemon() {
    call([](State& state) {
        if (!state.listenFd) {
            (void)state.openListener();
        }
    });
}

bool FakeUsbmuxd::isRunning() {
    bool running = false;
    call([&](State& state) { running = state.listenFd.valid(); });
    return running;
}

// Copied within a single task, so the numbers belong to one moment. listenRequests counts since
// the start, while listeners counts those connected now.
FakeUsbmuxd::Snapshot FakeUsbmuxd::snapshot() {
    Snapshot result;
    call([&](State& state) {
        result.listenRequests = state.listenRequests;
        result.listeners = static_cast<std::size_t>(std::ranges::count_if(
            state.clients, [](const auto& entry) { return entry.second.kind == State::Kind::listener; }));
        result.connectRequests = state.connectRequests;
        for (const auto& ipad : state.ipads) {
            result.links.push_back(ipad.record());
        }
    });
    return result;
}

}  // namespace fake_usbmuxd
