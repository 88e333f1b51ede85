/*
 * Plays a person's script against the running program: pointer and key input goes out through
 * xdotool processes, and the program's state is read back on the main thread. run starts the
 * script's thread and keeps the main event loop turning until the script ends. A step that fails
 * throws StepFailed, which unwinds the script to run and becomes one test failure there. Steps
 * that use onMain block until the main thread answers, so they must be called from the script's
 * thread; on the main thread, or inside a callback given to them, they would deadlock.
 */
#include "testing/SettingsEndToEnd/DeskUser.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <thread>

// POSIX leaves this declaration to the program. Passing it on gives xdotool the same DISPLAY as
// this process.
extern char** environ;

namespace settings_e2e {

namespace {


// Starts at the parent, so the nearest area around the widget is found, never the widget itself.
QScrollArea* scrollAreaOf(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            return area;
        }
    }
    return nullptr;
}

// Where the widget can be clicked now: its centre, or which way the wheel
// must turn first (4 up, 5 down) and where; none while it cannot be reached.
struct Reach {
    QPoint at;
    int wheel = 0;
};

// Reads widgets and windows, so it must run on the main thread. A window that is not yet exposed
// counts as out of reach, even if its widgets are visible.
std::optional<Reach> reach(QWidget* widget) {
    if (widget == nullptr || !widget->isVisible() || !widget->isEnabled() || widget->window()->windowHandle() == nullptr ||
        !widget->window()->windowHandle()->isExposed()) {
        return std::nullopt;
    }
    const QRect box(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (auto* area = scrollAreaOf(widget)) {
        const QRect view(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
        // The whole box must be in view, not just its centre. With a view from 100 to 500, a box
        // whose top is at 80 asks for wheel 4, and one from 480 to 520 asks for 5.
        if (!view.contains(box)) {
            return Reach{view.center(), box.top() < view.top() ? 4 : 5};
        }
    }
    // Something else may cover the centre, such as a popup, and would take the click. A child of
    // the widget counts as the widget.
    QWidget* under = QApplication::widgetAt(box.center());
    if (under != widget && !widget->isAncestorOf(under)) {
        return std::nullopt;
    }
    return Reach{box.center(), 0};
}

}  // namespace

void DeskUser::run(const std::string& name, const Script& script) {
    const auto artefacts = std::filesystem::path(VESK_ARTEFACTS_DIR) / name;
    std::error_code ignored;
    std::filesystem::remove_all(artefacts, ignored);
    std::filesystem::create_directories(artefacts, ignored);
    DeskUser user(artefacts);
    QEventLoop loop;
    std::optional<std::string> failed;
    std::thread person([&] {
        try {
            script(user);
        } catch (const std::exception& failure) {
            // Written on the script's thread and read only after join, so it needs no lock. The
            // last screenshot may fail too; that is ignored to keep the first reason.
            failed = failure.what();
            try {
                user.screenshot("failed");
            } catch (const std::exception&) {
            }
        }
        // Queued, so it also works when the script ends before exec has started: the quit waits in
        // the event queue, where a direct call would be lost.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    person.join();
    if (failed) {
        ADD_FAILURE() << *failed << " (screenshots in " << artefacts.string() << ")";
    }
}

void DeskUser::pause(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

void DeskUser::check(const std::string& what, const std::function<bool()>& holds) {
    if (!onMain(holds)) {
        throw StepFailed("not so: " + what);
    }
}

void DeskUser::waitFor(const std::string& what, const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // The check comes before the clock, so it runs at least once even with a limit of zero.
    while (!onMain(check)) {
        if (Clock::now() > end) {
            throw StepFailed("waited " + std::to_string(limit.count()) + " ms for " + what);
        }
        pause(std::chrono::milliseconds(50));
    }
}

void DeskUser::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"xdotool"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of words, which must not change from here until the
    // spawn. No shell is involved, so arguments need no quoting.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
        throw StepFailed("cannot run xdotool");
    }
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const auto& word : words) {
            line += word + " ";
        }
        throw StepFailed("xdotool failed: " + line);
    }
}

QPoint DeskUser::placeOf(const std::string& what, const std::function<QWidget*()>& find) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The place seen by the previous poll. A widget first seen at (300, 200) is stored, and
    // returned only if the next poll finds it there again; a turn of the wheel clears it, since
    // the content has moved.
    std::optional<QPoint> last;
    while (Clock::now() < end) {
        const auto now = onMain([&] { return reach(find()); });
        if (now && now->wheel != 0) {
            moveTo(now->at);
            xdotool({"click", std::to_string(now->wheel)});
            last.reset();
        } else if (now && last == now->at) {
            return now->at;
        } else {
            last = now ? std::optional<QPoint>(now->at) : std::nullopt;
        }
        pause(std::chrono::milliseconds(100));
    }
    throw StepFailed("never could reach " + what);
}

void DeskUser::moveTo(QPoint at) {
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
    // The move reaches the program by way of the X server, after xdotool may have ended; a click
    // sent sooner could come before the program knows the new position.
    waitFor("the pointer at " + std::to_string(at.x()) + "," + std::to_string(at.y()),
            [at] { return QCursor::pos() == at; }, std::chrono::seconds(5));
}

void DeskUser::click(QPoint at) {
    moveTo(at);
    xdotool({"click", "1"});
}

void DeskUser::clickOn(const std::string& what, const std::function<QWidget*()>& find) { click(placeOf(what, find)); }

void DeskUser::drag(const std::vector<QPoint>& points) {
    if (points.empty()) {
        return;
    }
    moveTo(points[0]);
    // The whole drag is one xdotool command chain, so the button stays down throughout one
    // process. Pauses of 20 ms keep the moves apart; a single point gives a press and a release in
    // place.
    std::vector<std::string> steps{"mousedown", "1"};
    for (std::size_t i = 1; i < points.size(); ++i) {
        steps.insert(steps.end(),
                     {"sleep", "0.02", "mousemove", std::to_string(points[i].x()), std::to_string(points[i].y())});
    }
    steps.insert(steps.end(), {"sleep", "0.02", "mouseup", "1"});
    xdotool(steps);
}

void DeskUser::keys(const std::vector<std::string>& names) {
    std::vector<std::string> arguments{"key", "--delay", "40"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    xdotool(arguments);
}

void DeskUser::type(const std::string& words) { xdotool({"type", "--delay", "30", words}); }

QImage DeskUser::look(QRect area) {
    // QPixmap belongs to the main thread, so the grab is turned into a QImage there, which the
    // script's thread may use.
    return onMain([area] {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    });
}

void DeskUser::screenshot(const std::string& name) {
    ++shots_;
    // Padded to two digits so that names sort in the order taken: 09 before 10.
    const auto file = artefacts_ / ((shots_ < 10 ? "0" : "") + std::to_string(shots_) + "-" + name + ".png");
    const bool saved = onMain([&file] {
        return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string()));
    });
    if (!saved) {
        throw StepFailed("cannot save the screenshot " + file.string());
    }
}

}  // namespace settings_e2e
