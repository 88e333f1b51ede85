#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DiridaZurudidor/App/OwnVariable.h"

namespace dirida_zurudidor_app {

// "vesk-xt: no X display to run on: WHY. Start Vesk XT inside an X11 desktop session."
std::string noDisplayLine(const std::string& why);

// The local socket of an X display name (":0", ":1.0", "unix:2"), where a
// server that runs accepts connections; none for a display on another host
// or a name that is not understood.
std::optional<std::string> displaySocketPath(std::string_view displayName);

// Held while Qt's X11 platform connects (the QApplication is made). The X
// server can end in that moment, after the program's own check: Qt then
// stops with a fatal message (an abort with a hint about reinstalling), Xlib
// ends the process with exit(1) from inside Qt's set-up, or Qt reads a reply
// that never came (a segmentation fault inside Qt). Each of these ends the
// program with noDisplayLine and status 1 instead, letting nothing go; a
// fault while the display still answers is left to the handler before.
// Also keeps QT_XCB_NO_MITSHM (the windows' pixels go over the connection)
// to this process: programs started later keep shared memory.
// Make it on the main thread before the program's own threads start, and
// drop it there once the QApplication is made.
class ConnectingToDisplay {
public:
    explicit ConnectingToDisplay(const std::string& displayName);
    ~ConnectingToDisplay();
    ConnectingToDisplay(const ConnectingToDisplay&) = delete;
    ConnectingToDisplay& operator=(const ConnectingToDisplay&) = delete;

private:
    OwnVariable noSharedMemory_;
};

}  // namespace dirida_zurudidor_app
