#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
    return static_cast<int>(tablet_probe::runProbeTool(arguments, environment));
}
