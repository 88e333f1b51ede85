// vesk-stand-in-x: a stand-in X display for the end-to-end scripts, as
// testing/StandInXServer makes one. "first-only": the first connection setup
// is taken and each later one refused. Prints the display's name (":N") on
// its first line of output, then serves until SIGTERM or SIGINT. Exit 0 once
// stopped, 2 for a wrong argument, 1 when no display number is free.

#include <signal.h>

#include <cstdio>
#include <string_view>

#include "testing/StandInXServer/StandInXServer.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "first-only") {
        std::fprintf(stderr, "usage: vesk-stand-in-x first-only\n");
        return 2;
    }
    // Blocked before the server's thread starts, so that only sigwait takes them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    testing_fixtures::StandInXServer server(testing_fixtures::StandInXServer::Listens::abstract,
                                            testing_fixtures::StandInXServer::Answers::firstOnly);
    if (!server.listening()) {
        std::fprintf(stderr, "vesk-stand-in-x: no free display number\n");
        return 1;
    }
    std::printf("%s\n", server.displayName().c_str());
    std::fflush(stdout);
    int stop = 0;
    ::sigwait(&stops, &stop);
    return 0;
}
