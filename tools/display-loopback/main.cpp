/*
 * Passes the arguments, without the program name, to run and exits with its status.
 */
#include <string>
#include <vector>

#include "LoopbackCommand.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return display_loopback_tool::run(arguments);
}
