#pragma once

#include "DuroroDavedCore/ProbeCommandLine.h"
#include "tools/tablet-probe/ProbeTool.h"

namespace tablet_probe {

// `trust list` and `trust forget`: the receiver's trusted-iPad list in the key
// store. Both work only on the keyring that holds this computer's link
// identity in use (the one noted): where the keyring that answers holds
// another identity, or none of this computer's keys, each says whose the
// keyring is and ends with failure (1), listing none of its iPads or changing
// nothing. Listing only reads. Forgetting stores an empty list (a damaged one
// included) stamped above every copy; it is refused while a receiver runs (it
// would keep and save back the iPads it trusts). Exit status: 0 once done; 1
// when the list could not be read or changed, or is not this computer's.
ExitStatus trust(duroro_daved_core::TrustAction action, const ProbeToolEnvironment& environment);

}  // namespace tablet_probe
