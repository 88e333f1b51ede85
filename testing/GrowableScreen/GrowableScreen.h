#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_fixtures {

// What `xrandr --newmode/--addmode/--output --mode --pos --fb` does on the X display
// `display` (":N"): a new mode of the size on its only output (or the one made before
// under that size), placed at (x, 0), the screen sized to hold it. False where the
// server refused, or cannot be reached.
bool setScreenMode(const std::string& display, int width, int height, int x = 0);

// A private Xvfb whose screen may grow: started as large as it may ever get,
// then its one output is set to a smaller mode and the screen shrunk to it, so
// the desk is `width` x `height` with room to extend to the right. Stopped on
// destruction. ready() is false (with a reason) where Xvfb cannot start.
// `serverOptions` go to Xvfb as they are ("-extension", "X-Resource" leaves one out).
class GrowableScreen {
public:
    GrowableScreen(int width, int height, int maxWidth = 4096, int maxHeight = 2304,
                   std::vector<std::string> serverOptions = {});
    ~GrowableScreen();
    GrowableScreen(const GrowableScreen&) = delete;
    GrowableScreen& operator=(const GrowableScreen&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    // ":N", for xcb_connect and $DISPLAY.
    const std::string& display() const { return display_; }
    // setScreenMode on this server.
    bool setMode(int width, int height, int x = 0) { return setScreenMode(display_, width, height, x); }

private:
    void start(int number, int maxWidth, int maxHeight, const std::vector<std::string>& serverOptions);
    bool shrink(int width, int height);

    std::optional<pid_t> server_;
    std::string display_;
    std::string failure_;
    bool ready_ = false;
};

// The program arguments that put a QApplication on the xcb platform of `display`;
// they must outlive the application, which keeps them.
class QtArguments {
public:
    QtArguments(const std::string& program, const std::string& display);
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;

    int& argc() { return argc_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
    int argc_ = 0;
};

}  // namespace testing_fixtures
