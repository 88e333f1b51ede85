/*
 * Carries out one recording on a serial queue. The public calls read both clocks on the calling
 * thread where they stamp a line, then queue a body that lets the recorder make lines and hands
 * them to the store. The recorder, the store and the sampler sit in state_ and are used under
 * mutex_. stop writes the last lines, closes the store and sets stopped, after which the queued
 * bodies write no more lines. Status goes out through onStatus_ with the lock released.
 */
#include "DiridaZurudidor/DeepRecordingHost.h"

#include "DiridaZurudidor/LeftRunning.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Executor/SerialQueue.h"

namespace dirida_zurudidor {

using morvit_deep_recording::DeepLine;
using morvit_deep_recording::DeepRecorder;
using morvit_deep_recording::DeepRecordingStore;
using morvit_deep_recording::RawPenSample;

// Makes a new queue and clock on every call, so two hosts do not share a queue. wallClock and
// sampler keep the defaults from Runtime.
DeepRecordingHost::Runtime DeepRecordingHost::standardRuntime() {
    Runtime runtime;
    runtime.queue = std::make_shared<platform::executor::SerialQueue>(queueLabel);
    runtime.monotonic = std::make_shared<platform::executor::MonotonicClock>();
    return runtime;
}

std::shared_ptr<DeepRecordingHost> DeepRecordingHost::make(morvit_deep_recording::RecordingSession session,
                                                           morvit_deep_recording::TimeZone timeZone,
                                                           std::filesystem::path folder,
                                                           std::shared_ptr<morvit_diagnostics::PenTimingLog> timings,
                                                           StatusHandler onStatus, Runtime runtime) {
    State state{
        .recorder = DeepRecorder(std::move(session), std::move(timeZone)),
        .store = DeepRecordingStore(std::move(folder), DeepRecordingStore::defaultCapBytes),
        .sampler = SystemSampler(runtime.sampler),
        .sizeReportedAt = std::nullopt,
        .reported = std::nullopt,
        .stopped = false,
    };
    // Without a timing log the recording still runs, and its seconds simply carry no pen samples.
    // stop switches the log off again.
    if (timings) {
        timings->setEnabled(true);
    }
    return std::shared_ptr<DeepRecordingHost>(
        new DeepRecordingHost(std::move(state), std::move(timings), std::move(onStatus), std::move(runtime)));
}

DeepRecordingHost::DeepRecordingHost(State state, std::shared_ptr<morvit_diagnostics::PenTimingLog> timings,
                                     StatusHandler onStatus, Runtime runtime)
    : state_(std::move(state)),
      timings_(std::move(timings)),
      onStatus_(std::move(onStatus)),
      runtime_(std::move(runtime)) {}

DeepRecordingHost::~DeepRecordingHost() = default;

void DeepRecordingHost::post(std::function<void(DeepRecordingHost&)> body) {
    // The work item keeps the host alive until it has run.
    runtime_.queue->post([self = shared_from_this(), body = std::move(body)] { body(*self); });
}

// Waits for body, which runs after the work queued before it. The caller must not hold mutex_: the
// bodies lock it, so both sides would wait for each other.
void DeepRecordingHost::runSync(std::function<void(DeepRecordingHost&)> body) {
    runtime_.queue->invokeSync([self = shared_from_this(), body = std::move(body)] { body(*self); });
}

void DeepRecordingHost::write(const std::vector<DeepLine>& lines) {
    // One reading serves the whole batch, so lines made together reach the store with the same
    // time. The store is ticked even when there are no lines.
    const std::uint64_t now = runtime_.monotonic->now().nanoseconds();
    for (const DeepLine& line : lines) {
        state_.store.append(line.day, line.text, now);
    }
    state_.store.tick(now);
}

void DeepRecordingHost::start(const std::string& reason) {
    // Both clocks are read here and not in the queued body, so the line carries the moment of the
    // call even if the queue is behind. event, freeze, mark and stop do the same.
    const WallTime wall = runtime_.wallClock();
    const std::uint64_t mono = runtime_.monotonic->now().nanoseconds();
    post([reason, wall, mono](DeepRecordingHost& host) {
        std::lock_guard lock(host.mutex_);
        if (!host.state_.stopped) {
            host.write(host.state_.recorder.start(reason, wall, mono));
        }
    });
}

void DeepRecordingHost::tick(DeepSecond second, std::optional<std::uint64_t> cpuNanos,
                             std::optional<std::uint64_t> footprintBytes) {
    post([second = std::move(second), cpuNanos, footprintBytes](DeepRecordingHost& host) {
        std::vector<RawPenSample> raw;
        std::uint64_t overwritten = 0;
        if (host.timings_) {
            // Drained on the queue before mutex_ is taken, so that copying many samples does not
            // make statusNow wait. drain also gives the count of overwritten samples, which goes
            // to the recorder with the rest.
            auto drained = host.timings_->drain();
            overwritten = drained.overwritten;
            raw.reserve(drained.samples.size());
            for (const auto& s : drained.samples) {
                // Stays empty when the sample has no excess, so that a missing value is not
                // recorded as zero.
                std::optional<std::uint64_t> excess;
                if (s.excessNanos) {
                    excess = s.excessNanos->count();
                }
                raw.push_back(RawPenSample::make(
                    s.wifi ? RawPenSample::Transport::wifi : RawPenSample::Transport::usb, s.kind,
                    s.receivedAt.nanoseconds(), s.postStart.nanoseconds(), s.postEnd.nanoseconds(), s.sentAt, excess));
            }
        }
        // Filled under the lock but delivered after it is released: a handler that called
        // statusNow with mutex_ still held would deadlock, as std::mutex cannot be locked twice by
        // one thread.
        std::optional<Status> status;
        {
            std::lock_guard lock(host.mutex_);
            if (host.state_.stopped) {
                return;
            }
            const auto mac = host.state_.sampler.sample(second.mono, cpuNanos, footprintBytes);
            // Read before this second's lines are written. A line lost in the write below
            // therefore shows up in the counters of the next second, and the same holds for the
            // status.
            const DeepRecorder::StoreHealth health{.droppedLines = host.state_.store.droppedLines(),
                                                   .writeErrors = host.state_.store.writeErrors()};
            const auto lines = host.state_.recorder.tick(second, mac, std::move(raw), overwritten, health);
            status = host.statusIfDue(second.mono);
            host.write(lines);
        }
        if (status && host.onStatus_) {
            host.onStatus_(*status);
        }
    });
}

// Decides whether this second is worth a status, as measuring the size of the recordings goes to
// the disk. Say the last measurement was at 100 s: at 104 s with the same counters nothing is
// reported, at 104 s with a new dropped line the counters go out with the old size, and at 110 s
// the size is measured again. The caller holds mutex_.
std::optional<DeepRecordingHost::Status> DeepRecordingHost::statusIfDue(std::uint64_t m) {
    auto& store = state_.store;
    bool measure = false;
    // True for the first status and after deleteAll. A time before the last measurement also
    // measures, because the unsigned subtraction below would wrap round to a huge span.
    if (!state_.sizeReportedAt || *state_.sizeReportedAt > m) {
        measure = true;
    } else {
        const std::uint64_t elapsed = m - *state_.sizeReportedAt;
        if (elapsed >= sizeEveryNanos) {
            measure = true;
        } else if (!state_.reported || (store.droppedLines() == state_.reported->droppedLines &&
                                        store.writeErrors() == state_.reported->writeErrors)) {
            return std::nullopt;
        }
    }
    Status status{.bytes = state_.reported ? state_.reported->bytes : 0,
                  .droppedLines = store.droppedLines(),
                  .writeErrors = store.writeErrors(),
                  .lastError = store.lastError()};
    if (measure) {
        // Moved on by a measurement alone, so a run of counter changes does not put off the next
        // one.
        state_.sizeReportedAt = m;
        status.bytes = store.diskBytes();
    }
    state_.reported = status;
    return status;
}

void DeepRecordingHost::event(DeepEvent event, bool sync) {
    const WallTime wall = runtime_.wallClock();
    const std::uint64_t mono = runtime_.monotonic->now().nanoseconds();
    // With sync the caller waits until the line is written and the store flushed; without it the
    // line is queued and the flush is left out.
    auto body = [event = std::move(event), wall, mono, sync](DeepRecordingHost& host) {
        {
            // The lock is held in two separate scopes, since taking it again while it is held
            // would deadlock. The flush also runs on a stopped host, where no line was written.
            std::lock_guard lock(host.mutex_);
            if (!host.state_.stopped) {
                host.write(host.state_.recorder.event(event, wall, mono));
            }
        }
        if (sync) {
            std::lock_guard lock(host.mutex_);
            host.state_.store.flush();
        }
    };
    if (sync) {
        runSync(std::move(body));
    } else {
        post(std::move(body));
    }
}

void DeepRecordingHost::freeze(std::uint64_t nanos) {
    const WallTime wall = runtime_.wallClock();
    const std::uint64_t mono = runtime_.monotonic->now().nanoseconds();
    post([nanos, wall, mono](DeepRecordingHost& host) {
        std::lock_guard lock(host.mutex_);
        if (!host.state_.stopped) {
            host.write(host.state_.recorder.freeze(nanos, wall, mono));
        }
    });
}

void DeepRecordingHost::mark(const std::string& source) {
    const WallTime wall = runtime_.wallClock();
    const std::uint64_t mono = runtime_.monotonic->now().nanoseconds();
    post([source, wall, mono](DeepRecordingHost& host) {
        {
            std::lock_guard lock(host.mutex_);
            if (!host.state_.stopped) {
                host.write(host.state_.recorder.mark(source, wall, mono));
            }
        }
        // A mark is flushed at once instead of waiting with the other lines.
        std::lock_guard lock(host.mutex_);
        host.state_.store.flush();
    });
}

bool DeepRecordingHost::stop(const std::string& reason, std::optional<base::Duration> bound) {
    const WallTime wall = runtime_.wallClock();
    const std::uint64_t mono = runtime_.monotonic->now().nanoseconds();
    auto body = [reason, wall, mono](DeepRecordingHost& host) {
        {
            // A second stop writes no more stop lines, but closes the store again.
            std::lock_guard lock(host.mutex_);
            if (!host.state_.stopped) {
                host.write(host.state_.recorder.stop(reason, wall, mono));
            }
        }
        std::lock_guard lock(host.mutex_);
        // The store is closed and stopped is set under one lock, after the stop lines, so no other
        // body can write between the two.
        host.state_.store.close();
        host.state_.stopped = true;
    };
    if (!bound) {
        runSync(std::move(body));
        if (timings_) {
            timings_->setEnabled(false);
        }
        return true;
    }
    // With a bound the body is posted, not waited for inside the queue. If the time runs out it
    // stays queued and still runs once the writer is free.
    BoundedStop stopped;
    post([body = std::move(body), done = stopped.done()](DeepRecordingHost& host) {
        body(host);
        done();
    });
    // A writer held up (a disk that does not answer) keeps this host: its queue still uses it.
    const bool inTime = stopped.wait(*bound, "the deep recording", shared_from_this());
    // Switched off even when the stop was late, so that no more pen samples are gathered for a
    // recording that is ending.
    if (timings_) {
        timings_->setEnabled(false);
    }
    return inTime;
}

void DeepRecordingHost::deleteAll() {
    runSync([](DeepRecordingHost& host) {
        std::lock_guard lock(host.mutex_);
        host.state_.store.deleteAll();
        // Forgetting the last report makes the next tick measure afresh; otherwise a change in the
        // counters could send out the size from before the deletion. The recording itself goes on.
        host.state_.reported.reset();
        host.state_.sizeReportedAt.reset();
    });
    // The new status is read once the queued deletion is done, and the handler is called on this
    // thread without the lock.
    const Status status = statusNow();
    if (onStatus_) {
        onStatus_(status);
    }
}

DeepRecordingHost::Status DeepRecordingHost::statusNow() {
    // Measures the disk with the lock held, so queued writes wait until it is done.
    std::lock_guard lock(mutex_);
    return Status{.bytes = state_.store.diskBytes(),
                  .droppedLines = state_.store.droppedLines(),
                  .writeErrors = state_.store.writeErrors(),
                  .lastError = state_.store.lastError()};
}

}  // namespace dirida_zurudidor
