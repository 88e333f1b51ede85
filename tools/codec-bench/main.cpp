/*
 * Passes the command line, without the program's name, to the benchmark command and exits with its
 * status.
 */
#include <string>
#include <vector>

#include "CodecBenchCommand.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return codec_bench_tool::run(arguments);
}
