#pragma once

#include <string>
#include <variant>

namespace platform::apps {

// Why an application could not be found, read or started.
class LaunchError {
public:
    // The text is not a desktop-file id (see DesktopFileId.h).
    struct InvalidId {
        bool operator==(const InvalidId&) const = default;
    };
    // No data directory holds the id, its entry is marked Hidden, or its
    // TryExec program is not installed.
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    // The entry describes a link or a directory, not an application.
    struct NotAnApplication {
        bool operator==(const NotAnApplication&) const = default;
    };
    // The entry breaks the desktop entry format; reason says where.
    struct MalformedEntry {
        std::string reason;
        bool operator==(const MalformedEntry&) const = default;
    };
    // The entry file exists but could not be read; errorNumber is the errno value.
    struct Unreadable {
        int errorNumber;
        bool operator==(const Unreadable&) const = default;
    };
    // The program could not be started; errorNumber is the errno value.
    struct SpawnFailed {
        int errorNumber;
        bool operator==(const SpawnFailed&) const = default;
    };
    using Value =
        std::variant<InvalidId, NotFound, NotAnApplication, MalformedEntry, Unreadable, SpawnFailed>;

    static LaunchError invalidId() { return LaunchError{InvalidId{}}; }
    static LaunchError notFound() { return LaunchError{NotFound{}}; }
    static LaunchError notAnApplication() { return LaunchError{NotAnApplication{}}; }
    static LaunchError malformedEntry(std::string reason) {
        return LaunchError{MalformedEntry{std::move(reason)}};
    }
    static LaunchError unreadable(int errorNumber) { return LaunchError{Unreadable{errorNumber}}; }
    static LaunchError spawnFailed(int errorNumber) { return LaunchError{SpawnFailed{errorNumber}}; }

    const Value& value() const { return value_; }
    // e.g. "malformed desktop entry: Exec is missing", "could not start the application: Permission denied".
    std::string describe() const;
    bool operator==(const LaunchError&) const = default;

private:
    explicit LaunchError(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace platform::apps
