#include "DiridaZurudidor/App/DisplayConnection.h"

#include <signal.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/App/ExitWatch.h"
#include "Platform/Displays/X11Displays.h"

namespace dirida_zurudidor_app {

std::string noDisplayLine(const std::string& why) {
    return "vesk-xt: no X display to run on: " + why + ". Start Vesk XT inside an X11 desktop session.";
}

namespace {

// The category and the words with which Qt's X11 platform says that it could
// not open its connection to the X server. It then gives up, and Qt ends with
// a fatal message that no platform plugin could be initialized.
constexpr std::string_view xcbCategory = "qt.qpa.xcb";
constexpr std::string_view couldNotConnectWords = "could not connect to display";
// Where Qt says which platform plugin it could not load or find, before that
// fatal message.
constexpr std::string_view pluginCategory = "qt.qpa.plugin";

// A message of Qt's held back while connecting, with what its context named.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line = 0;
    QString message;
    // Whether the owner's logging rules show it: Qt's X11 warnings are shown
    // to this program while connecting whatever the rules say.
    bool shown = true;
};

// What the ends while connecting use, fixed before Qt connects: the fault
// handler may only write and end. Never destroyed.
struct Connecting {
    std::string displayName;
    // The display went away while Qt connected.
    std::string line;
    // The display still answers but Qt could not connect to it: the words of
    // the program's own check.
    std::string cannotOpenLine;
    // The display's local socket; none when the display cannot be checked that way.
    std::optional<platform::displays::DisplaySocket> socket;
    struct sigaction segvBefore {};
    struct sigaction busBefore {};
    QtMessageHandler qtMessages = nullptr;
    QLoggingCategory::CategoryFilter categories = nullptr;
    // Qt's messages come from any of its threads.
    std::mutex mutex;
    // Whether the owner's rules show the X11 platform's warnings.
    bool xcbWarningsShown = true;
    // Qt's X11 platform said that it could not connect to the display.
    bool qtCouldNotConnect = false;
    // What Qt says of its platform's failure, passed on only when the
    // failure is not the display's (the program's own line tells that).
    std::vector<HeldMessage> held;
};

Connecting& connecting() {
    static auto* const shared = new Connecting;
    return *shared;
}

// Not for a signal handler: flushes the program's streams.
[[noreturn]] void endWithoutDisplay(const std::string& line) {
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::fflush(nullptr);
    ::_exit(1);
}

// Whether the X server no longer answers; a display on another host is asked
// through a connection of its own.
bool displayGone() {
    const Connecting& shared = connecting();
    if (shared.socket) {
        return !shared.socket->answers();
    }
    return platform::displays::unreachableReason(shared.displayName.c_str()).has_value();
}

// Passes the messages held back on to the handler before, in their order.
void passHeldOn() {
    std::vector<HeldMessage> held;
    {
        Connecting& shared = connecting();
        const std::lock_guard lock(shared.mutex);
        held.swap(shared.held);
    }
    for (const HeldMessage& message : held) {
        if (!message.shown || connecting().qtMessages == nullptr) {
            continue;
        }
        const QMessageLogContext context(message.file.empty() ? nullptr : message.file.c_str(), message.line,
                                         message.function.empty() ? nullptr : message.function.c_str(),
                                         message.category.c_str());
        connecting().qtMessages(message.type, context, message.message);
    }
}

// Qt's X11 platform warns that it could not connect whatever the owner's
// logging rules say, so that this program always hears it; whether the rules
// show it is noted for passing it on.
void xcbWarningsOn(QLoggingCategory* category) {
    Connecting& shared = connecting();
    if (shared.categories != nullptr) {
        shared.categories(category);
    }
    if (std::string_view(category->categoryName()) == xcbCategory) {
        {
            const std::lock_guard lock(shared.mutex);
            shared.xcbWarningsShown = category->isWarningEnabled();
        }
        category->setEnabled(QtWarningMsg, true);
    }
}

// A fatal message ends the program with status 1. When Qt's X11 platform said
// that it could not connect to the display, or the X server no longer
// answers, that is the display's line: the program's own words, never Qt's
// abort with its hint about reinstalling. Otherwise it is Qt's own reason (a
// platform plugin that cannot load, say), after what Qt said before it.
void whileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Connecting& shared = connecting();
    const std::string_view category = context.category != nullptr ? context.category : "";
    if (type == QtFatalMsg) {
        bool couldNotConnect = false;
        {
            const std::lock_guard lock(shared.mutex);
            couldNotConnect = shared.qtCouldNotConnect;
        }
        if (displayGone()) {
            endWithoutDisplay(shared.line);
        }
        if (couldNotConnect) {
            endWithoutDisplay(shared.cannotOpenLine);
        }
        passHeldOn();
        const std::string line = "vesk-xt: " + message.toStdString() + "\n";
        std::fflush(nullptr);
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    const bool cannotConnect =
        category == xcbCategory &&
        message.startsWith(
            QLatin1String(couldNotConnectWords.data(), static_cast<qsizetype>(couldNotConnectWords.size())));
    if (cannotConnect || category == pluginCategory) {
        const std::lock_guard lock(shared.mutex);
        shared.qtCouldNotConnect = shared.qtCouldNotConnect || cannotConnect;
        shared.held.push_back({type, std::string(category), context.file != nullptr ? context.file : "",
                               context.function != nullptr ? context.function : "", context.line, message,
                               !cannotConnect || shared.xcbWarningsShown});
        return;
    }
    if (shared.qtMessages != nullptr) {
        shared.qtMessages(type, context, message);
    }
}

// Only what a signal handler may do: connect, write, end.
void onFault(int signal, siginfo_t* info, void*) {
    Connecting& shared = connecting();
    const bool fault = info != nullptr && info->si_code > 0;
    if (fault && shared.socket && !shared.socket->answers()) {
        (void)!::write(STDERR_FILENO, shared.line.data(), shared.line.size());
        ::_exit(1);
    }
    // Not the display's loss: the handler before (the sanitizer's report, or
    // the default core dump) takes it, a fault when its instruction runs
    // again, a signal sent by a process at once.
    ::sigaction(signal, signal == SIGSEGV ? &shared.segvBefore : &shared.busBefore, nullptr);
    if (!fault) {
        ::raise(signal);
    }
}

}  // namespace

ConnectingToDisplay::ConnectingToDisplay(const std::string& displayName) {
    Connecting& shared = connecting();
    shared.displayName = displayName;
    shared.line =
        noDisplayLine("the X display \"" + displayName + "\" went away while Vesk XT connected to it") + "\n";
    shared.cannotOpenLine = noDisplayLine(platform::displays::cannotOpenReason(displayName)) + "\n";
    shared.socket = platform::displays::DisplaySocket::of(displayName);
    {
        const std::lock_guard lock(shared.mutex);
        shared.qtCouldNotConnect = false;
        shared.held.clear();
    }
    ExitWatch::arm([] {
        std::fputs(connecting().line.c_str(), stderr);
        return 1;
    });
    shared.qtMessages = qInstallMessageHandler(whileConnecting);
    shared.categories = QLoggingCategory::installFilter(xcbWarningsOn);
    struct sigaction fault {};
    fault.sa_sigaction = onFault;
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fault.sa_mask);
    ::sigaction(SIGSEGV, &fault, &shared.segvBefore);
    ::sigaction(SIGBUS, &fault, &shared.busBefore);
}

ConnectingToDisplay::~ConnectingToDisplay() {
    Connecting& shared = connecting();
    ::sigaction(SIGSEGV, &shared.segvBefore, nullptr);
    ::sigaction(SIGBUS, &shared.busBefore, nullptr);
    // The owner's logging rules again for every category, the X11 platform's too.
    QLoggingCategory::installFilter(shared.categories);
    qInstallMessageHandler(shared.qtMessages);
    // Qt started without them being the reason it could not (another platform
    // plugin of a list took over): said as they came.
    passHeldOn();
    ExitWatch::disarm();
}

}  // namespace dirida_zurudidor_app
