// A TEST PROGRAM ONLY: sets the screen of the X display in $DISPLAY to a size through
// RandR, as `xrandr` would (a new mode on the output, the screen sized to it), for the
// end-to-end scripts: `vesk-screen-mode 1280x800`. A server started larger (Xvfb's
// -screen size) can be shrunk and grown back up to that size. Exit status 0 once set,
// 1 where the server refused, 2 for a wrong argument.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/GrowableScreen/GrowableScreen.h"

int main(int argc, char** argv) {
    int width = 0;
    int height = 0;
    char extra = 0;
    const char* display = std::getenv("DISPLAY");
    if (argc != 2 || std::sscanf(argv[1], "%dx%d%c", &width, &height, &extra) != 2 || width < 1 ||
        height < 1 || width > 32767 || height > 32767 || display == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=:N vesk-screen-mode WIDTHxHEIGHT\n");
        return 2;
    }
    if (!testing_fixtures::setScreenMode(display, width, height)) {
        std::fprintf(stderr, "vesk-screen-mode: the X server did not take %dx%d\n", width, height);
        return 1;
    }
    return 0;
}
