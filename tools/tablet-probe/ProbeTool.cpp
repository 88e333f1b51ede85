/*
 * Parses the arguments into one command, carries it out and turns its result into an exit status.
 * Text, cancellation and the choice of devices go through the environment, so a caller can replace
 * them. The check command reports which backend could post, while a stroke settles its drawing
 * rectangle, plans its steps, then either prints them or opens a sink, counts down and posts them.
 * Strokes and the USB watch share one cancellation helper, which must be started before it is
 * waited on or asked, or the stop signals go unnoticed.
 */
#include "tools/tablet-probe/ProbeTool.h"

#include <time.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "DuroroDavedCore/ProbeCommandLine.h"
#include "DuroroDavedCore/ProbePlanFormatter.h"
#include "DuroroDavedCore/ProbePlanner.h"
#include "DuroroDavedCore/ProbeRunner.h"
#include "Platform/Executor/SerialQueue.h"
#include "tools/tablet-probe/ReceiveCommand.h"
#include "tools/tablet-probe/SignalCancellation.h"
#include "tools/tablet-probe/TrustCommand.h"
#include "tools/tablet-probe/UsbDeviceWatch.h"

namespace tablet_probe {

namespace {

using namespace duroro_daved_core;
using duroro_daved_cg::PostingBackend;

constexpr std::uint64_t nanosPerSecond = 1'000'000'000;

// Rounds to one decimal, so a width of 1920 reads w=1920.0; snprintf cuts longer text to the
// buffer and still ends it with a null.
std::string rectText(const DisplayRect& r) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "x=%.1f y=%.1f w=%.1f h=%.1f", r.x, r.y, r.width, r.height);
    return buffer;
}

// Words two validation errors by the field they concern, so a non-finite field called "margin"
// gives "margin must be a finite number". Other errors, including the remaining validation kinds,
// fall through to describe.
std::string errorText(const PenModelError& error) {
    if (const auto* field = std::get_if<ProtocolValidationError>(&error)) {
        if (const auto* nonFinite = field->as<ProtocolValidationError::NonFiniteValue>()) {
            return nonFinite->field + " must be a finite number";
        }
        if (const auto* outside = field->as<ProtocolValidationError::ValueOutsideUnitInterval>()) {
            return outside->field + " must be within 0...1";
        }
    }
    return describe(error);
}

// The environment's cancellation, joined with the stop signals when it asks for them.
class Cancellation {
public:
    // Keeps a reference, so the environment must outlive this object.
    explicit Cancellation(const ProbeToolEnvironment& environment) : environment_(environment) {}

    // False, with the reason told, when the signals cannot be caught.
    bool start() {
        // Without signals to catch, signals_ stays null and only the environment's isCancelled can
        // end the command.
        if (!environment_.catchSignals) {
            return true;
        }
        auto installed = SignalCancellation::install();
        if (!installed) {
            environment_.err("tablet-probe: " + installed.error());
            return false;
        }
        signals_ = std::move(*installed);
        return true;
    }

    bool isCancelled() const { return (signals_ && signals_->isCancelled()) || environment_.isCancelled(); }

    // Blocks for the span or until cancelled. An environment's own waitFor gets the whole span at
    // once and has to watch for cancellation itself; otherwise the wait is cut into slices with a
    // look at isCancelled before each. A span of 250 ms becomes 100, 100 and 50 ms.
    void waitFor(base::Duration span) const {
        if (environment_.waitFor) {
            environment_.waitFor(span);
            return;
        }
        constexpr base::Duration slice = base::Duration::milliseconds(100);
        for (base::Duration waited; waited < span && !isCancelled(); waited += slice) {
            if (signals_) {
                signals_->waitFor(std::min(slice, span - waited));
            } else {
                // timespec holds whole seconds and a remainder below one second apart: 100 ms
                // becomes 0 s and 100'000'000 ns.
                const std::uint64_t step = std::min(slice, span - waited).count();
                timespec pause{static_cast<time_t>(step / nanosPerSecond),
                               static_cast<long>(step % nanosPerSecond)};
                nanosleep(&pause, nullptr);
            }
        }
    }

private:
    const ProbeToolEnvironment& environment_;
    std::unique_ptr<SignalCancellation> signals_;
};

// Succeeds only if some backend could post. An unreadable main display is reported but does not
// change the status.
ExitStatus check(const ProbeToolEnvironment& env) {
    const auto permission = duroro_daved_cg::UinputXTestPermission::current(env.uinputPath, env.displayName);
    const std::string path = env.uinputPath != nullptr ? env.uinputPath : "uinput";
    // The same order the sink factory tries: uinput needs the display area to map onto.
    const bool area = duroro_daved_cg::RandrMainDisplay::allDisplaysFrame(env.displayName).has_value();
    PostingBackend backend = PostingBackend::none;
    // A writable uinput without a known display area is passed over: with XTest present the answer
    // is then xtest, without it none.
    if (permission.uinputWritable && area) {
        backend = PostingBackend::uinput;
    } else if (permission.xtestAvailable) {
        backend = PostingBackend::xtest;
    }
    env.out("uinput: " + path +
            (!permission.uinputWritable
                 ? " is not writable"
                 : (area ? " is writable" : " is writable, but the display area is unknown")));
    // The extra connection attempt is made only when XTest is missing, to tell an absent display
    // from a server that lacks the extension.
    if (permission.xtestAvailable) {
        env.out("XTest: available on the X server");
    } else if (!platform::input::X11Connection::connect(env.displayName)) {
        env.out("XTest: not available: there is no X display to connect to");
    } else {
        env.out("XTest: not available: the X server has no XTEST extension");
    }
    if (backend == PostingBackend::none) {
        env.out("posting: not possible here; nothing can be posted");
    } else {
        env.out("posting: possible through " + std::string(duroro_daved_cg::name(backend)) +
                (backend == PostingBackend::xtest ? ", without pressure or tilt" : ""));
    }
    const auto bounds = duroro_daved_cg::RandrMainDisplay::bounds(env.displayName);
    env.out(bounds ? "main display: " + rectText(*bounds) : "main display: unavailable");
    return backend == PostingBackend::none ? ExitStatus::failure : ExitStatus::success;
}

// Everything that can be refused without opening a device is checked first: display, rectangle,
// margin and plan. A --rect outside the display is the caller's mistake and returns usage; the
// other refusals return failure.
ExitStatus stroke(const StrokeOptions& options, const ProbeToolEnvironment& env) {
    const ProbeConfiguration& configuration = options.configuration;
    const auto bounds = duroro_daved_cg::RandrMainDisplay::bounds(env.displayName);
    if (!bounds) {
        env.err("tablet-probe: the main display cannot be read (" + bounds.error().describe() + ")");
        return ExitStatus::failure;
    }
    DisplayRect drawingRect;
    if (options.rect) {
        if (!bounds->contains(*options.rect)) {
            env.err("tablet-probe: --rect " + rectText(*options.rect) +
                    " does not lie within the main display " + rectText(*bounds));
            return ExitStatus::usage;
        }
        drawingRect = *options.rect;
    } else {
        // Without --rect the stroke gets the main display less the configured margin; a margin
        // that leaves no valid rectangle ends the command here.
        const auto inset = bounds->inset(configuration.margin);
        if (!inset) {
            env.err("tablet-probe: " + errorText(inset.error()));
            return ExitStatus::failure;
        }
        drawingRect = *inset;
    }
    const auto plan = ProbePlanner::plan(configuration, TabletSpace::standard(), drawingRect, *bounds);
    if (!plan) {
        env.err("tablet-probe: " + errorText(plan.error()));
        return ExitStatus::failure;
    }
    // The same encoder the sink gets, so the dry run shows what a real run would post.
    ProbeEventEncoder encoder;
    encoder.mode = options.mode;
    encoder.proximityStyle = options.proximityStyle;
    // Returns before a sink is made or a signal caught, so a dry run posts nothing and needs no
    // posting access. It still needs a readable main display, because the plan was built from its
    // bounds.
    if (options.dryRun) {
        for (const std::string& line : ProbePlanFormatter::summary(*plan, options)) {
            env.out(line);
        }
        for (const ProbeStep& step : plan->steps) {
            env.out(ProbePlanFormatter::line(step, encoder.encode(step.event)));
        }
        return ExitStatus::success;
    }

    duroro_daved_cg::EventSinkOptions sinkOptions;
    sinkOptions.uinputPath = env.uinputPath;
    sinkOptions.displayName = env.displayName;
    duroro_daved_cg::EventSinkChoice choice = duroro_daved_cg::makeEventSink(
        encoder, sinkOptions, [&env](std::string_view line) { env.err(line); });
    if (!choice.sink) {
        env.err("tablet-probe: events cannot be posted here; 'tablet-probe check' tells why");
        return ExitStatus::failure;
    }
    // Started before the countdown, so that Ctrl-C is already caught while the numbers are printed
    // and later while the pen may be down.
    Cancellation cancellation(env);
    if (!cancellation.start()) {
        return ExitStatus::failure;
    }
    const std::function<bool()> isCancelled = [&cancellation] { return cancellation.isCancelled(); };
    duroro_daved_cg::MonotonicClock monotonic;
    // The countdown and the run share this clock, so a clock given by the environment governs
    // both.
    ProbeClock& clock = env.clock != nullptr ? *env.clock : monotonic;

    env.out("posting through " + std::string(duroro_daved_cg::name(choice.backend)) +
            "; Ctrl-C releases the pen and stops");
    const bool counted =
        ProbeRunner::countdown(configuration.countdownSeconds, clock, isCancelled,
                               [&env](std::int64_t n) { env.out(std::to_string(n) + "..."); });
    // The plan has not been touched yet, so there is no pen to release and the command can simply
    // return.
    if (!counted) {
        env.out("cancelled before posting; nothing was posted");
        return ExitStatus::cancelled;
    }
    const std::string uinputPath = env.uinputPath != nullptr ? env.uinputPath : "";
    const char* displayName = env.displayName;
    // The run asks this for the backend actually chosen: access to the uinput device, or the
    // presence of XTEST on the display. Asking about the other backend could stop a working stroke
    // or miss a lost permission.
    const std::function<bool()> hasPermission =
        choice.backend == PostingBackend::uinput
            ? std::function<bool()>(
                  [uinputPath] { return platform::input::uinputWritable(uinputPath.c_str()); })
            : std::function<bool()>([displayName] { return platform::input::xtestPresent(displayName); });
    const ProbeOutcome outcome = ProbeRunner::run(*plan, *choice.sink, clock, isCancelled, hasPermission);
    for (const std::string& line : outcome.lines()) {
        env.out(line);
    }
    // Tested before isClean, so a cancelled run returns cancelled whatever isClean would say of
    // it.
    if (outcome.ending.is<ProbeOutcome::Ending::Cancelled>()) {
        return ExitStatus::cancelled;
    }
    return outcome.isClean() ? ExitStatus::success : ExitStatus::failure;
}

// Listens for the given seconds while this thread sleeps and the queue prints devices as they
// come. Ending early by cancellation counts as success here, unlike in a stroke.
ExitStatus usbDevices(std::int64_t seconds, const ProbeToolEnvironment& env) {
    Cancellation cancellation(env);
    if (!cancellation.start()) {
        return ExitStatus::failure;
    }
    env.out("watching usbmuxd for " + std::to_string(seconds) + " s");
    platform::executor::SerialQueue queue("tablet-probe.usb");
    std::shared_ptr<morvit_usb::UsbLinkService> service;
    // Shared with the watch, which records its failure here; it is read back on the queue once the
    // service has stopped.
    const auto state = std::make_shared<UsbDeviceWatchState>();
    // The service is started, stopped and released on its own queue. invokeSync returns only after
    // the block has run, so capturing locals by reference holds.
    queue.invokeSync([&] {
        service = startUsbDeviceWatch(
            queue, [&env](const std::string& line) { env.out(line); }, state);
    });
    // The parser keeps seconds within 1...600.
    cancellation.waitFor(base::Duration::seconds(static_cast<std::uint64_t>(seconds)));
    std::optional<std::string> failure;
    // The order matters: stop the service, release it, then read the failure, all before the queue
    // is shut down and can run no more blocks.
    queue.invokeSync([&] {
        service->stop();
        service.reset();
        failure = state->failure();
    });
    queue.shutdown();
    // A listing that never reached the daemon listed nothing: say so, and fail.
    if (failure && !cancellation.isCancelled()) {
        env.err("tablet-probe: " + *failure);
        return ExitStatus::failure;
    }
    return ExitStatus::success;
}

}  // namespace

// A parse error prints its reason and a pointer to the help on err and returns usage; no command
// has started by then.
ExitStatus runProbeTool(std::span<const std::string> arguments, const ProbeToolEnvironment& environment) {
    const std::expected<ProbeCommand, PenModelError> command = ProbeCommandLine::parse(arguments);
    if (!command) {
        environment.err("tablet-probe: " + errorText(command.error()));
        environment.err("run 'tablet-probe help' for usage");
        return ExitStatus::usage;
    }
    if (command->as<ProbeCommand::Help>() != nullptr) {
        // Prints the usage text line by line, since out takes lines without their breaks: "a\nb\n"
        // gives "a" and "b", with no empty line at the end.
        std::string_view usage = ProbeCommandLine::usage;
        while (!usage.empty()) {
            const std::size_t end = usage.find('\n');
            environment.out(usage.substr(0, end));
            // Without a further line break, end is npos and end + 1 would wrap to 0, removing
            // nothing and looping forever; so the whole rest is removed instead.
            usage.remove_prefix(end == std::string_view::npos ? usage.size() : end + 1);
        }
        return ExitStatus::success;
    }
    if (command->as<ProbeCommand::Check>() != nullptr) {
        return check(environment);
    }
    if (const auto* s = command->as<ProbeCommand::Stroke>()) {
        return stroke(s->options, environment);
    }
    if (const auto* u = command->as<ProbeCommand::UsbDevices>()) {
        return usbDevices(u->seconds, environment);
    }
    if (const auto* r = command->as<ProbeCommand::Receive>()) {
        return receive(r->options, environment);
    }
    // The result of as is used here without a null test, so a new kind of command must be handled
    // above this line.
    return trust(command->as<ProbeCommand::Trust>()->action, environment);
}

}  // namespace tablet_probe
