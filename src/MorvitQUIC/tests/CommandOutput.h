#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace morvit_quic::testing {

struct CommandOutput {
    int status = -1;
    std::string text;
};

// Writes bytes to a temporary file, runs command with "{}" replaced by its
// path, and gives the exit status and what it printed (stdout and stderr).
inline CommandOutput runOnFile(const std::vector<std::uint8_t>& bytes, const std::string& command) {
    char path[] = "/tmp/vesk-quic-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return {};
    }
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    CommandOutput output;
    if (written) {
        std::string line = command;
        for (auto at = line.find("{}"); at != std::string::npos; at = line.find("{}")) {
            line.replace(at, 2, path);
        }
        if (FILE* pipe = ::popen((line + " 2>&1").c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output.text += buffer;
            }
            output.status = ::pclose(pipe);
        }
    }
    ::unlink(path);
    return output;
}

}  // namespace morvit_quic::testing
