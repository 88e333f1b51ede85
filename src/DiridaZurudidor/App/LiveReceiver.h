#pragma once

#include <memory>

#include "Base/Time.h"

#include "DiridaZurudidor/CompanionPorts.h"
#include "DiridaZurudidor/DisplayReceiverLink.h"
#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor_app {

// Where the live receiver finds this machine's services.
struct LiveReceiverOptions {
    // nullptr takes $DISPLAY.
    const char* displayName = nullptr;
    const char* uinputPath = "/dev/uinput";
    // Writes one line to the application's log.
    std::function<void(std::string_view)> log;
    // Runs on the receiver's queue before the key store first reaches the
    // session bus: waits until the session-bus watch holds GLib's shared
    // connection, so that libsecret shares it. Nothing to wait for when absent.
    std::function<void()> beforeSessionBus;
    // How long dropping the receiver waits for its queue to let it go; a
    // queue still busy then (a keyring that does not answer) is left running
    // with everything it uses, and the program ends without waiting for it.
    base::Duration teardownBound = base::Duration::seconds(2);
};

// Makes the tablet receiver of this machine: the pen output (uinput, else
// XTest), RandR displays, the key store, QUIC and Avahi for Wi-Fi, usbmuxd for
// the cable, all on the receiver's own queue "morvit.receiver". Answers go
// back to main.
dirida_zurudidor::ReceiverFactory liveReceiverFactory(platform::executor::Executor& main,
                                                      LiveReceiverOptions options);

// For an end that keeps the receiver (an exit() inside a library ends the
// process right after the shutdown, letting go of nothing): waits for the
// keyring's calls of a receiver this factory made as letting go of it would,
// at most its teardown bound, so that a call still under way is said and
// noted as left running (LeftRunning.h). Nothing to wait for without a
// receiver or with one made elsewhere.
void awaitKeyringCalls(const std::shared_ptr<dirida_zurudidor::ReceiverPort>& receiver);

// The link the display controller answers through, over the tablet receiver
// behind a receiver this factory made (none for any other receiver). The
// controller runs on controllerQueue.
std::shared_ptr<dirida_zurudidor::DisplayReceiverLink> liveDisplayLink(
    const std::shared_ptr<dirida_zurudidor::ReceiverPort>& receiver,
    platform::executor::Executor& controllerQueue);

}  // namespace dirida_zurudidor_app
