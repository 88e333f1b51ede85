#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "DisplayCore/ExtendLifecycle.h"

namespace mv_virtual_display {

using display_core::DisplayModeInfo;
using display_core::VirtualDisplaySpec;

// Who this application's virtual displays are to the system.
struct VirtualDisplayIdentity {
    std::string name;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serial = 0;

    // "Vesk XT Display", vendor 0x5650, product 0x0E01, serial 1.
    static VirtualDisplayIdentity standard();
    // The RandR monitor name a display of this identity gets: how the pen
    // mapping and the display lists know this application's own display.
    std::string monitorName() const;
    bool operator==(const VirtualDisplayIdentity&) const = default;
};

// One live virtual display.
class VirtualDisplayHandle {
public:
    virtual ~VirtualDisplayHandle() = default;
    // 0 once the display is gone.
    virtual std::uint32_t displayID() const = 0;
    // True when the new setting was applied.
    virtual bool setHiDPI(bool hiDPI) = 0;
    virtual void invalidate() = 0;
};

class VirtualDisplayMaker {
public:
    virtual ~VirtualDisplayMaker() = default;
    virtual bool isSupported() = 0;
    virtual std::unique_ptr<VirtualDisplayHandle> make(std::uint32_t widthPoints, std::uint32_t heightPoints,
                                                       bool hiDPI,
                                                       const VirtualDisplayIdentity& identity) = 0;
};

// Whether a virtual display of ours is online, and whether one was ever placed.
class VirtualDisplayLedger {
public:
    virtual ~VirtualDisplayLedger() = default;
    virtual bool live() = 0;
    virtual void setLive(bool live) = 0;
    virtual bool arranged() = 0;
    virtual void setArranged(bool arranged) = 0;
};

class VirtualDisplayModes {
public:
    virtual ~VirtualDisplayModes() = default;
    virtual std::optional<DisplayModeInfo> current(std::uint32_t display) = 0;
    virtual bool apply(std::uint32_t display, std::int64_t widthPoints, std::int64_t heightPoints,
                       bool hiDPI) = 0;
};

// Owns the one virtual display Extend mode shows: makes it, reuses it for the
// same size, changes only its hiDPI setting when that is all that differs,
// makes no new one within 2 s of the last attempt, keeps the ledger, places a
// new display once per user, and tells at launch whether an earlier run left one.
class VirtualDisplayManager {
public:
    enum class Failure : std::uint8_t { unsupported, refused, tooSoon };

    struct AfterUncleanExit {
        std::int64_t leftOnline = 0;
        bool operator==(const AfterUncleanExit&) const = default;
    };
    struct Clean {
        bool operator==(const Clean&) const = default;
    };
    using LaunchCheck = std::variant<AfterUncleanExit, Clean>;

    static constexpr std::uint64_t coolDownNanos = 1'999'999'999;
    static constexpr std::uint64_t recentChangeNanos = 2'000'000'000;

    using Arrange = std::function<bool(std::uint32_t display)>;
    using OnlineOurs = std::function<std::int64_t()>;
    using Clock = std::function<std::uint64_t()>;

    VirtualDisplayManager(std::shared_ptr<VirtualDisplayMaker> maker,
                          std::shared_ptr<VirtualDisplayLedger> ledger, VirtualDisplayIdentity identity,
                          Arrange arrange, OnlineOurs onlineOurs, Clock clock);

    std::expected<std::uint32_t, Failure> ensure(std::uint32_t widthPoints, std::uint32_t heightPoints,
                                                 bool hiDPI);
    void release();
    bool isSupported() { return maker_->isSupported(); }
    LaunchCheck launchCheck();
    bool changedRecently(std::uint64_t now) const;
    std::optional<std::uint32_t> currentDisplayID() const;

    const std::optional<VirtualDisplaySpec>& currentSpec() const { return currentSpec_; }
    std::optional<std::uint64_t> lastOwnChange() const { return lastOwnChange_; }
    std::optional<std::uint64_t> lastMake() const { return lastMake_; }
    const VirtualDisplayIdentity& identity() const { return identity_; }

private:
    std::optional<VirtualDisplaySpec> currentSpec_;
    std::unique_ptr<VirtualDisplayHandle> handle_;
    std::shared_ptr<VirtualDisplayMaker> maker_;
    std::shared_ptr<VirtualDisplayLedger> ledger_;
    VirtualDisplayIdentity identity_;
    Arrange arrange_;
    OnlineOurs onlineOurs_;
    Clock clock_;
    std::optional<std::uint64_t> lastOwnChange_;
    std::optional<std::uint64_t> lastMake_;
};

// "unsupported", "refused", "tooSoon".
const char* describe(VirtualDisplayManager::Failure failure);

}  // namespace mv_virtual_display
