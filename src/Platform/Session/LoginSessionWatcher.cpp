/*
 * Turns logind's bus signals into SessionEvent values and hands them to the owner's handler on the
 * executor. A readable bus descriptor, or a task posted to the executor, leads to drain, which
 * lets sd-bus dispatch its messages; the callbacks append to pending_, and drain empties that
 * queue into the handler once dispatching is over. Executor tasks hold weak references, so they do
 * not keep the watcher alive. A broken connection sets lost_, and watchLost is the last event
 * queued.
 */
#include "Platform/Session/LoginSessionWatcher.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Base/Overloaded.h"

namespace platform::session {

namespace {

// Messages dispatched per wake-up before yielding to other work on the executor.
constexpr int kMaxMessagesPerDrain = 64;

std::string errorText(int errorNumber) {
    // strerror is not thread-safe; strerrordesc_np reads a constant table.
    const char* text = strerrordesc_np(errorNumber);
    return text != nullptr ? text : "unknown error";
}

}  // namespace

struct LogindSignals {
    static int onPrepareForSleep(sd_bus_message* message, void* context, sd_bus_error* error);
    static int onPropertiesChanged(sd_bus_message* message, void* context, sd_bus_error* error);
};

std::string SessionError::describe() const {
    return std::visit(base::Overloaded{
                          [](const BusUnavailable& e) {
                              return "login manager bus unavailable: " + errorText(e.errorNumber);
                          },
                          [](const SubscribeFailed& e) {
                              return "login manager signals unavailable: " + errorText(e.errorNumber);
                          },
                      },
                      value_);
}

LogindSessionWatcher::LogindSessionWatcher(executor::Executor& executor, Handler handler, BusHandle bus,
                                           std::string path)
    : executor_(executor),
      handler_(std::move(handler)),
      bus_(std::move(bus)),
      sessionPath_(std::move(path)) {}

// Cancelled in the body, before any member is destroyed, so the descriptor is no longer watched
// when the slots and then the bus go.
LogindSessionWatcher::~LogindSessionWatcher() {
    watch_.cancel();
}

std::expected<std::shared_ptr<LogindSessionWatcher>, SessionError> LogindSessionWatcher::start(
    executor::Executor& executor, LogindOptions options, Handler handler) {
    auto bus = openLogindBus(options);
    if (!bus) {
        return std::unexpected(SessionError::busUnavailable(bus.error()));
    }
    std::string path = findSessionPath(bus->get(), options);
    // The path goes into a match rule, so only a well-formed object path is used.
    if (!path.empty() && sd_bus_object_path_is_valid(path.c_str()) <= 0) {
        // An empty path skips the session subscription below; sleep and wake are still reported.
        path.clear();
    }
    std::shared_ptr<LogindSessionWatcher> watcher(
        new LogindSessionWatcher(executor, std::move(handler), std::move(*bus), std::move(path)));
    // Weak, because a shared reference to itself would keep the watcher alive forever and upset
    // the use count that drain relies on.
    watcher->self_ = watcher;
    sd_bus* raw = watcher->bus_.get();

    sd_bus_slot* slot = nullptr;
    // The callback gets a bare pointer to the watcher. That holds because the slot is a member:
    // the subscription ends with the watcher.
    int r = sd_bus_match_signal(raw, &slot, logind::service, logind::managerPath, logind::managerInterface,
                                "PrepareForSleep", &LogindSignals::onPrepareForSleep, watcher.get());
    if (r < 0) {
        return std::unexpected(SessionError::subscribeFailed(-r));
    }
    watcher->sleepSlot_.reset(slot);

    if (!watcher->sessionPath_.empty()) {
        // PropertiesChanged carries the interface name as its first argument, so arg0 narrows the
        // match to the session interface. A valid object path has no quote character that could
        // end the path field early.
        const std::string rule = std::string("type='signal',sender='") + logind::service + "',path='" +
                                 watcher->sessionPath_ +
                                 "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                                 "arg0='" +
                                 logind::sessionInterface + "'";
        slot = nullptr;
        r = sd_bus_add_match(raw, &slot, rule.c_str(), &LogindSignals::onPropertiesChanged, watcher.get());
        if (r < 0) {
            return std::unexpected(SessionError::subscribeFailed(-r));
        }
        watcher->sessionSlot_.reset(slot);
    }

    const int fd = sd_bus_get_fd(raw);
    if (fd < 0) {
        return std::unexpected(SessionError::subscribeFailed(-fd));
    }
    std::weak_ptr<LogindSessionWatcher> weak = watcher;
    watcher->watch_ = executor.watchReadable(fd, [weak] { drain(weak.lock()); });
    // An inactive watch is reported as EBADF, which describe() words as "login manager signals
    // unavailable: Bad file descriptor".
    if (!watcher->watch_.isActive()) {
        return std::unexpected(SessionError::subscribeFailed(EBADF));
    }
    // Signals that arrived during the subscription calls already sit in
    // sd-bus's buffer, where the descriptor will not announce them.
    watcher->scheduleDrain();
    return watcher;
}

void LogindSessionWatcher::scheduleDrain() {
    executor_.post([weak = self_] { drain(weak.lock()); });
}

// Holds one reference for the length of the call, so a handler may let go of the watcher while it
// runs. With the owner's reference the count is 2; a count of 1 means the owner is gone.
void LogindSessionWatcher::drain(std::shared_ptr<LogindSessionWatcher> self) {
    if (!self || self->lost_) {
        return;
    }
    bool more = true;
    for (int i = 0; i < kMaxMessagesPerDrain; ++i) {
        const int r = sd_bus_process(self->bus_.get(), nullptr);
        // A closed bus with nothing left to process counts as lost too. watchLost goes behind the
        // events already queued, so those are reported first, and lost_ makes later drains return
        // at once.
        if (r < 0 || (r == 0 && sd_bus_is_open(self->bus_.get()) <= 0)) {
            self->lost_ = true;
            self->watch_.cancel();
            self->pending_.push_back(SessionEvent::watchLost);
            more = false;
            break;
        }
        if (r == 0) {
            more = false;
            break;
        }
    }
    // The queue is emptied before the first handler call, so events left over when the owner lets
    // go are dropped with the local copy.
    const auto events = std::exchange(self->pending_, {});
    for (const SessionEvent event : events) {
        // Once the owner let go, nothing more is reported.
        if (!self->handler_ || self.use_count() <= 1) {
            return;
        }
        self->handler_(event);
    }
    // more is still true only when all 64 rounds found work. The rest may already be in sd-bus's
    // buffer, where the descriptor stays quiet, so another drain is posted.
    if (more && !self->lost_ && self.use_count() > 1) {
        self->scheduleDrain();
    }
}

int LogindSignals::onPrepareForSleep(sd_bus_message* message, void* context, sd_bus_error*) {
    auto* self = static_cast<LogindSessionWatcher*>(context);
    // An int, not a bool: sd-bus stores a "b" value through an int pointer.
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) {
        return 0;
    }
    self->pending_.push_back(sleeping != 0 ? SessionEvent::willSleep : SessionEvent::didWake);
    return 0;
}

// Walks the changed properties in message order, so LockedHint true and then Active false queue
// screenLocked and then sessionResigned. A message that fails to parse midway keeps the events
// queued before the failure.
int LogindSignals::onPropertiesChanged(sd_bus_message* message, void* context, sd_bus_error*) {
    auto* self = static_cast<LogindSessionWatcher*>(context);
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
        std::strcmp(interface, logind::sessionInterface) != 0) {
        return 0;
    }
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
        return 0;
    }
    // Only values sent with the signal count; logind sends both properties'
    // new values, so names listed as merely invalidated are ignored.
    while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) {
            return 0;
        }
        const bool locked = std::strcmp(name, "LockedHint") == 0;
        const bool active = std::strcmp(name, "Active") == 0;
        const char* contents = nullptr;
        // Peeking gives the type inside the variant without consuming it, so a value that is not
        // boolean falls through to the skip below.
        if ((locked || active) && sd_bus_message_peek_type(message, nullptr, &contents) >= 0 &&
            contents != nullptr && std::strcmp(contents, "b") == 0) {
            int value = 0;
            if (sd_bus_message_read(message, "v", "b", &value) < 0) {
                return 0;
            }
            if (locked) {
                self->pending_.push_back(value != 0 ? SessionEvent::screenLocked
                                                    : SessionEvent::screenUnlocked);
            } else {
                self->pending_.push_back(value != 0 ? SessionEvent::sessionActivated
                                                    : SessionEvent::sessionResigned);
            }
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        if (sd_bus_message_exit_container(message) < 0) {
            return 0;
        }
    }
    return 0;
}

}  // namespace platform::session
