#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Time.h"

namespace dirida_zurudidor {

// What the program's end left running on threads of its own. A part that did
// not stop within its bound (the receiver's queue held by a keyring, a
// Display-mode streamer, the deep recording's writer) goes on with everything
// it uses, and may still reach what main() and the exit handlers would
// destroy. So vesk-xt's main() looks here once the shutdown has run and again
// after it has let go of the model (tablet-probe's once its command is done):
// when anything is listed, it logs leftRunningLine(), flushes every output
// stream and ends with _exit(), so that neither the rest of main()'s objects
// nor the exit handlers and static destructors run. Any thread may note and
// read.
void noteLeftRunning(std::string what);
std::vector<std::string> leftRunning();
// The line the program's end logs then: "shutdown: still running: " and the
// parts; none while nothing is listed.
std::optional<std::string> leftRunningLine();

// Stops handed to other threads, waited for within a bound. Each stop is
// given a callback from done(), which its thread calls once the stop has
// finished: at any time, also after the wait has given up.
class BoundedStop {
public:
    BoundedStop();

    std::function<void()> done();
    // Waits at most bound until every callback handed out has been called.
    // When one has not: part is noted as left running, and inUse (what the
    // stopping threads still use) is kept until the process ends, never
    // destroyed under them. Whether every stop finished in time.
    bool wait(base::Duration bound, std::string part, std::shared_ptr<const void> inUse = nullptr);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace dirida_zurudidor
