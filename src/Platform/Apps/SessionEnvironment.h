#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::apps {

// Environment variables this process sets for itself alone, for its whole life. The
// libraries that read them do so whenever they get to them, some on threads of their own
// (libdbus reads the session bus's address on Qt's D-Bus thread), and setenv() or
// unsetenv() beside a getenv() on another thread is a data race on the environment. So
// they are set once, while the process has no thread but its first, and never taken out
// again; the programs started here (spawnDetached) get the session's environment instead:
// this process's without its own variables.

// Sets name=value as this process's own, unless the environment has the name already
// (the user's value then stands, and is the session's too). Refused, the environment left
// as it was, while another thread of this process runs, and for a name that is empty or
// holds '='.
std::expected<void, std::string> setOwnVariable(const std::string& name, const std::string& value);

// This process's environment without its own variables, as "NAME=value" entries.
std::vector<std::string> sessionEnvironment();

// A variable as the session gives it: none for one of this process's own.
std::optional<std::string> sessionVariable(std::string_view name);

// How many threads this process has (the entries of /proc/self/task); none where that
// cannot be read.
std::optional<std::size_t> threadCount();

}  // namespace platform::apps
