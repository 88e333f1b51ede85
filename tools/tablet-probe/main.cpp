#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/LeftRunning.h"
#include "tools/tablet-probe/ProbeTool.h"

namespace {

void writeLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Lines may come from the USB watch's thread and a countdown must show at once.
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    tablet_probe::ProbeToolEnvironment environment;
    environment.out = [](std::string_view line) { writeLine(stdout, line); };
    environment.err = [](std::string_view line) { writeLine(stderr, line); };
    environment.catchSignals = true;
    const int status = static_cast<int>(tablet_probe::runProbeTool(arguments, environment));
    // A part that did not stop in time (a call still waiting on the keyring)
    // goes on with everything it uses: the process ends at once, without
    // destroying anything under it or running the exit handlers.
    if (const auto line = dirida_zurudidor::leftRunningLine()) {
        writeLine(stderr, "tablet-probe: " + *line);
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
