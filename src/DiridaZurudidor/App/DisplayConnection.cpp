#include "DiridaZurudidor/App/DisplayConnection.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <cstring>

#include "DiridaZurudidor/App/ExitWatch.h"

namespace dirida_zurudidor_app {

std::string noDisplayLine(const std::string& why) {
    return "vesk-xt: no X display to run on: " + why + ". Start Vesk XT inside an X11 desktop session.";
}

std::optional<std::string> displaySocketPath(std::string_view displayName) {
    const auto colon = displayName.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = displayName.substr(0, colon);
    if (!host.empty() && host != "unix") {
        return std::nullopt;
    }
    const std::string_view rest = displayName.substr(colon + 1);
    const std::string_view number = rest.substr(0, rest.find('.'));
    const std::string_view screen = number.size() < rest.size() ? rest.substr(number.size() + 1) : "";
    const auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (number.empty() || !digits(number) || !digits(screen)) {
        return std::nullopt;
    }
    return "/tmp/.X11-unix/X" + std::string(number);
}

namespace {

// What the ends while connecting use, fixed before Qt connects: the fault
// handler may only write and end. Never destroyed.
struct Connecting {
    std::string line;
    // The display's socket by name and in the abstract namespace; a length of
    // 0 means the display cannot be checked.
    sockaddr_un path{};
    socklen_t pathLength = 0;
    sockaddr_un abstract{};
    socklen_t abstractLength = 0;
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

void whileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        endWithoutDisplay();
    }
    if (connecting().qtMessages != nullptr) {
        connecting().qtMessages(type, context, message);
    }
}

bool answers(const sockaddr_un& address, socklen_t length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// Only what a signal handler may do: connect, write, end.
void onFault(int signal, siginfo_t* info, void*) {
    Connecting& shared = connecting();
    const bool fault = info != nullptr && info->si_code > 0;
    const bool checkable = shared.pathLength != 0;
    if (fault && checkable && !answers(shared.path, shared.pathLength) &&
        !answers(shared.abstract, shared.abstractLength)) {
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

ConnectingToDisplay::ConnectingToDisplay(const std::string& displayName)
    : noSharedMemory_("QT_XCB_NO_MITSHM", "1") {
    Connecting& shared = connecting();
    shared.line = noDisplayLine("the X display \"" + displayName + "\" went away while Vesk XT connected to it") + "\n";
    shared.pathLength = 0;
    if (const auto path = displaySocketPath(displayName); path && path->size() < sizeof shared.path.sun_path) {
        shared.path.sun_family = AF_UNIX;
        std::memcpy(shared.path.sun_path, path->c_str(), path->size() + 1);
        shared.pathLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
        shared.abstract.sun_family = AF_UNIX;
        shared.abstract.sun_path[0] = '\0';
        std::memcpy(shared.abstract.sun_path + 1, path->data(), path->size());
        shared.abstractLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path->size());
    }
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
