/*
 * Small builders that let the tests write wire bytes as hex, repeated runs, joined parts or plain
 * text.
 */
#pragma once

#include "MorvitLink/LinkWireReader.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morvit_link::testing_bytes {

// Reads two digits per byte, so an odd last digit is dropped. std::stoi throws if a pair does not
// start with a hex digit.
inline Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline Bytes repeated(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

// Concatenates byte runs.
inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace morvit_link::testing_bytes
