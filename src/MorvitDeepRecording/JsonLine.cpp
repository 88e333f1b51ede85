/*
 * Builds JSON text for recording lines without an intermediate value tree. The add calls turn a
 * value into its JSON text at once and store it under its key, so encode has just to sort the
 * members and join them. Failure travels the same path: a number with no JSON form, or a nested
 * object that fails, marks its parent as failed, and encode then yields nothing instead of partial
 * text.
 */
#include "MorvitDeepRecording/JsonLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace morvit_deep_recording {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Walks both keys with separate indexes, because digit runs of equal value can differ in length.
// Runs are compared as numbers just where both keys have a digit at their position; a digit
// against a letter goes by character code.
bool jsonKeyLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && isDigit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && isDigit(b[ej])) {
                ++ej;
            }
            // Compare the runs by value: strip leading zeros, then length, then digits.
            std::string_view ra = a.substr(i, ei - i);
            std::string_view rb = b.substr(j, ej - j);
            // A run of zeros alone makes find_first_not_of return npos; min turns that into the
            // whole run, which leaves an empty view that counts as zero.
            ra.remove_prefix(std::min(ra.find_first_not_of('0'), ra.size()));
            rb.remove_prefix(std::min(rb.find_first_not_of('0'), rb.size()));
            if (ra.size() != rb.size()) {
                return ra.size() < rb.size();
            }
            if (ra != rb) {
                return ra < rb;
            }
            i = ei;
            j = ej;
            continue;
        }
        const char ca = lower(a[i]);
        const char cb = lower(b[j]);
        if (ca != cb) {
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        }
        ++i;
        ++j;
    }
    // At least one key is used up here, and the one with less left sorts first: p before p50.
    if ((a.size() - i) != (b.size() - j)) {
        return (a.size() - i) < (b.size() - j);
    }
    // Equal without regard to case: fall back to plain order so the sort is total.
    return a < b;
}

std::optional<std::string> jsonNumber(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Negative zero also compares equal to 0 and would otherwise come out as -0.
    if (value == 0) {
        return std::string("0");
    }
    // Fixed notation can get long: 5e-324 takes 326 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

JsonObject& JsonObject::add(std::string_view key, std::string_view text) {
    members_.emplace_back(std::string(key), jsonString(text));
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::int64_t value) {
    members_.emplace_back(std::string(key), std::to_string(value));
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::uint64_t value) {
    members_.emplace_back(std::string(key), std::to_string(value));
    return *this;
}

JsonObject& JsonObject::add(std::string_view key, bool value) {
    members_.emplace_back(std::string(key), value ? "true" : "false");
    return *this;
}

JsonObject& JsonObject::addDouble(std::string_view key, double value) {
    return addRaw(key, jsonNumber(value));
}

JsonObject& JsonObject::add(std::string_view key, const JsonObject& object) {
    return addRaw(key, object.encode());
}

JsonObject& JsonObject::addRaw(std::string_view key, std::optional<std::string> encoded) {
    // The flag is not cleared again, so one failed value spoils the object whatever is added
    // later.
    if (!encoded) {
        failed_ = true;
        return *this;
    }
    members_.emplace_back(std::string(key), std::move(*encoded));
    return *this;
}

std::optional<std::string> JsonObject::encode() const {
    if (failed_) {
        return std::nullopt;
    }
    std::vector<const std::pair<std::string, std::string>*> order;
    order.reserve(members_.size());
    for (const auto& member : members_) {
        order.push_back(&member);
    }
    // Sorting pointers leaves members_ in insertion order, and a stable sort keeps repeated keys
    // in the order they were added.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return jsonKeyLess(a->first, b->first); });
    std::string out = "{";
    bool first = true;
    for (const auto* member : order) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out += jsonString(member->first);
        out.push_back(':');
        out += member->second;
    }
    out.push_back('}');
    return out;
}

}  // namespace morvit_deep_recording
