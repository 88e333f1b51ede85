#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Preferences/PreferenceValue.h"

namespace platform::preferences {

// Why a change was not stored.
struct PreferencesError {
    enum class Kind : std::uint8_t {
        invalidKey,    // empty, longer than maxKeyBytes or not UTF-8
        invalidValue,  // a text that is not UTF-8, a real number that is not finite, a value over the limits
        writeFailed,   // the file could not be written; the old file is kept
        unreadable,    // the stored preferences cannot be read, so nothing is written over them
    };
    Kind kind = Kind::invalidKey;
    // What failed, for logs: "write: No space left on device".
    std::string detail;
    // For a failed write: the folder the store keeps its file in (empty when it has none),
    // or, with ENOTDIR where the store found it, the path of that folder or of one above it
    // that something other than a folder holds; and the system's error number (0 when the
    // system gave none), so the owner can be told what to fix.
    std::string folder;
    int systemError = 0;

    // "invalidKey", "invalidValue(...)", "writeFailed(rename: ...)", "unreadable(...)".
    std::string describe() const;
    bool operator==(const PreferencesError&) const = default;
};

using PreferencesResult = std::expected<void, PreferencesError>;

// Limits on what is stored; a value beyond them is refused when set and read
// as absent when found in the file.
struct PreferenceLimits {
    static constexpr std::size_t maxKeyBytes = 256;
    // A text's bytes, or a data value's bytes.
    static constexpr std::size_t maxValueBytes = 1 << 20;
    static constexpr std::size_t maxListItems = 65'536;
    // Lists inside lists, counting the outermost as 1.
    static constexpr int maxListDepth = 8;
    static constexpr std::size_t maxFileBytes = 4 << 20;
};

// Whether a key or value may be stored; the error says why not.
PreferencesResult checkKey(std::string_view key);
PreferencesResult checkValue(const Value& value);

// The user's preferences: named, typed values that outlive the process. Reading
// a key gives its value only when it has the type asked for; a value of any other
// type reads as absent. Another process may change the store at any time;
// reads always see the latest values, and refresh() reports which keys changed.
class Preferences {
public:
    using ChangeHandler = std::function<void(const std::vector<std::string>& keys)>;
    using Log = std::function<void(const std::string& line)>;

    virtual ~Preferences() = default;

    // The stored value, of whatever type.
    virtual std::optional<Value> value(std::string_view key) = 0;
    // Stores the value (replacing any value of any type); nothing changes on failure.
    virtual PreferencesResult set(std::string_view key, Value value) = 0;
    virtual PreferencesResult remove(std::string_view key) = 0;

    // The keys that another process changed since the last call, sorted; each
    // observer is called with them when there are any. Owners call it from a
    // timer or when a file watch fires.
    virtual std::vector<std::string> refresh() = 0;
    // Handlers run on the thread that calls refresh(), outside every lock.
    virtual std::uint64_t observe(ChangeHandler handler) = 0;
    virtual void unobserve(std::uint64_t token) = 0;

    // Why the stored preferences could not be read, for the owner to tell the
    // user; none when they were read or there are none yet. While there is a
    // reason, every change is refused with `unreadable` so that settings this
    // program could not see are never written over.
    virtual std::optional<std::string> unreadable() { return std::nullopt; }
    // Where the store writes what it did of its own accord (a damaged file
    // moved aside); what it did before a log was set goes to the first one set.
    virtual void setLog(Log log) { (void)log; }

    std::optional<bool> boolean(std::string_view key) { return typed<bool>(key); }
    std::optional<std::int64_t> integer(std::string_view key) { return typed<std::int64_t>(key); }
    // A real number, or a whole number read as one.
    std::optional<double> real(std::string_view key);
    std::optional<std::string> text(std::string_view key) { return typed<std::string>(key); }
    std::optional<Data> data(std::string_view key) { return typed<Data>(key); }
    std::optional<List> list(std::string_view key) { return typed<List>(key); }

    PreferencesResult setBoolean(std::string_view key, bool v) { return set(key, Value::boolean(v)); }
    PreferencesResult setInteger(std::string_view key, std::int64_t v) { return set(key, Value::integer(v)); }
    PreferencesResult setReal(std::string_view key, double v) { return set(key, Value::real(v)); }
    PreferencesResult setText(std::string_view key, std::string v) {
        return set(key, Value::text(std::move(v)));
    }
    PreferencesResult setData(std::string_view key, Data v) { return set(key, Value::data(std::move(v))); }
    PreferencesResult setList(std::string_view key, List v) { return set(key, Value::list(std::move(v))); }

private:
    template <class T>
    std::optional<T> typed(std::string_view key) {
        std::optional<Value> found = value(key);
        if (!found) {
            return std::nullopt;
        }
        if (const T* typedValue = found->as<T>()) {
            return *typedValue;
        }
        return std::nullopt;
    }
};

}  // namespace platform::preferences
