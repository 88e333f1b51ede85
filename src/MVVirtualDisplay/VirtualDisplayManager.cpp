/*
 * Keeps at most one virtual display and decides, for each request, whether to reuse it, change it
 * in place or replace it. ensure() makes displays and release() gives them up; between them they
 * keep the handle, the current settings, the ledger's live flag and the time of the last change in
 * step. A live flag still set at launch means an earlier run never released its display, so
 * launchCheck() has to run before the first ensure().
 */
#include "MVVirtualDisplay/VirtualDisplayManager.h"

#include "MVVirtualDisplay/MVVirtualDisplay.h"

namespace mv_virtual_display {

VirtualDisplayIdentity VirtualDisplayIdentity::standard() {
    return {"Vesk XT Display", 0x5650, 0x0E01, 1};
}

std::string VirtualDisplayIdentity::monitorName() const {
    return MVVirtualDisplay::monitorName(name, vendorID, productID, serial);
}

const char* describe(VirtualDisplayManager::Failure failure) {
    switch (failure) {
        case VirtualDisplayManager::Failure::unsupported:
            return "unsupported";
        case VirtualDisplayManager::Failure::refused:
            return "refused";
        case VirtualDisplayManager::Failure::tooSoon:
            return "tooSoon";
    }
    return "refused";
}

VirtualDisplayManager::VirtualDisplayManager(std::shared_ptr<VirtualDisplayMaker> maker,
                                             std::shared_ptr<VirtualDisplayLedger> ledger,
                                             VirtualDisplayIdentity identity, Arrange arrange,
                                             OnlineOurs onlineOurs, Clock clock)
    : maker_(std::move(maker)),
      ledger_(std::move(ledger)),
      identity_(std::move(identity)),
      arrange_(std::move(arrange)),
      onlineOurs_(std::move(onlineOurs)),
      clock_(std::move(clock)) {}

std::expected<std::uint32_t, VirtualDisplayManager::Failure> VirtualDisplayManager::ensure(
    std::uint32_t widthPoints, std::uint32_t heightPoints, bool hiDPI) {
    const auto w = static_cast<std::int64_t>(widthPoints);
    const auto h = static_cast<std::int64_t>(heightPoints);
    // An id of 0 means the display is gone behind the handle, so it is not reused.
    if (handle_ && currentSpec_ && handle_->displayID() != 0 && currentSpec_->points.width == w) {
        if (currentSpec_->points.height == h && currentSpec_->hiDPI == hiDPI) {
            return handle_->displayID();
        }
        // Only hiDPI differs. If the change is refused, control goes on to the full replacement
        // below.
        if (currentSpec_->points.height == h && handle_->setHiDPI(hiDPI)) {
            currentSpec_ = VirtualDisplaySpec{{w, h}, hiDPI};
            lastOwnChange_ = clock_();
            return handle_->displayID();
        }
    }
    if (!maker_->isSupported()) {
        release();
        return std::unexpected(Failure::unsupported);
    }
    const std::uint64_t now = clock_();
    // The first comparison keeps the unsigned subtraction from wrapping if the clock reads earlier
    // than the last attempt. Within the cool-down a live display is answered even if its size is
    // not the one asked for.
    if (lastMake_ && now >= *lastMake_ && now - *lastMake_ <= coolDownNanos) {
        if (handle_ && handle_->displayID() != 0) {
            return handle_->displayID();
        }
        return std::unexpected(Failure::tooSoon);
    }
    release();
    // Noted before the attempt, so a refused one starts the cool-down too.
    lastMake_ = now;
    auto made = maker_->make(widthPoints, heightPoints, hiDPI, identity_);
    if (!made) {
        return std::unexpected(Failure::refused);
    }
    const std::uint32_t id = made->displayID();
    if (id == 0) {
        made->invalidate();
        return std::unexpected(Failure::refused);
    }
    handle_ = std::move(made);
    currentSpec_ = VirtualDisplaySpec{{w, h}, hiDPI};
    ledger_->setLive(true);
    lastOwnChange_ = clock_();
    // A failed placement is not recorded and does not fail the call; the next new display tries
    // again.
    if (!ledger_->arranged() && arrange_(id)) {
        ledger_->setArranged(true);
    }
    return id;
}

void VirtualDisplayManager::release() {
    if (!handle_) {
        return;
    }
    // Emptied before invalidate(), so the manager already reports no display while the old one is
    // being removed.
    auto handle = std::move(handle_);
    currentSpec_.reset();
    handle->invalidate();
    ledger_->setLive(false);
    lastOwnChange_ = clock_();
}

VirtualDisplayManager::LaunchCheck VirtualDisplayManager::launchCheck() {
    const bool wasLive = ledger_->live();
    ledger_->setLive(false);
    const std::int64_t count = onlineOurs_();
    // Either sign is enough: the count can be 0 while the flag was set, if the monitor has gone
    // since.
    if (count < 1 && !wasLive) {
        return Clean{};
    }
    return AfterUncleanExit{count};
}

bool VirtualDisplayManager::changedRecently(std::uint64_t now) const {
    // The window includes its end: exactly 2'000'000'000 ns still counts as recent.
    return lastOwnChange_ && now >= *lastOwnChange_ && now - *lastOwnChange_ <= recentChangeNanos;
}

std::optional<std::uint32_t> VirtualDisplayManager::currentDisplayID() const {
    if (!handle_) {
        return std::nullopt;
    }
    return handle_->displayID();
}

}  // namespace mv_virtual_display
