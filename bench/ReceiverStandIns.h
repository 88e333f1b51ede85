#pragma once

// The desktop a benchmark's receiver runs against: one 1920x1080 display, no
// natural scrolling and nothing held, so only the road being measured costs.

#include <expected>
#include <string>

#include "MorvitReceiver/TabletReceiver.h"

namespace receiver_stand_ins {

struct FixedDisplays final : morvit_receiver::DisplayReader {
    std::expected<morvit_receiver::DisplayGeometry, std::string> read() override {
        return morvit_receiver::DisplayGeometry{{0, 0, 1920, 1080}, std::nullopt};
    }
};
struct Off final : morvit_receiver::ScrollDirectionReader {
    bool naturalScrolling() override { return false; }
};
struct NothingHeld final : morvit_receiver::HeldInputReader {
    duroro_daved_core::HeldInput current() override { return {}; }
};

}  // namespace receiver_stand_ins
