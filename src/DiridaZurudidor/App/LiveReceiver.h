#pragma once

#include <memory>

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
};

// Makes the tablet receiver of this machine: the pen output (uinput, else
// XTest), RandR displays, the key store, QUIC and Avahi for Wi-Fi, usbmuxd for
// the cable, all on the receiver's own queue "morvit.receiver". Answers go
// back to main.
dirida_zurudidor::ReceiverFactory liveReceiverFactory(platform::executor::Executor& main,
                                                      LiveReceiverOptions options);

// The link the display controller answers through, over the tablet receiver
// behind a receiver this factory made (none for any other receiver). The
// controller runs on controllerQueue.
std::shared_ptr<dirida_zurudidor::DisplayReceiverLink> liveDisplayLink(
    const std::shared_ptr<dirida_zurudidor::ReceiverPort>& receiver,
    platform::executor::Executor& controllerQueue);

}  // namespace dirida_zurudidor_app
