/*
 * Holds GLib's shared session bus connection with its exit-on-close behaviour turned off, and
 * passes the loss of the bus to a handler. SessionBusLoss::watch does the connecting, which may
 * block, so SessionBusWatch runs it as a queued task and keeps the result. Other threads wait on
 * that result under the watch's mutex before they ask GLib for the bus themselves.
 */
#include "Platform/Signals/SessionBusLoss.h"

#include <gio/gio.h>

#include <string>

#include "Platform/SessionBus/SessionBusAddress.h"

namespace platform::signals {

struct SessionBusLoss::State {
    GDBusConnection* connection = nullptr;
    gulong closedId = 0;
    Handler handler;

    static void closed(GDBusConnection*, gboolean, GError* error, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (self->handler) {
            // Once: the handler may end the program.
            const Handler handler = std::move(self->handler);
            // A moved-from std::function may still hold something, so it is cleared for the test
            // above to fail next time.
            self->handler = nullptr;
            handler(error != nullptr && error->message != nullptr ? error->message : "closed");
        }
    }
};

SessionBusLoss::SessionBusLoss(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<SessionBusLoss> SessionBusLoss::watch(Handler handler) {
    if (!session_bus::named()) {
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    // Every later g_bus_get of the process shares this connection while it lives.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    auto state = std::make_unique<State>();
    state->connection = connection;
    state->handler = std::move(handler);
    // The callback gets the bare State pointer, which stays valid when the unique_ptr is moved
    // into the new object.
    state->closedId = g_signal_connect(connection, "closed", G_CALLBACK(&State::closed), state.get());
    return std::unique_ptr<SessionBusLoss>(new SessionBusLoss(std::move(state)));
}

SessionBusLoss::~SessionBusLoss() {
    // Disconnecting comes first: the connection is shared and may outlive this object, and its
    // callback would then use a freed State.
    if (state_->closedId != 0) {
        g_signal_handler_disconnect(state_->connection, state_->closedId);
    }
    g_object_unref(state_->connection);
}

std::shared_ptr<SessionBusWatch> SessionBusWatch::start(executor::Executor& queue,
                                                        SessionBusLoss::Handler handler) {
    std::shared_ptr<SessionBusWatch> watch(new SessionBusWatch());
    // Settles the watch when the task is done with, run or dropped: a waiter never waits for nothing.
    struct Settling {
        std::shared_ptr<SessionBusWatch> watch;
        ~Settling() { watch->settle(nullptr); }
    };
    // Shared by all copies of the task, so the fallback settle runs only when the last copy is
    // gone.
    std::shared_ptr<Settling> settling(new Settling{watch});
    queue.post([settling, handler = std::move(handler)]() mutable {
        settling->watch->settle(SessionBusLoss::watch(std::move(handler)));
    });
    return watch;
}

void SessionBusWatch::settle(std::unique_ptr<SessionBusLoss> loss) {
    {
        const std::lock_guard lock(mutex_);
        // The first result wins. After a normal run the later settle(nullptr) from Settling stops
        // here and leaves loss_ alone.
        if (taken_) {
            return;
        }
        taken_ = true;
        loss_ = std::move(loss);
    }
    settled_.notify_all();
}

void SessionBusWatch::waitUntilTaken() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return taken_; });
}

bool SessionBusWatch::taken() {
    const std::lock_guard lock(mutex_);
    return taken_;
}

bool SessionBusWatch::watching() {
    const std::lock_guard lock(mutex_);
    return loss_ != nullptr;
}

}  // namespace platform::signals
