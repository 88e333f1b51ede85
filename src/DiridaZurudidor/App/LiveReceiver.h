#pragma once

#include <memory>

#include "DiridaZurudidor/CompanionPorts.h"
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
dirida_zurudidor::ReceiverFactory liveReceiverFactory(platform::executor::Executor& main, LiveReceiverOptions options);

}  // namespace dirida_zurudidor_app
