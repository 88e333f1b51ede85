/*
 * Turns a LaunchError into text for people: std::visit picks the lambda for the alternative held,
 * and the two that carry an errno value add its description.
 */
#include "Platform/Apps/LaunchError.h"

#include <cstring>

#include "Base/Overloaded.h"

namespace platform::apps {

namespace {

std::string errorText(int errorNumber) {
    // strerror is not thread-safe; strerrordesc_np reads a constant table.
    const char* text = strerrordesc_np(errorNumber);
    return text != nullptr ? text : "unknown error";
}

}  // namespace

std::string LaunchError::describe() const {
    // The lambdas must share one return type, hence the explicit std::string. None is generic, so
    // a new alternative without its own lambda here fails to compile.
    return std::visit(
        base::Overloaded{
            [](const InvalidId&) { return std::string("not a desktop-file id"); },
            [](const NotFound&) { return std::string("application not found"); },
            [](const NotAnApplication&) { return std::string("desktop entry is not an application"); },
            [](const MalformedEntry& e) { return "malformed desktop entry: " + e.reason; },
            [](const Unreadable& e) { return "desktop entry unreadable: " + errorText(e.errorNumber); },
            [](const SpawnFailed& e) {
                return "could not start the application: " + errorText(e.errorNumber);
            },
        },
        value_);
}

}  // namespace platform::apps
