#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirida_zurudidor::panel {

// The tile that shows an open pairing offer: its QR code, the code to type
// instead and, once wrong codes were entered, how many more the offer takes.
struct PairingCodeTexts {
    static constexpr std::string_view instruction =
        "On the iPad, open Vesk XT, choose Pair a Mac, and scan this QR code. Or type:";
    static constexpr std::string_view codeSpokenPrefix = "Pairing code";
    static constexpr std::string_view qrAccessibilityLabel = "Pairing QR code. Scan it with Vesk XT on the iPad.";

    // "4 wrong codes left before a new one is needed."; none when the count is
    // unknown or the offer has not yet seen a wrong code.
    static std::optional<std::string> wrongCodesLine(std::optional<std::int64_t> attemptsLeft);
};

// A QR code as a picture: each module 8 x 8 pixels, dark modules 0 and light
// ones 255, one light module of margin around the symbol (the view adds its
// own white border).
struct QrImage {
    static constexpr int pixelsPerModule = 8;
    static constexpr int marginModules = 1;

    int size = 0;  // width and height in pixels
    std::vector<std::uint8_t> gray;

    bool darkAt(int x, int y) const { return gray[static_cast<std::size_t>(y * size + x)] == 0; }
    bool operator==(const QrImage&) const = default;
};

// The exact UTF-8 bytes of the text at correction level M; none when the text
// is empty or too long for a QR code.
std::optional<QrImage> pairingQRImage(std::string_view text);

}  // namespace dirida_zurudidor::panel
