/*
 * Keeps one copy of the program running per account and lets a second launch bring up the first
 * one's window. claimLaunch tries the lock until it is taken or a reason to give up is found; when
 * another copy holds it, askToShow sends that copy a short request over a Unix socket. At the
 * other end ShowRequests accepts the connection, answers and runs its show callback, driven by the
 * executor's watches and timers. Both ends must work out the same socket path, which
 * showSocketPath gives. launchEnd turns the claim into an exit status and a line for the user.
 */
#include "DiridaZurudidor/App/OneCopy.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Platform/Signals/StopSignals.h"

namespace dirida_zurudidor_app {

namespace {

// The newline marks the end, so a message cut short never equals the whole one. Both sides compare
// the complete text, and both must change together.
constexpr std::string_view request = "show\n";
constexpr std::string_view answer = "shown\n";

std::string signalName(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(number);
    }
}

// The path must fit with its terminating zero: with the 108 bytes Linux gives sun_path, 107
// characters pass and 108 do not. An empty path is refused because a leading zero byte would mean
// an abstract name on Linux, with no file behind it.
std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The user on the other end of a connected socket.
std::optional<uid_t> peerUser(int fd) {
    // The kernel records these credentials itself; nothing the other side sends can change them.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace

// An absolute XDG_RUNTIME_DIR wins: /run/user/1000 gives /run/user/1000/vesk-xt.socket. Unset or
// relative, it gives way to the lock file's folder. A runtime path too long for a socket address
// gives none; the lock's folder is not tried then.
std::optional<std::filesystem::path> showSocketPath(const std::optional<std::filesystem::path>& lockPath) {
    std::optional<std::filesystem::path> path;
    if (const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        path = std::filesystem::path(runtime) / "vesk-xt.socket";
    } else if (lockPath) {
        path = lockPath->parent_path() / "show.socket";
    }
    if (!path || !addressOf(*path)) {
        return std::nullopt;
    }
    return path;
}

ShowRequests::ShowRequests(platform::executor::Executor& executor, std::filesystem::path path,
                           platform::files::UniqueFd fd, std::function<void()> show)
    : executor_(executor), path_(std::move(path)), fd_(std::move(fd)), show_(std::move(show)) {}

// Replaces a socket file already at the path, since bind() fails on an existing name even when
// nobody listens there any more. It does not ask whether another copy still uses that file.
std::expected<std::unique_ptr<ShowRequests>, std::string> ShowRequests::listen(
    platform::executor::Executor& executor, std::filesystem::path path, std::function<void()> show) {
    const auto address = addressOf(path);
    if (!address) {
        return std::unexpected("the socket path " + path.string() + " is too long");
    }
    // lstat() does not follow a symbolic link, so a link at this path counts as something other
    // than a socket and stays.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            return std::unexpected(path.string() + " exists and is not a socket; it is left alone");
        }
        ::unlink(path.c_str());
    }
    // Non-blocking, so that accept() can take connections until none is left without holding up
    // the executor.
    platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return std::unexpected(std::string("cannot make a socket: ") + std::strerror(errno));
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected("cannot listen at " + path.string() + ": " + std::strerror(errno));
    }
    // Only this user may even connect; the peer check below is the real guard.
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), static_cast<int>(maxClients)) != 0) {
        ::unlink(path.c_str());
        return std::unexpected("cannot listen at " + path.string() + ": " + std::strerror(errno));
    }
    // The file's own identity is kept for the destructor's comparison. It has to come from the
    // path: fstat() on the descriptor would describe the socket, not its name in the file system.
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) != 0) {
        return std::unexpected("cannot listen at " + path.string() + ": " + std::strerror(errno));
    }
    std::unique_ptr<ShowRequests> requests(
        new ShowRequests(executor, std::move(path), std::move(fd), std::move(show)));
    requests->inode_ = bound.st_ino;
    requests->device_ = bound.st_dev;
    // Watching starts once the object is at its final place, because the callbacks hold its
    // address.
    requests->watchListener();
    return requests;
}

// The watches and timers go first: their callbacks use this object and must not run once it is
// gone.
ShowRequests::~ShowRequests() {
    watch_.cancel();
    resume_.cancel();
    for (auto& [fd, client] : clients_) {
        client.watch.cancel();
        client.timeout.cancel();
    }
    clients_.clear();
    // Only our own socket file: another copy may have replaced it since.
    struct stat onDisk {};
    if (::lstat(path_.c_str(), &onDisk) == 0 && onDisk.st_ino == inode_ && onDisk.st_dev == device_) {
        ::unlink(path_.c_str());
    }
}

// Called at the start and again after each rest in accept(), which cancels the watch before it.
void ShowRequests::watchListener() {
    watch_ = executor_.watchReadable(fd_.get(), [this] { accept(); });
}

void ShowRequests::accept() {
    // A few at a time: a flood of connections gets the loop back between turns, for the
    // connections already in.
    for (std::size_t taken = 0; taken < maxClients; ++taken) {
        platform::files::UniqueFd client(
            ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) {
            // The interrupted call or the connection that vanished counts as one of the turns, so
            // the loop stays bounded.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // Running out of descriptors is such a failure. With the watch left on, the executor
            // would call back at once, over and over.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // The waiting connection stays queued and the socket stays
                // readable: rest, then try again.
                watch_.cancel();
                resume_ = executor_.postAt(executor_.now() + acceptPause, [this] { watchListener(); });
            }
            return;
        }
        const auto user = peerUser(client.get());
        if (!user || *user != ::geteuid()) {
            continue;  // closed unheard
        }
        const int fd = client.get();
        Client entry;
        entry.fd = std::move(client);
        // A rising number rather than a time, so the order of arrival has no ties.
        entry.since = ++accepted_;
        clients_.emplace(fd, std::move(entry));
        // A launch has most likely said its request already: hear it now.
        read(fd);
        // read() drops the entry when it has heard a full request, a wrong one or the end of the
        // connection. What is left still owes some bytes and needs a watch and a time limit.
        if (!clients_.contains(fd)) {
            continue;
        }
        // The newcomer is counted already, so one goes when the count reaches maxClients + 1. The
        // newcomer has the highest number and is not the one picked, which the at() below relies
        // on.
        if (clients_.size() > maxClients) {
            // The oldest waiting one makes room, heard one last time.
            const auto oldest =
                std::ranges::min_element(clients_, {}, [](const auto& held) { return held.second.since; });
            const int old = oldest->first;
            read(old);
            // read() may have dropped it already; drop() does nothing then.
            drop(old);
        }
        Client& kept = clients_.at(fd);
        kept.watch = executor_.watchReadable(fd, [this, fd] { read(fd); });
        // A client that connects and never finishes its request holds its place no longer than
        // clientTimeout.
        kept.timeout = executor_.postAt(executor_.now() + clientTimeout, [this, fd] { drop(fd); });
    }
}

// Takes one piece of a client's request and decides whether to wait, answer or close. It may erase
// the client, so callers must look the descriptor up again afterwards.
void ShowRequests::read(int fd) {
    const auto found = clients_.find(fd);
    if (found == clients_.end()) {
        return;
    }
    Client& client = found->second;
    char buffer[maxRequest];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    // Zero means that the other side closed before its request was complete.
    if (got <= 0) {
        drop(fd);
        return;
    }
    client.heard.append(buffer, static_cast<std::size_t>(got));
    // "sh" is the start of the request, so the client stays. "shx" is not, and "show\nx" is too
    // long to equal it: both are dropped without an answer.
    if (client.heard.size() < request.size() && std::string_view(request).starts_with(client.heard)) {
        return;  // the rest is on its way
    }
    // Settled before drop(), which destroys the entry that `client` refers to.
    const bool asked = client.heard == request;
    if (asked) {
        // MSG_NOSIGNAL keeps a launch that has already gone from ending this process with SIGPIPE.
        // The window is shown even if the answer cannot be sent.
        [[maybe_unused]] const auto sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    drop(fd);
    if (asked && show_) {
        show_();
    }
}

// The watch is cancelled before the entry goes, since the system may give the same descriptor
// number to the next connection. A descriptor no longer in the map is ignored, so a second call
// does no harm.
void ShowRequests::drop(int fd) {
    const auto found = clients_.find(fd);
    if (found != clients_.end()) {
        found->second.watch.cancel();
        found->second.timeout.cancel();
        clients_.erase(found);
    }
}

// True when the complete answer came within the patience. Every failure gives false alike, whether
// nobody listens, another user does or the answer is late, so the caller can simply try again.
bool askToShow(const std::filesystem::path& path, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    // Fixed before connecting, so time spent there shortens the wait for the answer.
    const auto giveUpAt = Clock::now() + patience;
    const auto address = addressOf(path);
    if (!address) {
        return false;
    }
    platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return false;
    }
    // connect() waits while the copy's queue of connections is full, and a copy
    // that does not accept has it full soon: no longer than the patience.
    const auto limit = std::max(patience, std::chrono::milliseconds(1));
    // At least 1 ms, because a zero SO_SNDTIMEO means no limit at all. A patience of 1500 ms
    // becomes 1 second and 500000 microseconds.
    const timeval sendLimit{static_cast<time_t>(limit.count() / 1000),
                            static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return false;
    }
    // Only a copy of our own user is asked.
    const auto user = peerUser(fd.get());
    if (!user || *user != ::geteuid()) {
        return false;
    }
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::string reply;
    char buffer[16];
    pollfd waiting{fd.get(), POLLIN, 0};
    while (reply.size() < answer.size()) {
        // Rounded up: with 0.4 ms left poll() waits 1 ms, where rounding down would give 0 and end
        // the loop early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUpAt - Clock::now());
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    // The answer may arrive in pieces, but its bytes must match exactly; a partial or longer reply
    // counts as none.
    return reply == answer;
}

std::optional<int> ProcessLaunchWaits::restUntil(Clock::time_point until) {
    return platform::signals::waitForStopSignal(until - Clock::now());
}

bool ProcessLaunchWaits::askToShow(const std::filesystem::path& socket, Clock::time_point giveUpAt) {
    // The qualified name is needed: a plain askToShow here would find this member function instead
    // of the free one.
    return dirida_zurudidor_app::askToShow(socket,
                                           std::chrono::ceil<std::chrono::milliseconds>(giveUpAt - Clock::now()));
}

// None means that the launch goes on. Status 0 stands for a launch that did what was wanted, shown
// or stopped on request; 1 for one the user has to act on.
std::optional<LaunchEnd> launchEnd(const LaunchClaim& claim) {
    switch (claim.outcome) {
        case LaunchClaim::Outcome::run:
            return std::nullopt;
        case LaunchClaim::Outcome::shown:
            return LaunchEnd{0,
                             "vesk-xt: Vesk XT is already running on this account; it shows its window now. "
                             "This launch ends here."};
        case LaunchClaim::Outcome::unanswered:
            return LaunchEnd{
                1,
                "vesk-xt: Vesk XT is already running on this account, but it could not be asked to show "
                "its window (it did not answer). This launch ends here. If no Vesk XT window comes up, quit "
                "the running "
                "copy (Quit Vesk XT in its tray panel, or end its process) and start Vesk XT again."};
        case LaunchClaim::Outcome::stillEnding:
            return LaunchEnd{
                1,
                "vesk-xt: Vesk XT is ending on this account, and it has not ended yet. This launch "
                "ends here: start Vesk XT again in a moment."};
        case LaunchClaim::Outcome::stopped:
            return LaunchEnd{0,
                             "vesk-xt: stopped (" + signalName(claim.stopSignal) +
                                 ") while it waited to start. This launch ends here; nothing was started."};
        // Leaves the switch for the return below it, which names the holder.
        case LaunchClaim::Outcome::refused:
            break;
    }
    return LaunchEnd{1, "vesk-xt: " + claim.holder +
                            " is running on this account and already receives as this computer. Quit it "
                            "first, then start Vesk XT again."};
}

LaunchClaim claimLaunch(const std::optional<std::filesystem::path>& lockPath,
                        const std::optional<std::filesystem::path>& socket, ClaimPatience patience,
                        const std::function<void()>& waitingForEnd) {
    ProcessLaunchWaits waits;
    return claimLaunch(lockPath, socket, patience, waitingForEnd, waits);
}

// Each round tries the lock afresh, so a holder that ends in the meantime lets this launch run.
// The waits come in through `waits`, which also supplies the time, so both deadlines follow its
// clock.
LaunchClaim claimLaunch(const std::optional<std::filesystem::path>& lockPath,
                        const std::optional<std::filesystem::path>& socket, ClaimPatience patience,
                        const std::function<void()>& waitingForEnd, LaunchWaits& waits) {
    using platform::receiver_lock::ReceiverLock;
    constexpr auto retry = std::chrono::milliseconds(100);
    LaunchClaim claim;
    if (!lockPath) {
        return claim;
    }
    auto answerBy = waits.now() + patience.answer;
    // Set when the holder is first seen ending and not moved afterwards, so waitingForEnd is
    // called at most once however many rounds follow.
    std::optional<LaunchWaits::Clock::time_point> endBy;
    // Rests before the next try, up to `until` at the latest; false when a stop signal came.
    const auto rest = [&](LaunchWaits::Clock::time_point until) {
        // Rests 100 ms, or less near the deadline: with 30 ms left it rests 30.
        if (const auto signal = waits.restUntil(std::min(waits.now() + retry, until))) {
            claim.outcome = LaunchClaim::Outcome::stopped;
            claim.stopSignal = *signal;
            return false;
        }
        return true;
    };
    while (true) {
        auto acquired = ReceiverLock::acquire(*lockPath, ReceiverLock::applicationHolder);
        if (acquired) {
            claim.outcome = LaunchClaim::Outcome::run;
            claim.lock.emplace(std::move(*acquired));
            return claim;
        }
        // No holder means that the lock failed for some other reason than being held. The launch
        // goes on without a lock and carries the reason as a warning.
        if (!acquired.error().holder) {
            claim.outcome = LaunchClaim::Outcome::run;
            claim.warning = acquired.error().reason;
            return claim;
        }
        claim.holder = *acquired.error().holder;
        const bool application = claim.holder == ReceiverLock::applicationHolder;
        if (application && acquired.error().ending) {
            // Showing a copy that is ending would leave nothing running: its end is waited for.
            if (!endBy) {
                endBy = waits.now() + patience.ending;
                if (waitingForEnd) {
                    waitingForEnd();
                }
            }
            if (waits.now() >= *endBy) {
                claim.outcome = LaunchClaim::Outcome::stillEnding;
                return claim;
            }
            // A launch that takes the lock first is given the whole patience to answer.
            answerBy = waits.now() + patience.answer;
            if (!rest(*endBy)) {
                return claim;
            }
            continue;
        }
        // May use up all the time to answerBy when the copy accepts but stays silent. A missing
        // socket fails at once, and the rest below then spaces out the tries.
        if (application && socket && waits.askToShow(*socket, answerBy)) {
            claim.outcome = LaunchClaim::Outcome::shown;
            return claim;
        }
        // Another kind of holder is not asked to show anything and not waited for.
        if (!application) {
            claim.outcome = LaunchClaim::Outcome::refused;
            return claim;
        }
        // Only a running application is waited for: it may still be opening its socket.
        if (!socket || waits.now() >= answerBy) {
            claim.outcome = LaunchClaim::Outcome::unanswered;
            return claim;
        }
        if (!rest(answerBy)) {
            return claim;
        }
    }
}

}  // namespace dirida_zurudidor_app
