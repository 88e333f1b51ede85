#include "DiridaZurudidor/App/DisplayConnection.h"

#include <signal.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>

#include "DiridaZurudidor/App/ExitWatch.h"
#include "Platform/Displays/X11Displays.h"

namespace dirida_zurudidor_app {

std::string noDisplayLine(const std::string& why) {
    return "vesk-xt: no X display to run on: " + why + ". Start Vesk XT inside an X11 desktop session.";
}

namespace {

// What the ends while connecting use, fixed before Qt connects: the fault
// handler may only write and end. Never destroyed.
struct Connecting {
    std::string displayName;
    std::string line;
    // The display's local socket; none when the display cannot be checked that way.
    std::optional<platform::displays::DisplaySocket> socket;
    struct sigaction segvBefore {};
    struct sigaction busBefore {};
    QtMessageHandler qtMessages = nullptr;
};

Connecting& connecting() {
    static auto* const shared = new Connecting;
    return *shared;
}

[[noreturn]] void endWithoutDisplay() {
    const std::string& line = connecting().line;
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

// A fatal message ends the program with status 1: the missing display's line
// when the X server went away, else Qt's own reason (a platform plugin that
// cannot load, say), never Qt's abort.
void whileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        if (displayGone()) {
            endWithoutDisplay();
        }
        const std::string line = "vesk-xt: " + message.toStdString() + "\n";
        std::fflush(nullptr);
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    if (connecting().qtMessages != nullptr) {
        connecting().qtMessages(type, context, message);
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
    shared.line = noDisplayLine("the X display \"" + displayName + "\" went away while Vesk XT connected to it") + "\n";
    shared.socket = platform::displays::DisplaySocket::of(displayName);
    ExitWatch::arm([] {
        const std::string& line = connecting().line;
        std::fputs(line.c_str(), stderr);
        return 1;
    });
    shared.qtMessages = qInstallMessageHandler(whileConnecting);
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
    qInstallMessageHandler(shared.qtMessages);
    ExitWatch::disarm();
}

}  // namespace dirida_zurudidor_app
