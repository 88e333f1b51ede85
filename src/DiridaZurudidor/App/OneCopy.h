#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Executor/Executor.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/ReceiverLock/ReceiverLock.h"

// One copy of the application per account. The running copy holds the
// receiver lock (the one `tablet-probe receive` takes) and listens on a local
// socket of its own user; a second launch finds the lock held, asks the
// running copy to show itself and ends. The request carries nothing but
// "show": nothing in it can steer the running copy.
namespace dirida_zurudidor_app {

// What a launch comes to.
struct LaunchClaim {
    enum class Outcome : std::uint8_t {
        // This launch runs: it holds the lock (or none could be tried: warning says why).
        run,
        // The running copy was asked to show itself; this launch ends.
        shown,
        // The application runs (it holds the lock) but could not be asked to show itself:
        // it did not answer within the patience given; this launch ends.
        unanswered,
        // Another receiver (holder) runs.
        refused,
        // The application is ending but did not end within the patience given for it.
        stillEnding,
        // A stop signal (stopSignal) came while the launch waited; it ends without the lock.
        stopped,
    };
    Outcome outcome = Outcome::run;
    std::optional<platform::receiver_lock::ReceiverLock> lock;
    std::string holder;
    std::string warning;
    int stopSignal = 0;
};

struct ClaimPatience {
    // How long a running copy may take to answer (it opens its socket a
    // moment after taking the lock).
    std::chrono::milliseconds answer = std::chrono::seconds(3);
    // How long an ending copy may take to end. Its shutdown waits at most
    // 2 s for Display mode, 5 s for the receiver and 2 s for the deep
    // recording, and letting go of the receiver at most 2 s more.
    std::chrono::milliseconds ending = std::chrono::seconds(20);
};

// What a launch waits on: the time, the rests between its tries, which a
// stop signal cuts short, and asking the running copy. Behind an interface so
// that the launch's deadlines can be followed in virtual time.
class LaunchWaits {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~LaunchWaits() = default;
    virtual Clock::time_point now() = 0;
    // Rests until `until`; the number of a stop signal that came first, else none.
    virtual std::optional<int> restUntil(Clock::time_point until) = 0;
    // Asks the copy listening at socket to show itself (askToShow), giving up at giveUpAt.
    virtual bool askToShow(const std::filesystem::path& socket, Clock::time_point giveUpAt) = 0;
};

// This process's: the steady clock, askToShow, and rests that end on a stop
// signal, which the caller has blocked (it is taken here, not left pending).
class ProcessLaunchWaits final : public LaunchWaits {
public:
    Clock::time_point now() override { return Clock::now(); }
    std::optional<int> restUntil(Clock::time_point until) override;
    bool askToShow(const std::filesystem::path& socket, Clock::time_point giveUpAt) override;
};

// Takes the receiver lock at lockPath, or hands over to the copy that holds
// it: a running application is asked to show itself through socket, for up to
// patience.answer in all (each ask gives up when that is up); the lock is tried
// again meanwhile, so a copy that quits in between is followed by this one. An
// application that says it is ending (its shutdown has begun) is not asked: the
// lock is waited for, up to patience.ending, and this launch runs once it has
// it; waitingForEnd is called once as that wait begins. A stop signal while the launch waits ends
// it at once, without the lock. Without a lock path the launch runs.
LaunchClaim claimLaunch(const std::optional<std::filesystem::path>& lockPath,
                        const std::optional<std::filesystem::path>& socket, ClaimPatience patience,
                        const std::function<void()>& waitingForEnd, LaunchWaits& waits);
// The same with this process's waits.
LaunchClaim claimLaunch(const std::optional<std::filesystem::path>& lockPath,
                        const std::optional<std::filesystem::path>& socket, ClaimPatience patience = {},
                        const std::function<void()>& waitingForEnd = nullptr);
// What a launch says as it begins to wait for an ending copy.
inline constexpr std::string_view waitingForEndLine =
    "vesk-xt: Vesk XT is ending on this account; this launch starts once it has ended.";

// How a launch that does not run ends: what it says on stderr and its exit status
// (0 once the running copy shows itself, or when a stop signal ended the wait as
// it ends a running copy; 1 when nothing was shown). None when the launch runs;
// a warning of the claim is the caller's to print then.
struct LaunchEnd {
    int status = 0;
    std::string message;
};
std::optional<LaunchEnd> launchEnd(const LaunchClaim& claim);

// Where the running copy listens: $XDG_RUNTIME_DIR/vesk-xt.socket, else
// beside the receiver lock; none when neither folder is known or the path
// would be too long for a socket address.
std::optional<std::filesystem::path> showSocketPath(const std::optional<std::filesystem::path>& lockPath);

// The running copy's side. Only connections from this process's own user are
// heard; each may say "show\n" once and is answered "shown\n". A launch says its
// request as soon as it connects, so each connection is read the moment it is
// accepted, before anything else is let in. At most maxClients wait to finish
// their request; a newer one takes the place of the oldest (read one last time
// first), and one that says nothing whole within clientTimeout is closed, so
// silent or reconnecting ones never keep out a later launch. A few connections
// are accepted per turn of the loop, so a flood of them cannot hold it. When
// accepting fails (no descriptors left, say) the socket rests for acceptPause
// before it is heard again, instead of waking the loop at once over and over.
class ShowRequests {
public:
    // Replaces a socket left behind at path (the caller holds the lock, so no
    // other copy listens there); refuses to touch anything there that is not a
    // socket. show runs on executor.
    static std::expected<std::unique_ptr<ShowRequests>, std::string> listen(
        platform::executor::Executor& executor, std::filesystem::path path, std::function<void()> show);
    ~ShowRequests();
    ShowRequests(const ShowRequests&) = delete;
    ShowRequests& operator=(const ShowRequests&) = delete;

    // A request at most this long; longer talk is cut off.
    static constexpr std::size_t maxRequest = 16;
    // Connections heard at once; more are closed at once.
    static constexpr std::size_t maxClients = 4;
    // How long a connection may take to say its request.
    static constexpr base::Duration clientTimeout = base::Duration::seconds(2);
    // How long the socket rests after accepting failed.
    static constexpr base::Duration acceptPause = base::Duration::milliseconds(250);

private:
    ShowRequests(platform::executor::Executor& executor, std::filesystem::path path,
                 platform::files::UniqueFd fd, std::function<void()> show);
    void accept();
    void watchListener();
    void read(int fd);
    void drop(int fd);

    struct Client {
        platform::files::UniqueFd fd;
        // The order connections came in, to let the oldest go first.
        std::uint64_t since = 0;
        platform::executor::TaskHandle watch;
        platform::executor::TaskHandle timeout;
        std::string heard;
    };

    platform::executor::Executor& executor_;
    std::filesystem::path path_;
    // The socket file made, so that only it is removed again.
    ino_t inode_ = 0;
    dev_t device_ = 0;
    platform::files::UniqueFd fd_;
    std::function<void()> show_;
    platform::executor::TaskHandle watch_;
    platform::executor::TaskHandle resume_;
    std::map<int, Client> clients_;
    std::uint64_t accepted_ = 0;
};

// The second copy's side: asks the copy listening at path to show itself.
// True once it answered; false when nothing listens there, the listener is
// another user's, or it did not answer within patience (connecting included:
// a copy that does not accept has its queue of connections full soon).
bool askToShow(const std::filesystem::path& path,
               std::chrono::milliseconds patience = std::chrono::seconds(2));

}  // namespace dirida_zurudidor_app
