#pragma once

#include <optional>
#include <string>

namespace testing_fixtures {

// The display number an X server started with `-displayfd` writes to `fd`,
// read up to its newline (or the server's end), waiting at most `timeoutMs`.
// The server may write it in more than one piece and ends itself if the reader
// closes the pipe before the last one, so nothing less than the whole line will do.
std::optional<std::string> readDisplayNumber(int fd, int timeoutMs);

}  // namespace testing_fixtures
