/*
 * Starts, stops and tears down a display streamer, and turns its wish to capture into start and
 * stop steps. Public calls go through runIsolated, so the state is touched on one serial queue and
 * needs no lock. Permission and sharing changes land in gate_, but they start or stop nothing
 * until updateCapture passes the new wish to lifecycle_ and posts the step it returns. Waiters
 * left by untilIdle run once the lifecycle is no longer busy, which is how a stop knows when to
 * close the log.
 */
#include "VadoruvEze/DisplayStreamer.h"

#include <future>
#include <thread>

#include "Platform/Executor/SerialQueue.h"
#include "VadoruvEze/StreamerConnection.h"

namespace vadoruv_eze {

namespace {

constexpr const char* queueLabel = "com.ferrowgate.morvit.display.sender";

}  // namespace

std::shared_ptr<DisplayStreamer> DisplayStreamer::make(StreamerOptions options, StreamerEventHandler onEvent,
                                                       StreamerEnvironment environment) {
    return std::shared_ptr<DisplayStreamer>(
        new DisplayStreamer(std::move(options), std::move(onEvent), std::move(environment)));
}

// Members are initialised in declaration order, and queue_ is declared before environment_, so the
// queue is copied out before the environment is moved from. Swapping the two declarations would
// read a moved-from pointer.
DisplayStreamer::DisplayStreamer(StreamerOptions options, StreamerEventHandler onEvent,
                                 StreamerEnvironment environment)
    : queue_(environment.queue), environment_(std::move(environment)), options_(std::move(options)),
      onEvent_(std::move(onEvent)) {
    if (!queue_) {
        queue_ = std::make_shared<platform::executor::SerialQueue>(queueLabel);
    }
    if (environment_.wallClock) {
        log_.setClock(environment_.wallClock);
    }
}

DisplayStreamer::~DisplayStreamer() {
    // The wire and the sources belong to the queue: they are closed there.
    auto release = [&] {
        timer_.cancel();
        wake_.cancel();
        if (connection_) {
            connection_->wire->close();
            connection_.reset();
        }
        for (auto& [token, source] : sources_) {
            if (source) {
                source->stop();
            }
        }
        sources_.clear();
    };
    // A queued task that locked its weak pointer can hold the last reference, so this may already
    // run on the queue, where waiting for the queue would block it. Elsewhere the call must be
    // synchronous, because release uses members that are gone once the destructor returns.
    if (queue_->isCurrent()) {
        release();
    } else {
        queue_->invokeSync(release);
    }
}

void DisplayStreamer::runIsolated(std::function<void(DisplayStreamer&)> work) {
    if (queue_->isCurrent()) {
        work(*this);
        return;
    }
    queue_->post([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void DisplayStreamer::emit(StreamerEvent event) {
    if (onEvent_) {
        onEvent_(event);
    }
}

void DisplayStreamer::start() {
    runIsolated([](DisplayStreamer& self) { self.startNow(); });
}

void DisplayStreamer::stop(std::function<void()> done) {
    runIsolated([done = std::move(done)](DisplayStreamer& self) mutable { self.stopNow(std::move(done)); });
}

// The promise lives in this stack frame, which the wait keeps alive until done has run. Called on
// the queue while capture is busy, the wait would block the very queue that has to run
// stopCapture.
void DisplayStreamer::stopAndWait() {
    std::promise<void> finished;
    auto future = finished.get_future();
    stop([&finished] { finished.set_value(); });
    future.wait();
}

void DisplayStreamer::setHealth(std::optional<display_core::LinkHealth> health) {
    runIsolated([health](DisplayStreamer& self) { self.health_ = health; });
}

void DisplayStreamer::setPlayout(std::optional<display_core::VideoPacer::Smoothing> playout) {
    runIsolated([playout](DisplayStreamer& self) {
        if (self.playout_ != playout) {
            self.playout_ = playout;
            self.replanPacer();
        }
    });
}

void DisplayStreamer::untilIdle(std::function<void()> done) {
    runIsolated([done = std::move(done)](DisplayStreamer& self) mutable {
        if (!self.lifecycle_.isBusy()) {
            done();
        } else {
            self.idleWaiters_.push_back(std::move(done));
        }
    });
}

void DisplayStreamer::startNow() {
    if (running_) {
        return;
    }
    updatePermission(options_.permission());
    // Refusal comes before running_ is set and before the log is opened, so a later start can try
    // again from the beginning.
    if (!gate_.permission().is<display_core::ShareGate::Permission::Granted>()) {
        emit(StreamerEvent::Fatal{"Screen Recording permission is not granted"});
        return;
    }
    gate_.share(options_.source.sharingName());
    running_ = true;
    if (options_.logPath) {
        log_.open(*options_.logPath);
    }
    // The streamer owns timer_, so the callback holds it weakly; a strong pointer would form a
    // cycle and keep the streamer alive.
    timer_ = queue_->every(tickInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->runIsolated([](DisplayStreamer& streamer) { streamer.tick(); });
        }
    });
    lastStatsAt_ = now();
    reconnect(base::Duration::zero());
    updateCapture();
}

void DisplayStreamer::stopNow(std::function<void()> done) {
    if (running_) {
        running_ = false;
        ++generation_;
        timer_.cancel();
        closeConnection(LinkLogCode::stopped, std::nullopt);
    }
    gate_.stop();
    updateCapture();
    // This also runs when the streamer was not running, so a repeated stop still gets its done
    // call. The log closes only after idle because stopCapture writes its last line before it
    // wakes the waiters.
    untilIdle([weak = weak_from_this(), done = std::move(done)] {
        if (const auto self = weak.lock()) {
            self->log_.close();
        }
        if (done) {
            done();
        }
    });
}

bool DisplayStreamer::wantsCapture() const {
    return gate_.isLive();
}

void DisplayStreamer::updateCapture() {
    if (const auto step = lifecycle_.setWant(wantsCapture())) {
        performCaptureStep(*step);
    }
    wakeIdleWaiters();
}

// A caller such as sourceStopped may be running inside a callback of the source that stopCapture
// destroys, so the step must not run in place. If the streamer is gone by then the step is
// dropped, and the destructor has stopped the sources.
void DisplayStreamer::performCaptureStep(const display_core::CaptureLifecycle::Effect& step) {
    // Runs as a task of its own, after the caller's work, as an awaited step would.
    queue_->post([weak = weak_from_this(), step] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (step.kind == display_core::CaptureLifecycle::Effect::Kind::start) {
            self->startCapture(step.token);
        } else {
            self->stopCapture(step.token);
        }
    });
}

void DisplayStreamer::wakeIdleWaiters() {
    if (lifecycle_.isBusy() || idleWaiters_.empty()) {
        return;
    }
    // The list is emptied before the calls, so a waiter that calls untilIdle adds to a fresh list
    // and doesn't disturb this loop.
    auto waiters = std::exchange(idleWaiters_, {});
    for (auto& waiter : waiters) {
        waiter();
    }
}

void DisplayStreamer::updatePermission(bool granted) {
    gate_.permissionChanged(granted);
}

// With reconnect set, the owner gets no Ended or Fatal event from here: the next attempt follows
// after reconnectDelay, one second. Capture is not touched directly in either case.
void DisplayStreamer::fail(LinkLogCode code, const std::string& text) {
    closeConnection(code, text);
    if (options_.reconnect) {
        reconnect(reconnectDelay);
        return;
    }
    logLink(LinkLogState::fatal, code);
    emit(StreamerEvent::Ended{code});
    emit(StreamerEvent::Fatal{text});
}

void DisplayStreamer::endCapture(LinkLogCode code, const std::string& text) {
    gate_.stopped(text);
    logLink(LinkLogState::fatal, code);
    emit(StreamerEvent::Ended{code});
    emit(StreamerEvent::Fatal{text});
    updateCapture();
}

void DisplayStreamer::writeLogLine(std::string_view event) {
    log_.write(event);
}

void DisplayStreamer::logLink(LinkLogState state, std::optional<LinkLogCode> code) {
    log_.write(display_log::linkLine(state, code));
}

// Guards against late callbacks: a report with token 4 is refused once capture 5 runs. It is also
// false while a capture is still starting or already stopping.
bool DisplayStreamer::runningWith(Token token) const {
    const auto* running = std::get_if<display_core::CaptureLifecycle::Running>(&lifecycle_.state());
    return running != nullptr && running->token == token;
}

std::optional<DisplayStreamer::Token> DisplayStreamer::runningToken() const {
    if (const auto* running = std::get_if<display_core::CaptureLifecycle::Running>(&lifecycle_.state())) {
        return running->token;
    }
    return std::nullopt;
}

}  // namespace vadoruv_eze
