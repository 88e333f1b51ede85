#include "VadoruvEze/ScreenCapture.h"

#include <atomic>
#include <thread>

#include "DisplayCore/FrameTimeline.h"
#include "Platform/Capture/X11Screen.h"
#include "Platform/Video/PixelConverter.h"
#include "VadoruvEze/EncoderCapabilities.h"

namespace vadoruv_eze {

namespace {

using platform::capture::X11Screen;

SourceFrame frameOf(const PixelRect& rect) {
    return {static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
            static_cast<double>(rect.height)};
}

bool overlaps(const platform::capture::Cursor& cursor, const PixelRect& area) {
    return cursor.x < area.x + area.width && cursor.x + cursor.width > area.x && cursor.y < area.y + area.height &&
           cursor.y + cursor.height > area.y;
}

// What shows where this program's own windows are: a neutral dark grey.
constexpr std::uint32_t ownWindowFill = 0x3C3C3C;

// How many bands an unscaled picture is read in. Each band's rows are converted
// while the server reads the next, so the capture takes about the longer of the
// two plus one band of the shorter; more bands cost a request each.
constexpr int captureBands = 8;

// Pictures kept for reuse; more than this in flight at once are made afresh.
constexpr std::size_t keptPictures = 6;

base::Duration frameInterval(std::int64_t framesPerSecond) {
    return base::Duration::nanoseconds(1'000'000'000ULL / static_cast<std::uint64_t>(std::clamp<std::int64_t>(framesPerSecond, 1, 120)));
}

}  // namespace

// Everything that touches X; lives on the capture queue.
struct ScreenCapture::Engine {
    std::unique_ptr<X11Screen> screen;
    ShareTarget target;
    DisplayCrop crop = DisplayCrop::full();
    SourceFrame frame;
    std::optional<SourceFrame> captureArea;
    PixelSize output;
    platform::video::PixelFormat format = platform::video::PixelFormat::yuv420;
    // On the capture thread alone: the conversion runs at about the speed memory
    // delivers the pixels (a 1920x1080 picture in 0.7 ms), so more threads save
    // little time, cost CPU to wake, and on a busy machine each picture waits for
    // the last of them to get a processor.
    platform::video::PixelConverter converter;
    // Converted pictures, reused once nobody else holds them: no new memory per frame.
    std::vector<std::shared_ptr<platform::video::Picture>> pictures;
    platform::executor::TaskHandle timer;
    PictureRef lastImage;
    PixelRect lastGrab;
    std::vector<PixelRect> lastMasks;
    std::optional<display_core::SourcePoint> lastCursor;
    std::uint32_t lastCursorSerial = 0;
    bool forceChange = true;
    bool ended = false;
    int ticks = 0;
    // Where frames and the stop go.
    platform::executor::Executor* caller = nullptr;
    std::shared_ptr<bool> live;
    OnFrame onFrame;
    OnStop onStop;

    std::optional<platform::capture::Monitor> monitor(std::uint32_t id) {
        for (auto& candidate : screen->monitors()) {
            if (candidate.id == id) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    void schedule(platform::executor::SerialQueue& queue, std::int64_t framesPerSecond,
                  const std::shared_ptr<Engine>& self) {
        const std::weak_ptr<Engine> weak = self;
        timer = queue.every(frameInterval(framesPerSecond), [weak] {
            if (const auto engine = weak.lock()) {
                engine->tick();
            }
        });
    }

    void end(SourceStop stop) {
        if (ended) {
            return;
        }
        ended = true;
        timer.cancel();
        caller->post([live = live, onStop = onStop, stop = std::move(stop)] {
            if (*live && onStop) {
                onStop(stop);
            }
        });
    }

    // A picture of the format and size that no frame refers to any more, else a new one.
    std::shared_ptr<platform::video::Picture> freePicture(platform::video::PixelFormat pictureFormat, int width,
                                                          int height) {
        std::erase_if(pictures, [&](const auto& kept) {
            return kept.use_count() == 1 &&
                   (kept->format != pictureFormat || kept->width != width || kept->height != height);
        });
        for (const auto& kept : pictures) {
            if (kept.use_count() == 1) {
                // Whoever let go of it last is done reading it.
                std::atomic_thread_fence(std::memory_order_acquire);
                return kept;
            }
        }
        auto made = platform::video::Picture::make(pictureFormat, width, height);
        if (!made) {
            return nullptr;
        }
        auto picture = std::make_shared<platform::video::Picture>(std::move(*made));
        if (pictures.size() < keptPictures) {
            pictures.push_back(picture);
        }
        return picture;
    }

    void tick() {
        if (ended || !screen) {
            return;
        }
        if (!screen->connected()) {
            end(SourceStop::failed("capture failed: the X server connection was lost"));
            return;
        }
        ++ticks;
        if (target.kind.type == ShareTarget::Type::window) {
            const auto window = screen->window(target.kind.id);
            if (!window) {
                end(SourceStop::failed(CaptureError::targetGone(target.name).describe()));
                return;
            }
            frame = frameOf(window->frame);
        } else if (ticks % displayCheckFrames == 0) {
            const auto found = monitor(target.kind.id);
            if (!found) {
                end(SourceStop::failed(CaptureError::targetGone(target.name).describe()));
                return;
            }
            frame = frameOf(found->area);
        }
        const PixelRect grab = CaptureGeometry::grabRect(frame, crop, screen->screenArea());
        const auto damage = screen->takeDamage();
        if (grab.width < 1) {
            return;  // the window is off the screen: nothing to show until it comes back
        }
        // This program's own windows are left out: their areas are painted over in
        // the picture, and what changes inside them changes nothing that is sent.
        std::vector<PixelRect> ownAreas;
        std::vector<PixelRect> masks;
        for (const auto& area : screen->ownWindowAreas()) {
            const PixelRect inside = area.intersected(grab);
            if (!inside.empty()) {
                ownAreas.push_back(inside);
                masks.push_back({inside.x - grab.x, inside.y - grab.y, inside.width, inside.height});
            }
        }
        std::vector<PixelRect> visibleDamage;
        for (const auto& rect : damage) {
            for (const auto& piece : rect.subtracting(ownAreas)) {
                visibleDamage.push_back(piece);
            }
        }
        auto dirty = CaptureGeometry::dirtyInOutput(visibleDamage, grab, output);
        std::optional<display_core::SourcePoint> pointer;
        if (const auto point = screen->pointer()) {
            pointer = display_core::SourcePoint{point->x, point->y};
        }
        const auto cursor = screen->cursor();
        const SourceFrame area = captureArea ? SourceFrame{frame.x + (captureArea->x - startFrame.x),
                                                           frame.y + (captureArea->y - startFrame.y),
                                                           captureArea->width, captureArea->height}
                                             : frame;
        const bool masksMoved = masks != lastMasks;
        bool changed = forceChange || !lastImage || grab != lastGrab || masksMoved || !dirty.empty();
        bool pointerTested = false;
        if (!changed) {
            pointerTested = true;
            changed = display_core::PointerChange::isNearArea(lastCursor, pointer, area);
            // A new cursor shape over the area changes the picture too.
            changed = changed || (cursor && cursor->serial != lastCursorSerial && overlaps(*cursor, grab));
            lastCursor = pointer;
        }
        Frame out;
        // Stamped before the grab: the time from capture on includes reading the pixels.
        out.captureTime = display_core::MonotonicClock::now().nanoseconds();
        out.changed = changed;
        if (changed) {
            auto converted =
                freePicture(format, static_cast<int>(output.width), static_cast<int>(output.height));
            if (!converted) {
                end(SourceStop::failed("capture failed: the picture could not be converted"));
                return;
            }
            // Unscaled pictures are read in bands and each band converted as soon as it
            // is there, while the server reads the next: the grab and the conversion
            // overlap instead of following each other.
            const bool byRows =
                grab.width == static_cast<int>(output.width) &&
                grab.height == static_cast<int>(output.height) &&
                platform::video::PixelConverter::convertsRows(platform::video::PixelFormat::bgrx, format);
            bool convertedRows = true;
            const auto picture = screen->grab(
                grab, byRows ? captureBands : 1,
                [&](const platform::video::PictureView& whole, int top, int bottom) {
                    // This band's rows alone: the server may still be writing the rest.
                    const auto rows = platform::capture::rowsOf(whole, top, bottom);
                    for (const auto& mask : masks) {
                        platform::capture::fillArea(rows, {mask.x, mask.y - top, mask.width, mask.height},
                                                    ownWindowFill);
                    }
                    if (cursor) {
                        // Drawn into the grabbed pixels, which are this process's own memory.
                        platform::capture::compositeCursor(rows, grab.x, grab.y + top, *cursor);
                    }
                    if (byRows) {
                        convertedRows =
                            converter.convertRows(whole, *converted, top, bottom) && convertedRows;
                    }
                });
            if (!picture && picture.error() == platform::capture::GrabError::outsideScreen) {
                // The screen was resized (RandR) between reading its size and reading its
                // pixels: this picture is skipped, and the next one is read at the new
                // size (its area differs), until the display controller hears of the change.
                return;
            }
            if (!picture) {
                end(SourceStop::failed("capture failed: the screen image could not be read"));
                return;
            }
            if (cursor) {
                lastCursorSerial = cursor->serial;
            }
            // Straight from the shared segment into a picture the encoder takes as it is.
            if (byRows ? !convertedRows : !converter.convertInto(*picture, *converted)) {
                end(SourceStop::failed("capture failed: the picture could not be converted"));
                return;
            }
            lastImage = std::move(converted);
            if (forceChange || grab != lastGrab || masksMoved || dirty.empty()) {
                dirty = {PixelRect{0, 0, static_cast<int>(output.width), static_cast<int>(output.height)}};
            }
            lastGrab = grab;
            lastMasks = std::move(masks);
            forceChange = false;
            if (!pointerTested) {
                lastCursor = pointer;
            }
            out.dirty = std::move(dirty);
        }
        out.image = lastImage;
        caller->post([live = live, onFrame = onFrame, out = std::move(out)] {
            if (*live && onFrame) {
                onFrame(out);
            }
        });
    }

    SourceFrame startFrame;
};

ScreenCapture::ScreenCapture(Options options) : options_(std::move(options)), chroma_(options_.chroma) {}

ScreenCapture::~ScreenCapture() {
    stop();
}

std::expected<void, CaptureError> ScreenCapture::start(platform::executor::Executor& queue, OnFrame onFrame,
                                                       OnStop onStop) {
    if (options_.permitted && !options_.permitted()) {
        return std::unexpected(CaptureError::notPermitted());
    }
    if (cancelled_ || started_) {
        return std::unexpected(CaptureError::stream("stopped before it started"));
    }
    captureQueue_ = std::make_unique<platform::executor::SerialQueue>("screen-capture");
    auto engine = std::make_shared<Engine>();
    engine->target = options_.target;
    engine->crop = options_.crop;
    engine->format = EncoderCapabilities::pixelFormat(chroma_);
    engine->caller = &queue;
    live_ = std::make_shared<bool>(true);
    engine->live = live_;
    engine->onFrame = std::move(onFrame);
    engine->onStop = std::move(onStop);
    std::optional<CaptureError> failure;
    std::optional<double> modeRate;
    captureQueue_->invokeSync([&] {
        auto screen = X11Screen::open(options_.display ? options_.display->c_str() : nullptr, options_.allowSharedMemory);
        if (!screen) {
            failure = CaptureError::stream(screen.error());
            return;
        }
        engine->screen = std::move(*screen);
        const auto& target = options_.target;
        std::optional<platform::capture::Monitor> display;
        if (target.kind.type == ShareTarget::Type::window) {
            const auto window = engine->screen->window(target.kind.id);
            if (!window) {
                failure = CaptureError::targetGone(target.name);
                return;
            }
            engine->frame = frameOf(window->frame);
            // The display that holds the window's centre, else the main one.
            const double cx = engine->frame.x + engine->frame.width / 2;
            const double cy = engine->frame.y + engine->frame.height / 2;
            const auto monitors = engine->screen->monitors();
            display = monitors.front();
            for (const auto& candidate : monitors) {
                if (cx >= candidate.area.x && cx < candidate.area.x + candidate.area.width && cy >= candidate.area.y &&
                    cy < candidate.area.y + candidate.area.height) {
                    display = candidate;
                    break;
                }
            }
        } else {
            // A display that was just added may take a moment to be listed.
            for (int attempt = 0; attempt < displayWaits && !display; ++attempt) {
                display = engine->monitor(target.kind.id);
                if (!display) {
                    std::this_thread::sleep_for(std::chrono::nanoseconds(displayWait.count()));
                }
            }
            if (!display) {
                failure = CaptureError::targetGone(target.name);
                return;
            }
            engine->frame = frameOf(display->area);
        }
        modeRate = display->refreshRate;
    });
    if (failure) {
        captureQueue_->invokeSync([&] { engine->screen.reset(); });
        captureQueue_->shutdown();
        return std::unexpected(*failure);
    }
    const auto geometry = CaptureGeometry::make(engine->frame, options_.crop, options_.scale, options_.limit);
    sourceSize_ = geometry.sourceSize;
    outputSize_ = geometry.outputSize;
    captureArea_ = geometry.captureArea;
    displayRefreshRate_ = display_core::display_refresh_rate::resolve(modeRate, std::nullopt);
    framesPerSecond_ = displayRefreshRate_;
    engine->output = outputSize_;
    engine->captureArea = captureArea_;
    engine->startFrame = engine->frame;
    captureQueue_->invokeSync([&] {
        if (const auto point = engine->screen->pointer()) {
            engine->lastCursor = display_core::SourcePoint{point->x, point->y};
        }
        engine->schedule(*captureQueue_, framesPerSecond_, engine);
    });
    engine_ = std::move(engine);
    started_ = true;
    return {};
}

void ScreenCapture::stop() {
    cancelled_ = true;
    if (live_) {
        *live_ = false;
    }
    if (captureQueue_) {
        if (engine_) {
            captureQueue_->invokeSync([engine = engine_] {
                engine->timer.cancel();
                engine->ended = true;
                engine->screen.reset();
                engine->lastImage.reset();
            });
        }
        captureQueue_->shutdown();
    }
    engine_.reset();
}

bool ScreenCapture::reconfigure(PixelSize size, std::int64_t framesPerSecond, ChromaFormat chroma) {
    if (cancelled_ || !started_ || !engine_) {
        return false;
    }
    bool applied = false;
    captureQueue_->invokeSync([&] {
        if (engine_->ended) {
            return;
        }
        engine_->output = size;
        engine_->format = EncoderCapabilities::pixelFormat(chroma);
        engine_->forceChange = true;
        if (framesPerSecond != framesPerSecond_) {
            engine_->timer.cancel();
            engine_->schedule(*captureQueue_, framesPerSecond, engine_);
        }
        applied = true;
    });
    if (applied) {
        outputSize_ = size;
        framesPerSecond_ = framesPerSecond;
        chroma_ = chroma;
    }
    return applied;
}

bool ScreenCapture::resize(std::int64_t width, std::int64_t height) {
    if (width < 2 || height < 2 || width > 16384 || height > 16384) {
        return false;
    }
    return reconfigure({display_core::evenSide(width), display_core::evenSide(height)}, framesPerSecond_, chroma_);
}

bool ScreenCapture::setFrameRate(std::int64_t framesPerSecond) {
    const std::int64_t rate = std::min(displayRefreshRate_, std::max<std::int64_t>(framesPerSecond, 1));
    if (rate == framesPerSecond_) {
        return !cancelled_ && started_;
    }
    return reconfigure(outputSize_, rate, chroma_);
}

bool ScreenCapture::switchChroma(ChromaFormat chroma) {
    if (chroma == chroma_) {
        return !cancelled_ && started_;
    }
    return reconfigure(outputSize_, framesPerSecond_, chroma);
}

bool ScreenCapture::usesSharedMemory() const {
    bool shared = false;
    if (captureQueue_ && engine_) {
        captureQueue_->invokeSync([&] { shared = engine_->screen && engine_->screen->usesSharedMemory(); });
    }
    return shared;
}

}  // namespace vadoruv_eze
