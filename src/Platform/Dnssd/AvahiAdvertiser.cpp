/*
 * Publishes one DNS-SD service through the Avahi client library, which runs on a thread of its
 * own. The first call to advertise starts that thread and the client. Publishing then goes ahead
 * from whichever side finds the client running: advertise itself, or the client callback once the
 * daemon answers. State used by both sides is touched under the Avahi poll lock. Outcomes travel
 * back as tasks posted to the executor, each stamped with a generation number, and a lost daemon
 * connection is repaired by a task posted the same way.
 */
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dnssd/ServiceAdvertiser.h"

namespace platform::dnssd {
namespace {

// What advertising says while no avahi-daemon answers.
constexpr const char* noDaemon = "the Avahi daemon is not running";

// What the Avahi thread and the executor share. The Avahi thread only posts
// reports; the executor side checks `generation` so that reports of a
// withdrawn or replaced service never reach the new handler.
struct Reports {
    std::mutex mutex;
    // Raised by advertise, withdraw and shutdown. With advertise at 1 and a withdraw at 2, a
    // report still carrying 1 is dropped when its task runs.
    std::uint64_t generation = 0;
    ServiceAdvertiser::StateHandler handler;
};

class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    // Starts nothing: the thread and the client come with the first advertise.
    explicit AvahiAdvertiser(executor::Executor& executor)
        : executor_(executor), reports_(std::make_shared<Reports>()) {}

    ~AvahiAdvertiser() override {
        // Turns a reconnect still queued on the executor into a no-op, since its task holds a bare
        // pointer to this object.
        alive_.reset();
        shutdown();
    }

    void advertise(const ServiceRecord& record, StateHandler onState) override {
        std::uint64_t generation = 0;
        {
            // The generation is taken and the handler set in one step, so a queued report of the
            // earlier service can't reach the new handler.
            std::lock_guard lock(reports_->mutex);
            generation = ++reports_->generation;
            reports_->handler = std::move(onState);
        }
        // Null before the first advertise and after a failed start, so each later advertise tries
        // the start again.
        if (!poll_) {
            if (!startClient()) {
                // Posted rather than called, so the failure reaches the handler as an executor
                // task like other reports.
                post(generation, AdvertiseState{AdvertiseState::Kind::failed, failure_});
                return;
            }
        }
        avahi_threaded_poll_lock(poll_);
        record_ = record;
        name_ = record.name;
        // Set under the Avahi lock together with the record, so callbacks stamp their reports with
        // the generation of the service they concern.
        generation_ = generation;
        wanted_ = true;
        publishLocked();
        avahi_threaded_poll_unlock(poll_);
    }

    // Silences the reports first and takes the service down second, so whatever the reset sets off
    // is already outdated. The thread and the client stay up for the next advertise.
    void withdraw() override {
        {
            std::lock_guard lock(reports_->mutex);
            ++reports_->generation;
            reports_->handler = nullptr;
        }
        if (!poll_) {
            return;
        }
        avahi_threaded_poll_lock(poll_);
        wanted_ = false;
        if (group_ != nullptr) {
            // Emptied, not freed: publishLocked uses the same group again.
            avahi_entry_group_reset(group_);
        }
        avahi_threaded_poll_unlock(poll_);
    }

private:
    // Builds the poll, then the client, then starts the thread. A failing step undoes the earlier
    // ones and leaves poll_ null, with the reason in failure_ for advertise to report.
    bool startClient() {
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            failure_ = "Avahi could not start its thread";
            return false;
        }
        int error = 0;
        // NO_FAIL: without a daemon the client waits for one to appear, and
        // advertising then starts by itself.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &AvahiAdvertiser::onClient, this, &error);
        if (client_ == nullptr) {
            failure_ = std::string("Avahi client: ") + avahi_strerror(error);
            avahi_threaded_poll_free(poll_);
            poll_ = nullptr;
            return false;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            failure_ = "Avahi could not start its thread";
            avahi_client_free(client_);
            client_ = nullptr;
            avahi_threaded_poll_free(poll_);
            poll_ = nullptr;
            return false;
        }
        return true;
    }

    void shutdown() {
        {
            std::lock_guard lock(reports_->mutex);
            ++reports_->generation;
            reports_->handler = nullptr;
        }
        if (poll_ == nullptr) {
            return;
        }
        // Called without the poll lock, because it waits for the thread to end, and that thread
        // may need the lock. No callback from the loop can run after it, so the client can be
        // freed, and then the poll the client depends on.
        avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr) {
            avahi_client_free(client_);  // frees the entry group too
        }
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        client_ = nullptr;
        group_ = nullptr;
    }

    // Runs on the Avahi thread (or inside avahi_client_new), lock held.
    static void onClient(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiAdvertiser*>(context);
        // The callback can run before avahi_client_new has returned, and publishLocked reads
        // client_, so it is recorded here.
        self->client_ = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->publishLocked();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon's host name is being changed or registered, so the entries are taken
                // back. The running state that follows publishes them again.
                if (self->group_ != nullptr) {
                    avahi_entry_group_reset(self->group_);
                }
                break;
            case AVAHI_CLIENT_CONNECTING:
                // Matters on a reconnect, when a service is already wanted. On the first start
                // wanted_ is still false here, and publishLocked makes the report instead.
                if (self->wanted_) {
                    self->post(self->generation_, AdvertiseState{AdvertiseState::Kind::failed, noDaemon});
                }
                break;
            case AVAHI_CLIENT_FAILURE:
                if (self->wanted_) {
                    self->post(
                        self->generation_,
                        AdvertiseState{AdvertiseState::Kind::failed,
                                       std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client))});
                }
                if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away (a restart, say). This client is
                    // done for good; a new one waits for the daemon and
                    // advertises again once it is back.
                    self->scheduleReconnect();
                }
                break;
        }
    }

    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<AvahiAdvertiser*>(context);
        self->group_ = group;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                // Carries name_, which differs from the requested name after a collision.
                self->post(self->generation_, AdvertiseState{AdvertiseState::Kind::registered, self->name_});
                break;
            case AVAHI_ENTRY_GROUP_COLLISION: {
                // Another machine has this name: take the next alternative.
                char* alternative = avahi_alternative_service_name(self->name_.c_str());
                // Copied into the string before the Avahi allocation is released. A name such as
                // "Lamp" becomes "Lamp #2".
                self->name_ = alternative;
                avahi_free(alternative);
                avahi_entry_group_reset(group);
                self->publishLocked();
                break;
            }
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->post(self->generation_,
                           AdvertiseState{
                               AdvertiseState::Kind::failed,
                               std::string("Avahi: ") +
                                   avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))});
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }

    // Lock held.
    void publishLocked() {
        // Reached from advertise, from the client callback and after a name collision. It may be
        // called at any stage, because it returns when there is nothing to publish or the client
        // is not ready.
        if (!wanted_ || client_ == nullptr) {
            return;
        }
        // A client made without a daemon waits for one from the start: its callback told of
        // that inside avahi_client_new, before advertising was wanted.
        if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) {
            post(generation_, AdvertiseState{AdvertiseState::Kind::failed, noDaemon});
            return;
        }
        // No report is needed here: onClient calls again when the client reaches the running
        // state.
        if (avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) {
            return;
        }
        if (group_ == nullptr) {
            group_ = avahi_entry_group_new(client_, &AvahiAdvertiser::onGroup, this);
            if (group_ == nullptr) {
                post(generation_,
                     AdvertiseState{AdvertiseState::Kind::failed,
                                    std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client_))});
                return;
            }
        } else {
            // Drops what the group held, so a new service replaces the old one instead of joining
            // it.
            avahi_entry_group_reset(group_);
        }
        // Offered on all interfaces and over both IPv4 and IPv6. The null pointers stand for the
        // default domain, the local host name and the end of an empty TXT list.
        const int added = avahi_entry_group_add_service(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
            record_.type.c_str(), nullptr, nullptr, record_.port, nullptr);
        // The name is already taken on this daemon, which the call tells at once. A clash with
        // another machine shows up later, in onGroup. The repeated call resets the group and tries
        // the next name.
        if (added == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(name_.c_str());
            name_ = alternative;
            avahi_free(alternative);
            publishLocked();
            return;
        }
        // A failed add skips the commit. Its error is the return value, while the commit's error
        // is read from the client.
        if (added < 0 || avahi_entry_group_commit(group_) < 0) {
            post(generation_,
                 AdvertiseState{AdvertiseState::Kind::failed,
                                std::string("Avahi: ") +
                                    avahi_strerror(added < 0 ? added : avahi_client_errno(client_))});
            return;
        }
        post(generation_, AdvertiseState{AdvertiseState::Kind::registering, name_});
    }

    // The task holds the shared reports, not the advertiser, so it may run after the advertiser is
    // gone. The generation is compared when the task runs, which also catches a withdraw made
    // while it was queued.
    void post(std::uint64_t generation, AdvertiseState state) {
        executor_.post([reports = reports_, generation, state = std::move(state)] {
            StateHandler handler;
            {
                std::lock_guard lock(reports->mutex);
                if (reports->generation != generation || !reports->handler) {
                    return;
                }
                handler = reports->handler;
            }
            // Called on a copy with the mutex released, because the handler may itself call
            // advertise or withdraw, which lock it.
            handler(state);
        });
    }

    // Runs on the Avahi thread, lock held: the new client is made on the
    // executor, which owns the advertiser's lifetime.
    void scheduleReconnect() {
        executor_.post([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock()) {
                reconnect();
            }
        });
    }

    void reconnect() {
        if (poll_ == nullptr) {
            return;
        }
        avahi_threaded_poll_lock(poll_);
        // Checked again because the task ran later than the failure: if an earlier reconnect has
        // already replaced the client, this one leaves it alone.
        if (client_ != nullptr && avahi_client_get_state(client_) == AVAHI_CLIENT_FAILURE) {
            avahi_client_free(client_);  // frees the entry group too
            client_ = nullptr;
            group_ = nullptr;
            int error = 0;
            // The callback runs inside and records the new client; it
            // publishes again once the daemon answers.
            client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                       &AvahiAdvertiser::onClient, this, &error);
        }
        avahi_threaded_poll_unlock(poll_);
    }

    executor::Executor& executor_;
    // Only its lifetime counts: queued reconnects hold a weak pointer to it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<Reports> reports_;
    std::string failure_;

    // Touched under the Avahi lock once the poll thread runs.
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    ServiceRecord record_;
    // The name being tried. It starts as record_.name, moves on with each collision and is kept
    // across a reconnect.
    std::string name_;
    // The generation of the last advertise. A withdraw leaves it as it is, so late callbacks stamp
    // reports that no longer match.
    std::uint64_t generation_ = 0;
    bool wanted_ = false;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser(executor::Executor& executor) {
    return std::make_unique<AvahiAdvertiser>(executor);
}

}  // namespace platform::dnssd
