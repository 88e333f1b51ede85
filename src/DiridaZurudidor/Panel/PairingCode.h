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

// The modules of the same symbol, row by row, without any margin.
struct QrSymbol {
    static constexpr int quietModules = 4;

    int width = 0;  // modules per side
    std::vector<bool> dark;

    bool darkAt(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};
std::optional<QrSymbol> pairingQRSymbol(std::string_view text);

// Where a symbol goes in a white square of `tile` pixels whose middle `frame`
// pixels are its place: whole modules at the largest integer scale at which the
// symbol stays within the frame and its quiet zone of 4 light modules within the
// tile, centred on whole pixels; none when not even one pixel a module fits.
struct QrPlacement {
    int scale = 0;   // pixels per module
    int offset = 0;  // from the tile's left and top edge to the symbol's
    int side = 0;    // the symbol's pixels per side

    static std::optional<QrPlacement> make(int modules, int tile, int frame);
    bool operator==(const QrPlacement&) const = default;
};

}  // namespace dirida_zurudidor::panel
