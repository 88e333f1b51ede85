/*
 * Checks the gate that decides whether a display may be shared and what the user is told about it.
 * The tests report permission and connection changes to the gate; share answers with the effect
 * the caller has to carry out, or with none when sharing has begun. The status text depends on the
 * permission as well as on a remembered stop reason.
 */
#include <gtest/gtest.h>

#include "DisplayCore/ShareGate.h"

namespace display_core {
namespace share_gate_tests {
namespace {

using Effect = ShareGate::Effect;

const std::string permissionText =
    "Screen Recording permission is needed. Turn on Vesk XT in System Settings \u203a Privacy & Security "
    "\u203a "
    "Screen Recording, then choose Share.";

TEST(ShareGateTests, shareAsksForPermissionFirst) {
    ShareGate gate;
    EXPECT_EQ(gate.share("Display 1"), Effect::requestPermission);
    EXPECT_FALSE(gate.isSharing());
    EXPECT_EQ(gate.statusText(), "Not sharing");

    // Learning that permission is missing is not the same as having asked for it. The flag in
    // notGranted stays false, so share keeps requesting until requestFinished(false) reports a
    // refusal; from then on it sends the user to System Settings.
    gate.permissionChanged(false);
    EXPECT_EQ(gate.permission(), ShareGate::Permission::notGranted(false));
    EXPECT_EQ(gate.share("Display 1"), Effect::requestPermission);
    EXPECT_EQ(gate.statusText(), permissionText);
    gate.permissionChanged(false);  // still not asked
    EXPECT_EQ(gate.permission(), ShareGate::Permission::notGranted(false));
    EXPECT_EQ(gate.share("Display 1"), Effect::requestPermission);

    gate.requestFinished(false);
    EXPECT_EQ(gate.share("Display 1"), Effect::openSystemSettings);
    gate.permissionChanged(false);  // stays requested
    EXPECT_EQ(gate.share("Display 1"), Effect::openSystemSettings);
}

TEST(ShareGateTests, withdrawnPermissionStopsSharingWithItsReason) {
    ShareGate gate;
    gate.requestFinished(true);
    EXPECT_EQ(gate.share("Display 1"), Effect::none);
    // Being live takes both a shared display and a connected peer.
    EXPECT_FALSE(gate.isLive());
    gate.setPeerConnected(true);
    EXPECT_TRUE(gate.isLive());

    gate.permissionChanged(false);
    EXPECT_FALSE(gate.isSharing());
    EXPECT_FALSE(gate.isLive());
    EXPECT_EQ(gate.statusText(), permissionText);
    // The permission text had hidden the stop reason, which was kept and shows once permission is
    // back.
    gate.permissionChanged(true);
    EXPECT_EQ(gate.statusText(), "Stopped: Screen Recording permission was turned off");
}

TEST(ShareGateTests, stopReasonsAndTheirClearing) {
    ShareGate gate;
    gate.permissionChanged(true);
    gate.share("A");
    gate.stopped("Display disconnected");
    EXPECT_FALSE(gate.isSharing());
    EXPECT_EQ(gate.statusText(), "Stopped: Display disconnected");
    EXPECT_EQ(gate.share("B"), Effect::none);
    EXPECT_EQ(gate.sharing(), "B");
    // Sharing again drops the old reason. B is chosen, but no peer is connected in this test and
    // the text still reads as not sharing.
    EXPECT_EQ(gate.statusText(), "Not sharing");
    gate.stopped("x");
    // Unlike stopped, stop leaves no reason behind and also removes an earlier one.
    gate.stop();
    EXPECT_EQ(gate.statusText(), "Not sharing");
}

}  // namespace
}  // namespace share_gate_tests
}  // namespace display_core
