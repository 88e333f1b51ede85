#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

namespace settings_e2e {

// A step of the user's script that did not happen; ends the script.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A TEST FIXTURE ONLY: the person at the desk. The script runs on a thread of
// its own, as a person outside the program would, while the main thread runs
// the event loop (and any modal loop a dialog opens). The user acts through
// the X server with xdotool, looks through screenshots of the X server, and
// reads the program's state by asking the main thread. Every wait is polled
// against a time-out, so a loaded machine is slower but not failing.
class DeskUser {
public:
    using Clock = std::chrono::steady_clock;
    using Script = std::function<void(DeskUser&)>;

    // Runs the script on its own thread while the main event loop runs; a
    // failed step becomes a test failure. Returns once the script has ended.
    static void run(const std::string& name, const Script& script);

    // Runs work on the main thread and returns its result.
    template <class Work>
    auto onMain(Work work) -> std::invoke_result_t<Work> {
        using Result = std::invoke_result_t<Work>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
        } else {
            std::optional<Result> result;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { result.emplace(work()); }, Qt::BlockingQueuedConnection);
            return std::move(*result);
        }
    }

    // Polls check on the main thread every 50 ms until it holds; fails the step after limit.
    void waitFor(const std::string& what, const std::function<bool()>& check,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    void pause(std::chrono::milliseconds span);
    // Fails the step unless check, run on the main thread, holds now.
    void check(const std::string& what, const std::function<bool()>& holds);

    // Runs xdotool with the arguments; fails the step when it fails.
    void xdotool(const std::vector<std::string>& arguments);
    // Where find's widget is on the screen once it shows, is enabled and has
    // stayed in place for two polls; scrolls it into the window's view with
    // the wheel first, as a person would. find runs on the main thread.
    QPoint placeOf(const std::string& what, const std::function<QWidget*()>& find);
    // Moves the pointer and waits until the program sees it there.
    void moveTo(QPoint at);
    void click(QPoint at);
    void clickOn(const std::string& what, const std::function<QWidget*()>& find);
    // A left-button drag through the points, in small moves.
    void drag(const std::vector<QPoint>& points);
    void keys(const std::vector<std::string>& keys);
    void type(const std::string& text);

    // The screen's pixels in the area (the X server's own).
    QImage look(QRect area);
    // Saves the whole screen as <number>-<name>.png among the artefacts.
    void screenshot(const std::string& name);

private:
    explicit DeskUser(std::filesystem::path artefacts) : artefacts_(std::move(artefacts)) {}

    std::filesystem::path artefacts_;
    int shots_ = 0;
};

}  // namespace settings_e2e
