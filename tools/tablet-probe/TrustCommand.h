#pragma once

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "tools/tablet-probe/ProbeTool.h"

namespace tablet_probe {

// `trust list` and `trust forget`: the receiver's trusted-iPad list in the key
// store. Listing only reads. Forgetting writes only into the keyring that
// holds this computer's link identity in use, where it stores an empty list
// (a damaged one included) stamped above every copy; it is refused while a
// receiver runs (it would keep and save back the iPads it trusts).
ExitStatus trust(duroro_daved_core::TrustAction action, const ProbeToolEnvironment& environment);

}  // namespace tablet_probe
