#pragma once

#include <string>
#include <vector>

namespace dirida_zurudidor {

// What the program's end left running on threads of its own. A part that did
// not stop within its bound (the receiver's queue held by a keyring, a
// Display-mode streamer, the deep recording's writer) goes on with everything
// it uses, and may still reach what main() and the exit handlers would
// destroy: once anything is listed, the program ends at once (output flushed,
// std::_Exit), letting nothing go. Any thread may note and read.
void noteLeftRunning(std::string what);
std::vector<std::string> leftRunning();

}  // namespace dirida_zurudidor
