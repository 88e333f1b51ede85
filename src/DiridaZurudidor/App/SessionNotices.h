#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiridaZurudidor/CompanionPorts.h"
#include "Platform/Session/LoginSessionWatcher.h"
#include "Platform/Session/SleepInhibitor.h"

namespace dirida_zurudidor_app {

// logind's sleep, wake, lock and session switches as the model's system
// notices. While the application runs it holds a sleep delay inhibitor: on
// PrepareForSleep(true) the will-sleep handlers run (recordings are flushed
// there, and the receiver's stop is handed to its queue) and the inhibitor is
// released once they are done and every hold they took is dropped (the
// receiver reported back), so the machine sleeps after that; on wake it is
// taken again.
class SessionNotices : public std::enable_shared_from_this<SessionNotices> {
public:
    using Log = std::function<void(const std::string&)>;

    // Without logind the notices stay silent; the log says why.
    static std::shared_ptr<SessionNotices> start(platform::executor::Executor& main,
                                                 platform::session::LogindOptions options, Log log);

    dirida_zurudidor::Registration observe(duroro_daved_core::SystemSuspension::Event event,
                                           std::function<void()> handler);
    dirida_zurudidor::Registration observeLock(std::function<void(bool locked)> handler);
    // Keeps the inhibitor of the sleep under way (taken by a will-sleep
    // handler) until dropped; a hold outlived by its sleep does nothing.
    dirida_zurudidor::Registration holdSleep();

    bool holdsInhibitor() const { return inhibitor_ && inhibitor_->isHeld(); }

private:
    SessionNotices(platform::session::LogindOptions options, Log log)
        : options_(std::move(options)), log_(std::move(log)) {}
    void handle(platform::session::SessionEvent event);
    void run(duroro_daved_core::SystemSuspension::Event event);
    void takeInhibitor();
    // Releases the inhibitor once the sleep's handlers and holds are done.
    void releaseForSleep();

    platform::session::LogindOptions options_;
    Log log_;
    std::shared_ptr<platform::session::LogindSessionWatcher> watcher_;
    std::optional<platform::session::SleepInhibitor> inhibitor_;
    // A sleep is under way (its handlers ran, the inhibitor not yet released),
    // with this many holds; each wake starts a new round.
    bool sleeping_ = false;
    std::size_t sleepHolds_ = 0;
    std::uint64_t sleepRound_ = 0;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::pair<duroro_daved_core::SystemSuspension::Event, std::function<void()>>> handlers_;
    std::map<std::uint64_t, std::function<void(bool)>> lockHandlers_;
};

}  // namespace dirida_zurudidor_app
