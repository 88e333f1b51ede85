/*
 * Collects the pieces arriving on a descriptor until a newline, under one deadline for the whole
 * line: "30" and then "0\n" give "300".
 */
#include "testing/GrowableScreen/DisplayFd.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace testing_fixtures {

std::optional<std::string> readDisplayNumber(int fd, int timeoutMs) {
    // Fixed once, so neither a signal nor a further piece extends the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string number;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        // Clamped at 0 because poll takes a negative time-out as no limit.
        const int ready = poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready != 1) {
            return std::nullopt;
        }
        char piece[16];
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // the server ended before a whole line
        }
        number.append(piece, static_cast<std::size_t>(got));
        if (const auto end = number.find('\n'); end != std::string::npos) {
            number.resize(end);
            return number.empty() ? std::nullopt : std::optional<std::string>(number);
        }
        // Gives up on a writer that sends more than 16 bytes without a newline.
        if (number.size() > 16) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace testing_fixtures
