#pragma once

#include "MorvitReceiver/PeerLabel.h"

namespace dirida_zurudidor_core {

// The name shown for an iPad's label; the receiver's log lines use the same.
using PeerLabel = morvit_receiver::PeerLabel;

}  // namespace dirida_zurudidor_core
