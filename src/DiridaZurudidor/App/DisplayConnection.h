#pragma once

#include <string>

namespace dirida_zurudidor_app {

// "vesk-xt: no X display to run on: WHY. Start Vesk XT inside an X11 desktop session."
std::string noDisplayLine(const std::string& why);

// Held while Qt's X11 platform connects (the QApplication is made). The X
// server can end in that moment, after the program's own check: Qt then
// stops with a fatal message (an abort with a hint about reinstalling), Xlib
// ends the process with exit(1) from inside Qt's set-up, or Qt reads a reply
// that never came (a segmentation fault inside Qt). Each of these ends the
// program with noDisplayLine and status 1 instead, letting nothing go. A fatal
// message after Qt's X11 platform said that it could not connect to the
// display is the display's failure too, whether the X server has gone or
// still answers (it refused the connection, or went and another took its
// place): the display's line, in the words of the program's own check while
// the server answers. Any other fatal message while the display still
// answers is Qt's own reason (a platform plugin that cannot load): its text
// is passed on, with status 1; a fault is left to the handler before.
// Make it on the main thread before the program's own threads start, and
// drop it there once the QApplication is made.
class ConnectingToDisplay {
public:
    explicit ConnectingToDisplay(const std::string& displayName);
    ~ConnectingToDisplay();
    ConnectingToDisplay(const ConnectingToDisplay&) = delete;
    ConnectingToDisplay& operator=(const ConnectingToDisplay&) = delete;
};

}  // namespace dirida_zurudidor_app
