/*
 * Runs Display mode from the device's request to the end of its video stream. Link events, owner
 * actions, watch results and streamer events go to host_, which answers with effects, and perform
 * carries these out by replying, starting or stopping. A start passes through startSession,
 * beginStreaming, startStreamer and createStreamer, with waits between them, so the later steps
 * check that their session is still current. Callbacks hold the controller weakly and come back
 * through its executor. A stopped streamer stays in stopping_ until it reports its end or is
 * handed over by waitUntilStopped.
 */
#include "DiridaZurudidor/DisplayController.h"

#include <chrono>
#include <cmath>
#include <variant>

#include "DiridaZurudidor/LeftRunning.h"
#include "DiridaZurudidorCore/DiagnosticsFeed.h"
#include "VadoruvEze/DisplayLinkLog.h"
#include "VadoruvEze/VideoConnector.h"

namespace dirida_zurudidor {

using display_core::DisplayCrop;
using display_core::DisplaySource;
using display_core::DisplayStopReason;
using vadoruv_eze::LinkLogCode;
using vadoruv_eze::StreamerEvent;

namespace {

// A crop value is a share of the side in which 65535 means the whole: 65535 of 1920 gives 1920,
// and 32768 gives about 960.01. It serves for offsets as well as lengths.
double cropped(double side, std::uint16_t fraction) { return side * fraction / 65535.0; }

std::string routeWord(const DisplayEndpoint::Route& route) { return route.asUsb() != nullptr ? "usb" : "wifi"; }

}  // namespace

std::shared_ptr<DisplayController> DisplayController::make(Options options) {
    std::shared_ptr<DisplayController> controller(new DisplayController(std::move(options)));
    // Done once, before the controller is handed out, so that an Extend screen left by a run that
    // did not end properly is dealt with before a session can ask for a new one.
    const auto check = controller->extend_->manager().launchCheck();
    if (const auto* unclean = std::get_if<mv_virtual_display::VirtualDisplayManager::AfterUncleanExit>(&check)) {
        controller->log("display: Extend screen from the last run cleaned up (still online: " +
                        std::to_string(unclean->leftOnline) + ")");
    }
    return controller;
}

DisplayController::DisplayController(Options options)
    : executor_(*options.executor),
      gate_(platform::executor::PostGate::make(executor_)),
      options_(std::move(options)),
      extend_(options_.extend) {
    guide_ = dirida_zurudidor_core::ScreenRecordingGuide::load(options_.preflight(), *options_.defaults);
}

DisplayController::~DisplayController() {
    // Weak pointers to this controller have expired by now, so callbacks that are already queued
    // do nothing when they run.
    permissionTimer_.cancel();
    watchTimer_.cancel();
    // A streamer's events are posted to this controller's executor: none may
    // still be on its way out once the controller (and maybe its executor) goes.
    if (streamer_) {
        // Moved in with the streamers that are already ending, so the wait below asks this one to
        // stop as well.
        stopping_.push_back(std::move(streamer_));
    }
    // A streamer that does not end (an encoder that hangs) is not waited for
    // without end: it is kept running, never destroyed under its own thread.
    if (!waitUntilStopped(streamerEndBound)) {
        log("display: a streamer did not end within " +
            std::to_string(streamerEndBound.count() / 1'000'000'000) + " s; it is left running");
    }
    // A video stream a streamer still holds would post its cancel to the
    // receiver's queue from the streamer's thread when let go: closed now, it
    // has nothing left to post.
    for (const auto& [endpoint, stream] : sharedStreams_) {
        stream->close();
    }
    // A streamer's own queue may still hold work that reports back (its stop,
    // an event): from now on that goes nowhere.
    gate_->close();
}

void DisplayController::log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    }
}

void DisplayController::changed() const {
    if (options_.changed) {
        options_.changed();
    }
}

// Runs work in a later task of the executor, and drops it if the controller is gone by then. work
// gets the controller as an argument, so that it need not capture this.
void DisplayController::later(std::function<void(DisplayController&)> work) {
    executor_.post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// The same for a set time. The caller has to keep the handle, as raiseSharedWindow does in
// delayed_.
platform::executor::TaskHandle DisplayController::laterAt(base::Instant when,
                                                           std::function<void(DisplayController&)> work) {
    return executor_.postAt(when, [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// The check for callbacks that come back after a wait: by then the session may have ended or
// another may have taken its place.
bool DisplayController::isCurrent(std::uint32_t session) const {
    return host_.current() && host_.current()->id == session;
}

std::optional<std::uint32_t> DisplayController::virtualDisplayID() const {
    return extend_->manager().currentDisplayID();
}

DisplayController::Host::Permission DisplayController::hostPermission() const {
    using Stage = dirida_zurudidor_core::GuideStage;
    // A missing permission counts as denied once the prompt has been shown, and as not asked
    // before that, so the reply to the device can tell the two apart.
    if (guide_.stage == Stage::allowed) {
        return Host::Permission::granted;
    }
    return guide_.promptShown ? Host::Permission::denied : Host::Permission::notAsked;
}

// ---- Link events ----------------------------------------------------------

void DisplayController::handle(const DisplayLinkEvent& event) {
    if (const auto* asked = event.as<DisplayLinkEvent::Request>()) {
        // Comes first because the checks below and hostPermission read guide_, and the permission
        // may have changed since the last look.
        refreshScreenRecordingPermission();
        // Stays Gone for requests other than a start, for which no source is looked up.
        Host::SourceState state = Host::Gone{};
        if (asked->request.op() == display_core::DisplayRequest::Op::start) {
            // A device that may use Display mode asked while screen recording is off. The flag
            // shows this in the panel, and the timer then looks for the permission until it is
            // given. Listeners are told here the first time, not for every repeated request.
            if (asked->allowed && guide_.stage != dirida_zurudidor_core::GuideStage::allowed) {
                if (!askedWhileOff_) {
                    askedWhileOff_ = true;
                    changed();
                }
                startPermissionTimer();
            }
            state = sourceState(asked->request);
        }
        const auto effects =
            host_.handle(asked->request, asked->from, asked->allowed, hostPermission(), state, now());
        changed();
        perform(effects);
    } else if (const auto* sources = event.as<DisplayLinkEvent::SourcesRequested>()) {
        sendSources(sources->from);
    } else if (const auto* closed = event.as<DisplayLinkEvent::Closed>()) {
        // The session is ended first, so its streamer has been asked to stop before the stream
        // under it is closed.
        perform(host_.endpointGone(closed->endpoint));
        if (const auto found = sharedStreams_.find(closed->endpoint); found != sharedStreams_.end()) {
            // Taken out of the map before it is closed, so nothing that runs during close can find
            // it there and use it again.
            auto stream = found->second;
            sharedStreams_.erase(found);
            stream->close();
        }
    } else if (const auto* notFront = event.as<DisplayLinkEvent::WindowNotFront>()) {
        const auto& current = host_.current();
        // The device touched a point where another window covers the shared one. The point is
        // passed on, so the later check looks at that spot and not at the window's centre.
        if (current && current->source.isWindow()) {
            raiseSharedWindow(current->id, current->source.id(), display_core::SourcePoint{notFront->x, notFront->y});
        }
    }
}

DisplayController::Host::SourceState DisplayController::sourceState(const display_core::DisplayRequest& request) {
    if (request.source() == DisplaySource::virtualDisplay()) {
        // The virtual display need not exist yet when the request comes, so its size is worked out
        // from what was asked for instead of being looked up. No usable spec, or a system without
        // support, gives Unsupported.
        const auto spec =
            display_core::extend_lifecycle::spec(request.maxSize().width, request.maxSize().height, request.hiDPI());
        if (!extend_->manager().isSupported() || !spec) {
            return Host::Unsupported{};
        }
        // The size is in points after the crop, and the scale says how many pixels a point has:
        // 1200 points uncropped at hiDPI are 1200 wide at scale 2.
        return Host::Available{cropped(double(spec->points.width), request.crop().width()),
                               cropped(double(spec->points.height), request.crop().height()),
                               spec->hiDPI ? 2.0 : 1.0};
    }
    return shownSourceState(request.source(), request.crop());
}

DisplayController::Host::SourceState DisplayController::shownSourceState(const DisplaySource& source,
                                                                         const DisplayCrop& crop) {
    const auto found = options_.sources->lookup(source, virtualDisplayID());
    // Hidden is kept apart from gone because the two reach host_ as different states. Any other
    // answer that is not Found counts as gone.
    if (std::holds_alternative<DisplaySources::Hidden>(found)) {
        return Host::Hidden{};
    }
    const auto* shown = std::get_if<DisplaySources::Found>(&found);
    if (shown == nullptr) {
        return Host::Gone{};
    }
    return Host::Available{cropped(shown->frame.width, crop.width()), cropped(shown->frame.height, crop.height()),
                           options_.sources->backingScale(shown->target.kind, shown->frame)};
}

void DisplayController::sendSources(const DisplayEndpoint& endpoint) {
    const base::Instant at = now();
    // Window titles are asked for just when the endpoint is not on USB.
    const bool titles = endpoint.route().asUsb() == nullptr;
    // The last list is used again if it was made with the same choice of titles and is younger
    // than sourceListReuse. The check that the time has not gone backwards comes before the
    // subtraction.
    if (!(lastSources_ && lastSources_->titles == titles && at >= lastSources_->at &&
          at - lastSources_->at < sourceListReuse)) {
        // Zero is left out as a list number: the first list is 1, and after UINT32_MAX the count
        // starts again at 1. A list that is used again keeps its number.
        sourceListID_ = sourceListID_ == 0 || sourceListID_ == UINT32_MAX ? 1 : sourceListID_ + 1;
        const auto entries = options_.sources->entries(titles, extend_->manager().isSupported());
        lastSources_ = LastSources{at, titles, display_core::DisplaySourcesPage::pages(sourceListID_, entries)};
    }
    if (!receiver_) {
        return;
    }
    std::vector<std::vector<std::uint8_t>> pages;
    for (const auto& page : lastSources_->pages) {
        pages.push_back(page.encode());
    }
    receiver_->sendDisplaySources(std::move(pages), endpoint.endpoint);
}

// ---- Effects ---------------------------------------------------------------

void DisplayController::perform(const Host::Effects& effects) {
    // Sees the whole list before the loop, and so before a Start in it prepares the virtual
    // display for a new session.
    extend_->release<DisplayEndpoint>(effects);
    for (const auto& effect : effects) {
        // Effects are carried out in the order host_ gave them. A Start that fails at once calls
        // perform again from inside this loop, so the nested effects are done before the rest of
        // this list.
        if (const auto* reply = std::get_if<Host::Reply>(&effect)) {
            if (receiver_) {
                receiver_->sendDisplayReply(reply->reply, reply->to.endpoint);
            }
        } else if (const auto* start = std::get_if<Host::Start>(&effect)) {
            startSession(start->session);
        } else if (const auto* stopped = std::get_if<Host::Stop>(&effect)) {
            log("display: session stopped (" + std::string(display_core::caseName(stopped->reason)) + ")");
            stopStreamer(stopped->session.id);
            // The watch belongs to one session; a watch for another session is left running.
            if (windowWatch_ && windowWatch_->session == stopped->session.id) {
                stopWindowWatch();
            }
            // The pen must not stay mapped to a source that is no longer shown.
            clearMapping();
        }
    }
    changed();
}

void DisplayController::failSession(std::uint32_t session, DisplayStopReason reason) {
    perform(host_.fail(session, reason));
}

// The target and the window check are set together for a window and go together, as a check left
// behind would test points against a window that is no longer shared.
void DisplayController::clearMapping() {
    if (receiver_) {
        receiver_->setDisplayTarget(std::nullopt);
        receiver_->setDisplayWindowCheck({});
    }
}

void DisplayController::applyDisplayTarget(std::optional<SourceFrame> frame, const DisplayCrop& crop) {
    if (!receiver_) {
        return;
    }
    std::optional<tablet_mapping::MapRect> target;
    if (frame) {
        // The crop moves the corner as well as shrinking the sides. For a frame at x 100 that is
        // 1000 wide, a crop x of 32768 puts the left edge at about 600.01. Without a frame the
        // target is cleared.
        target = tablet_mapping::MapRect::make(frame->x + cropped(frame->width, crop.x()),
                                               frame->y + cropped(frame->height, crop.y()),
                                               cropped(frame->width, crop.width()),
                                               cropped(frame->height, crop.height()));
    }
    receiver_->setDisplayTarget(target);
}

void DisplayController::startSession(const Host::Session& session) {
    const auto prepared = extend_->prepare(session.source, session.maxSize.width, session.maxSize.height, session.hiDPI);
    if (std::holds_alternative<mv_virtual_display::ExtendController::NotExtend>(prepared)) {
        // A window or a real display needs no preparation and goes straight on to streaming.
        beginStreaming(session);
        return;
    }
    if (const auto* end = std::get_if<mv_virtual_display::ExtendController::End>(&prepared)) {
        log("display: Extend not started (" + std::string(display_core::caseName(end->reason)) + ")");
        failSession(session.id, end->reason);
        return;
    }
    const auto display = std::get<mv_virtual_display::ExtendController::Ready>(prepared).display;
    std::weak_ptr<DisplayController> weak = weak_from_this();
    // The new display takes time to come up. The callback has its own copy of the session, and
    // checks that it is still the current one before it fails or goes on.
    extend_->waitUntilActive(display, [weak, session](bool active) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(session.id)) {
            return;
        }
        if (!active) {
            self->failSession(session.id, DisplayStopReason::extendUnavailable);
            return;
        }
        // The wrong mode is logged but does not end the session.
        if (!self->extend_->modeInForce()) {
            self->log(std::string("display: Extend screen not in its mode (hiDPI ") +
                      (session.hiDPI ? "true" : "false") + ")");
        }
        self->beginStreaming(session);
    });
}

void DisplayController::beginStreaming(const Host::Session& session) {
    // Looked up again, since the source may have closed or moved between the request and this
    // point, above all after the wait for the virtual display.
    const auto found = options_.sources->lookup(session.source, virtualDisplayID());
    const auto* shown = std::get_if<DisplaySources::Found>(&found);
    if (shown == nullptr) {
        const auto again = options_.sources->lookup(session.source, virtualDisplayID());
        perform(host_.sourceChanged(session.id, std::holds_alternative<DisplaySources::Hidden>(again)
                                                    ? Host::SourceEvent::hidden
                                                    : Host::SourceEvent::gone));
        return;
    }
    const auto route = session.endpoint.route();
    if (route_ != route) {
        route_ = route;
    }
    // Readings of the session before must not show up under the new one; frameRateReading gives
    // nothing until the new streamer sends its first statistics.
    lastStats_.reset();
    videoFormat_.reset();
    lastReport_.reset();
    lastReportAt_.reset();
    changed();
    log("display: session started over " + routeWord(route));
    // The pen is mapped before the first picture is sent, using the frame found above.
    applyDisplayTarget(shown->frame, session.crop);
    if (session.source.isWindow()) {
        // The watch starts from the same frame as the mapping, so a move after this point is seen
        // as a change. It also has to be running before the raise, whose delayed check calls
        // watchTick.
        startWindowWatch(session, shown->frame);
        raiseSharedWindow(session.id, session.source.id(), std::nullopt);
        installWindowCheck(session.source.id());
    }
    const ShareTarget target = shown->target;
    // Put off to a later task, so that the effects still left in perform are carried out first.
    // target is a copy because found ends with this method.
    later([session, target](DisplayController& self) { self.startStreamer(session, target); });
}

void DisplayController::startStreamer(const Host::Session& session, const ShareTarget& target) {
    // The receiver can be gone by the time this task runs, and without it there is neither a key
    // nor a stream.
    if (!receiver_) {
        failSession(session.id, DisplayStopReason::videoStreamFailed);
        return;
    }
    std::weak_ptr<DisplayController> weak = weak_from_this();
    const auto route = session.endpoint.route();
    // Over USB the streamer opens its own connection, and its security is derived from the cable
    // key, the session number and both proofs. The key arrives in a callback, so the controller is
    // looked up again there.
    if (const auto* usb = route.asUsb()) {
        const std::int64_t device = usb->deviceID;
        receiver_->cableVideoKey(session.endpoint.endpoint, [weak, session, target, device](auto key) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!key) {
                self->failSession(session.id, DisplayStopReason::videoStreamFailed);
                return;
            }
            auto security = display_core::VideoSecurity::derive(*key, session.id, session.proofs.mac.bytes,
                                                                 session.proofs.iPad.bytes);
            const std::string socketPath = self->options_.usbmuxdPath;
            // The connection is opened when connect is called, not here. It captures plain copies,
            // because a streamer that is left running can outlive this controller.
            auto connect = [device, socketPath] {
                return vadoruv_eze::VideoConnector::connectUSB(device, vadoruv_eze::VideoConnector::videoPort,
                                                               socketPath,
                                                               vadoruv_eze::VideoConnector::usbConnectTimeout);
            };
            self->createStreamer(session, target, connect, std::move(security), false);
        });
        return;
    }
    // Over Wi-Fi the security comes from the proofs alone, and the stream is taken from the
    // receiver and shared by the sessions of one endpoint.
    display_core::VideoSecurity security(session.proofs);
    const auto useStream = [weak, session, target, security](std::shared_ptr<vadoruv_eze::SharedVideoStream> stream) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The stream is open already, so connecting just wraps it and cannot fail here.
        auto connect = [stream] {
            return std::expected<vadoruv_eze::ConnectedVideoSocket, vadoruv_eze::VideoConnectError>(
                vadoruv_eze::ConnectedVideoSocket(stream, vadoruv_eze::VideoRoute::wifi, "iPad on Wi-Fi"));
        };
        self->createStreamer(session, target, connect, security, true);
    };
    // A new session on the same endpoint goes on with the stream of the last one while it is open.
    // A closed one stays in the map until the callback below replaces it.
    if (const auto kept = sharedStreams_.find(session.endpoint); kept != sharedStreams_.end() && kept->second->isOpen()) {
        useStream(kept->second);
        return;
    }
    receiver_->videoStream(session.endpoint.endpoint, [weak, session, useStream](auto connection) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The receiver is checked again because it may have been taken away while the stream was
        // being opened, and its queue is needed next.
        if (!connection || !self->receiver_) {
            self->failSession(session.id, DisplayStopReason::videoStreamFailed);
            return;
        }
        auto stream = vadoruv_eze::SharedVideoStream::make(connection, self->receiver_->streamQueue());
        // The map can hold a closed stream, or an open one if two requests for the endpoint
        // overlapped. It is closed before its place is taken, since nothing here would close it
        // afterwards.
        if (const auto old = self->sharedStreams_.find(session.endpoint); old != self->sharedStreams_.end()) {
            old->second->close();
        }
        self->sharedStreams_[session.endpoint] = stream;
        useStream(stream);
    });
}

void DisplayController::createStreamer(const Host::Session& session, const ShareTarget& target,
                                       vadoruv_eze::StreamerOptions::Connect connect,
                                       display_core::VideoSecurity security, bool shared) {
    // The key or stream may arrive after the session has ended. The second test keeps a session
    // from getting two streamers if the callbacks of two starts both come back.
    if (!isCurrent(session.id) || streamerSession_ == session.id) {
        return;
    }
    // An Extend screen at hiDPI is captured at its own size whatever the quality. Everything else
    // goes by quality, including an Extend screen without hiDPI: sharp fits 1440p, any other
    // quality 1080p.
    const auto scale = session.source == DisplaySource::virtualDisplay() && session.hiDPI
                           ? display_core::CaptureScale::native
                       : session.quality == display_core::DisplayQuality::sharp ? display_core::CaptureScale::fit1440p
                                                                                 : display_core::CaptureScale::fit1080p;
    vadoruv_eze::StreamerOptions options(vadoruv_eze::FrameSourceKind::screen(target, scale), session.codec,
                                         displayLogURL(), false, options_.preflight, std::move(connect));
    options.security = std::move(security);
    options.sharedStream = shared;
    options.sizeLimit = session.maxSize;
    // The bitrate preset follows the connection: a shared stream is the Wi-Fi route, a streamer
    // with its own socket the USB one.
    options.adaptiveBitrate = shared ? display_core::DisplayRoutePreset::Route::wifi
                                     : display_core::DisplayRoutePreset::Route::usb;
    options.quality = session.quality;
    options.crop = session.crop;
    const std::uint32_t id = session.id;
    std::weak_ptr<DisplayController> weak = weak_from_this();
    // The callback keeps the gate and not the controller, so a streamer may report after the
    // controller is gone. The session number goes along so that handleStreamerEvent can tell a
    // late event from a current one.
    auto onEvent = [weak, id, gate = gate_](const StreamerEvent& event) {
        gate->post([weak, id, event] {
            if (auto self = weak.lock()) {
                self->handleStreamerEvent(event, id);
            }
        });
    };
    // Set before the streamer exists, so that its first event already finds a matching session.
    streamerSession_ = id;
    streamer_ = options_.makeStreamer ? options_.makeStreamer(std::move(options), onEvent)
                                      : vadoruv_eze::DisplayStreamer::make(std::move(options), onEvent);
    if (streamer_) {
        // update passes on changes and nothing else, so a new streamer is given the present values
        // here; it would otherwise not learn of them until they changed.
        streamer_->setHealth(health_);
        streamer_->setPlayout(playout_);
        streamer_->start();
    }
}

void DisplayController::stopStreamer(std::uint32_t session) {
    // A late stop for an earlier session must not end the streamer of the present one. With no
    // streamer at all the method goes on and clears what a session that failed early has left.
    if (streamerSession_ && *streamerSession_ != session) {
        return;
    }
    auto streamer = std::move(streamer_);
    streamer_.reset();
    streamerSession_.reset();
    videoFormat_.reset();
    // The route stays while host_ still has an active session, as it then describes that one.
    if (!host_.isActive()) {
        route_.reset();
    }
    if (streamer) {
        // Kept here until it has ended, because destroying a streamer whose threads still run is
        // not allowed.
        stopping_.push_back(streamer);
        streamer->stop([weak = weak_from_this(), stopped = streamer.get(), gate = gate_] {
            // Comes back through the gate, so stopping_ is changed on the executor alone. The
            // plain pointer is compared and not followed, so it does no harm if waitUntilStopped
            // has already taken the streamer out.
            gate->post([weak, stopped] {
                if (auto self = weak.lock()) {
                    std::erase_if(self->stopping_, [stopped](const auto& s) { return s.get() == stopped; });
                }
            });
        });
    }
}

void DisplayController::handleStreamerEvent(const StreamerEvent& event, std::uint32_t session) {
    // Drops what a replaced or stopped streamer still had on its way, such as an Ended that would
    // otherwise fail the new session.
    if (streamerSession_ != session) {
        return;
    }
    if (const auto* streaming = event.as<StreamerEvent::Streaming>()) {
        if (!isCurrent(session)) {
            return;
        }
        const auto& current = *host_.current();
        // The picture's own size is the fallback for a source that can no longer be looked up.
        double width = double(streaming->size.width);
        double height = double(streaming->size.height);
        // The virtual display is given Gone on purpose, which leads to the branch that reads its
        // size from the manager's spec in points, not from a lookup.
        const auto state = current.source == DisplaySource::virtualDisplay()
                               ? Host::SourceState{Host::Gone{}}
                               : shownSourceState(current.source, current.crop);
        if (const auto* available = std::get_if<Host::Available>(&state)) {
            // Measured now and not taken from the request, because a window may have changed its
            // size while the stream was starting.
            width = available->width;
            height = available->height;
        } else if (current.source == DisplaySource::virtualDisplay()) {
            if (const auto spec = extend_->manager().currentSpec()) {
                width = cropped(double(spec->points.width), current.crop.width());
                height = cropped(double(spec->points.height), current.crop.height());
            }
        }
        perform(host_.streamStarted(session, streaming->size, width, height));
    } else if (const auto* format = event.as<StreamerEvent::Format>()) {
        if (videoFormat_ != format->summary) {
            videoFormat_ = format->summary;
            changed();
        }
    } else if (const auto* stats = event.as<StreamerEvent::Stats>()) {
        lastStats_ = stats->stats;
        changed();
    } else if (const auto* report = event.as<StreamerEvent::Report>()) {
        // Does not call changed; frameRateReading picks the report up with its age when it is next
        // asked.
        lastReport_ = report->report;
        lastReportAt_ = now();
    } else if (const auto* ended = event.as<StreamerEvent::Ended>()) {
        // Stands for the codes without a case of their own.
        DisplayStopReason reason = DisplayStopReason::videoStreamFailed;
        switch (ended->code) {
            case LinkLogCode::targetGone: {
                // Without the session there is no source to look up and nothing left to end.
                if (!isCurrent(session)) {
                    return;
                }
                const auto& current = *host_.current();
                // For a window the present state decides the reason, so one that was hidden is not
                // reported as closed.
                reason = current.source.isWindow()
                             ? Host::captureLossReason(current.source, shownSourceState(current.source, current.crop))
                             : DisplayStopReason::sourceGone;
                break;
            }
            case LinkLogCode::notPermitted:
            case LinkLogCode::permissionRevoked:
                reason = DisplayStopReason::permissionRevoked;
                break;
            case LinkLogCode::sckStopped:
                // X capture ends as soon as the shared window is destroyed, before the
                // window watch looks: a window that is gone or hidden gives that reason,
                // so the iPad goes back to the main display as when the watch finds it.
                if (isCurrent(session) && host_.current()->source.isWindow()) {
                    const auto& current = *host_.current();
                    reason = Host::captureLossReason(current.source, shownSourceState(current.source, current.crop));
                    break;
                }
                reason = DisplayStopReason::captureFailed;
                break;
            case LinkLogCode::captureFailed:
                reason = DisplayStopReason::captureFailed;
                break;
            case LinkLogCode::encoderStart:
                reason = DisplayStopReason::encoderFailed;
                break;
            // The user ended the capture on purpose, so the session is paused as from the panel
            // and not failed. The return keeps failSession below from running.
            case LinkLogCode::userStopped:
                if (isCurrent(session)) {
                    perform(host_.pauseByOwner());
                }
                return;
            default:
                break;
        }
        failSession(session, reason);
    }
}

// ---- Status, pauses, display changes ------------------------------------------

void DisplayController::update(const morvit_receiver::ReceiverStatus& status) {
    std::optional<display_core::LinkHealth> health;
    if (status.linkQuality) {
        // Carried over by number between two enums: their values have to stay in step, or a grade
        // would turn into another one without an error.
        health = static_cast<display_core::LinkHealth>(std::to_underlying(status.linkQuality->grade));
    }
    std::optional<display_core::VideoPacer::Smoothing> playout;
    if (status.smoothing) {
        playout = static_cast<display_core::VideoPacer::Smoothing>(std::to_underlying(*status.smoothing));
    }
    // Status may come often; the streamer is told when one of the two values differs.
    if (health == health_ && playout == playout_) {
        return;
    }
    // Kept even without a streamer, for createStreamer to hand to the next one.
    health_ = health;
    playout_ = playout;
    if (streamer_) {
        streamer_->setHealth(health_);
        streamer_->setPlayout(playout_);
    }
}

void DisplayController::setInputPaused(bool paused) { perform(host_.setInputPaused(paused)); }

void DisplayController::pauseByOwner() { perform(host_.pauseByOwner()); }

void DisplayController::resumeByOwner() {
    // Ends the pause and no more: no effects are carried out here.
    host_.resumeByOwner();
    changed();
}

void DisplayController::screensChanged() {
    const auto& current = host_.current();
    // An Extend session goes on when the screens change, as its own display may be what changed.
    // The pen is mapped to the new frame; if the display is not found, the old mapping stays.
    if (current && current->source == DisplaySource::virtualDisplay()) {
        if (const auto id = virtualDisplayID()) {
            const auto found = options_.sources->lookup(DisplaySource::virtualDisplay(), id);
            if (const auto* shown = std::get_if<DisplaySources::Found>(&found)) {
                applyDisplayTarget(shown->frame, current->crop);
            }
        }
        return;
    }
    const auto at = static_cast<std::uint64_t>(now().nanoseconds());
    // A shared display is treated in the same way while a change of the virtual display is recent,
    // such as one made for the session before. Without this, removing the Extend screen would
    // reach host_ as a change of the display now shown.
    if (extend_->manager().changedRecently(at) && current && !current->source.isWindow()) {
        const auto found = options_.sources->lookup(current->source, virtualDisplayID());
        if (const auto* shown = std::get_if<DisplaySources::Found>(&found)) {
            applyDisplayTarget(shown->frame, current->crop);
        }
        return;
    }
    // Other changes are left to host_, including those during a window session.
    perform(host_.displayChanged());
}

void DisplayController::stop() {
    // The session is stopped before the Extend screen is taken away, so the streamer is asked to
    // end while its source still exists. The streamer may still be ending on return;
    // waitUntilStopped waits for it.
    perform(host_.stopByMac());
    extend_->end();
    permissionTimer_.cancel();
    stopWindowWatch();
}

bool DisplayController::waitUntilStopped(base::Duration bound) {
    // Every streamer gets its own done, and the wait covers them all with one bound, so three
    // streamers do not take three times as long.
    BoundedStop ended;
    for (const auto& streamer : stopping_) {
        // Asking an ending streamer to stop again answers once it has ended.
        streamer->stop(ended.done());
    }
    // Streamers that have not ended in time are kept, never destroyed under their own threads.
    auto streamers = std::make_shared<const std::vector<std::shared_ptr<vadoruv_eze::DisplayStreamer>>>(
        std::exchange(stopping_, {}));
    // stopping_ is empty from here on and the wait holds the streamers. This is what keeps late
    // ones alive after the controller is gone.
    return ended.wait(bound, "Display mode", std::move(streamers));
}

// ---- Permission, panel, frame rates, log ----------------------------------------

void DisplayController::refreshScreenRecordingPermission() {
    using Stage = dirida_zurudidor_core::GuideStage;
    // The system's answer decides. A lost permission turns allowed into off, while a guide that is
    // waiting stays so until the permission is there.
    if (options_.preflight()) {
        guide_.stage = Stage::allowed;
    } else if (guide_.stage == Stage::allowed) {
        guide_.stage = Stage::off;
    }
    if (guide_.stage == Stage::allowed && askedWhileOff_) {
        askedWhileOff_ = false;
    }
    changed();
}

void DisplayController::startPermissionTimer() {
    // Both a request from a device and one from the panel start the timer, and one is enough.
    if (permissionTimer_.isActive()) {
        return;
    }
    std::weak_ptr<DisplayController> weak = weak_from_this();
    permissionTimer_ = executor_.every(permissionPoll, [weak] {
        if (auto self = weak.lock()) {
            self->permissionTick();
        }
    });
}

void DisplayController::permissionTick() {
    refreshScreenRecordingPermission();
    // Polling ends when no one waits for the answer. Once the permission is given, the refresh
    // above has cleared askedWhileOff_ and set the stage to allowed, so both tests let it end.
    if (!askedWhileOff_ && guide_.stage != dirida_zurudidor_core::GuideStage::waiting) {
        permissionTimer_.cancel();
    }
}

void DisplayController::requestScreenRecording() {
    // The guide decides whether the system prompt, the settings page or nothing is shown; an
    // action that was not supplied is skipped.
    for (const auto effect : guide_.request()) {
        if (effect == dirida_zurudidor_core::GuideEffect::showSystemPrompt) {
            if (options_.showSystemPrompt) {
                options_.showSystemPrompt();
            }
        } else if (options_.openSettingsPage) {
            options_.openSettingsPage();
        }
    }
    // That the prompt was shown is kept for the next run; a failed save is said once per cause.
    if (const auto saved = guide_.save(*options_.defaults); !saved) {
        if (const std::string cause = saved.error().describe(); savesLogged_.insert(cause).second) {
            log("display: screen recording request not saved: " + cause);
        }
    }
    // The permission may be there already, so it is looked up at once; the timer then follows what
    // the user does in the settings.
    refreshScreenRecordingPermission();
    startPermissionTimer();
}

dirida_zurudidor_core::DisplayPanelState DisplayController::panelState() const {
    return dirida_zurudidor_core::DisplayPanelState::make(
        host_.isActive(), host_.streaming(), guide_.permission(), askedWhileOff_, host_.pausedByOwner(),
        host_.current() && host_.current()->source == DisplaySource::virtualDisplay());
}

std::optional<morvit_diagnostics::FrameRateReading> DisplayController::frameRateReading() const {
    // No reading without a running streamer, even if numbers of the last one are still held, and
    // none before its first statistics.
    if (!streamer_ || !lastStats_) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> age;
    if (lastReportAt_) {
        const auto at = now();
        // A report time later than now counts as age zero, since a negative span would turn into a
        // huge unsigned number. With no report yet the age stays empty.
        age = at >= *lastReportAt_ ? static_cast<std::uint64_t>((at - *lastReportAt_).count()) : 0;
    }
    return dirida_zurudidor_core::FrameRateFeed::reading(
        lastStats_->capturedPerSecond, lastStats_->captureRate, lastStats_->displayRate, lastReport_, age);
}

std::optional<std::filesystem::path> DisplayController::displayLogURL() const {
    // The log is off unless the setting is there and true, and the streamer then gets no path.
    if (!options_.defaults->boolean(displayLogKey).value_or(false)) {
        return std::nullopt;
    }
    if (options_.logLocation) {
        return options_.logLocation();
    }
    return vadoruv_eze::display_log::defaultPath([](const char* name) { return std::getenv(name); },
                                                 std::chrono::system_clock::now());
}

// ---- The shared window ------------------------------------------------------

void DisplayController::startWindowWatch(const Host::Session& session, const SourceFrame& frame) {
    stopWindowWatch();
    // Holds the crop too, so that watchTick can map the pen again after a move without asking
    // host_.
    windowWatch_ = WindowWatchState{session.id, session.source.id(), session.crop, display_core::WindowWatch(frame)};
    std::weak_ptr<DisplayController> weak = weak_from_this();
    watchTimer_ = executor_.every(watchInterval, [weak] {
        if (auto self = weak.lock()) {
            self->watchTick();
        }
    });
}

void DisplayController::stopWindowWatch() {
    watchTimer_.cancel();
    windowWatch_.reset();
}

void DisplayController::watchTick() {
    // The delayed check in raiseSharedWindow calls this as well, and by then the watch may have
    // ended.
    if (!windowWatch_) {
        stopWindowWatch();
        return;
    }
    const auto event = windowWatch_->watch.observe(options_.sources->windowInfo(windowWatch_->id));
    if (!event) {
        return;
    }
    using Watch = display_core::WindowWatch;
    // A window that only moved keeps its session: the picture stays the same and just the pen's
    // target shifts.
    if (const auto* moved = std::get_if<Watch::Moved>(&*event)) {
        applyDisplayTarget(moved->frame, windowWatch_->crop);
        return;
    }
    // Copied out first, because stopWindowWatch below destroys the state it is read from.
    const std::uint32_t session = windowWatch_->session;
    const auto source = std::holds_alternative<Watch::Resized>(*event)  ? Host::SourceEvent::resized
                        : std::holds_alternative<Watch::Hidden>(*event) ? Host::SourceEvent::hidden
                                                                        : Host::SourceEvent::gone;
    // Stopped before host_ is told, so the watch cannot report the same window twice, and one that
    // a new session starts during perform is not stopped here.
    stopWindowWatch();
    perform(host_.sourceChanged(session, source));
}

void DisplayController::raiseSharedWindow(std::uint32_t session, std::uint32_t window,
                                          std::optional<display_core::SourcePoint> point) {
    // While a raise of this session waits for its check, a further request that pendingRaise_
    // turns down does nothing, so a run of touches does not pile up raises and checks.
    if (!pendingRaise_.request(session)) {
        return;
    }
    options_.sources->raiseWindow(window);
    if (!point) {
        if (const auto info = options_.sources->windowInfo(window)) {
            // Without a point the window's centre is tested: a window at x 100 that is 800 wide is
            // checked at x 500. If the window cannot be found, the point stays empty.
            point = display_core::SourcePoint{info->frame.x + info->frame.width / 2,
                                              info->frame.y + info->frame.height / 2};
        }
    }
    // Handles of checks that have run are removed here, so the list does not grow with every
    // raise.
    std::erase_if(delayed_, [](const auto& handle) { return !handle.isActive(); });
    // The check waits for frontCheckDelay, as the system brings a window to the front some time
    // after it was asked.
    delayed_.push_back(laterAt(now() + frontCheckDelay, [session, window, point](DisplayController& self) {
        self.pendingRaise_.clear(session);
        // A window closed or hidden since it was raised ends the session for that
        // reason, not for staying behind others: the watch sees it first.
        self.watchTick();
        // watchTick may just have ended the session, or it ended during the delay; the stacking
        // then no longer matters.
        if (!self.isCurrent(session)) {
            return;
        }
        const auto windows = self.options_.sources->onScreenWindows();
        if (display_core::window_stacking::isFront(window, point, windows, self.options_.sources->ownPID())) {
            return;
        }
        self.log("display: the shown window could not be brought to the front");
        self.perform(self.host_.sourceChanged(session, Host::SourceEvent::notFront));
    }));
}

void DisplayController::installWindowCheck(std::uint32_t window) {
    if (!receiver_) {
        return;
    }
    // The check holds its own reference to the sources and none to the controller, so the receiver
    // can keep it without prolonging the controller's life. windowCheckSources can supply separate
    // sources for it.
    std::shared_ptr<DisplaySources> sources =
        options_.windowCheckSources ? options_.windowCheckSources() : options_.sources;
    receiver_->setDisplayWindowCheck([sources, window](double x, double y) {
        // Reads the windows on the screen anew for every point, so the answer follows the stacking
        // at that moment.
        return display_core::window_stacking::isFront(window, display_core::SourcePoint{x, y},
                                                      sources->onScreenWindows(), sources->ownPID());
    });
}

}  // namespace dirida_zurudidor
