#pragma once

#include <string_view>

// The fixed ASCII texts of the video channel's key and proof derivation. Both
// ends of a stream derive with these exact bytes; changing any of them breaks
// every peer built with the old ones.
namespace display_core::VideoLabels {

// Before every key derivation's label; 18 bytes ending in a blank.
inline constexpr std::string_view infoPrefix = "morvit video keys ";
// The hello key's label; 5 bytes.
inline constexpr std::string_view hello = "hello";
// The sealing key of each direction; 9 bytes each.
inline constexpr std::string_view macToIPad = "mac->ipad";
inline constexpr std::string_view iPadToMac = "ipad->mac";
// Before the role word of every proof message; 6 bytes ending in a blank.
inline constexpr std::string_view proofPrefix = "proof ";
// The role words of the two proof messages; 3 and 4 bytes.
inline constexpr std::string_view macRole = "mac";
inline constexpr std::string_view iPadRole = "ipad";

}  // namespace display_core::VideoLabels
