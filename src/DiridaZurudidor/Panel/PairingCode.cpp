/*
 * Turns a pairing text into the modules of a QR symbol and those into a grey picture, words the
 * line about wrong codes left, and works out where a symbol fits in a tile. The picture is painted
 * from the module grid, so a text that gives no symbol gives no picture either. The placement is
 * arithmetic on sizes alone and draws nothing. No state is kept between calls.
 */
#include "DiridaZurudidor/Panel/PairingCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

std::optional<std::string> PairingCodeTexts::wrongCodesLine(std::optional<std::int64_t> attemptsLeft) {
    if (!attemptsLeft || *attemptsLeft >= morvit_receiver::ReceiverStatus::pairingAttemptLimit) {
        return std::nullopt;
    }
    return std::to_string(*attemptsLeft) + " wrong " + (*attemptsLeft == 1 ? "code" : "codes") +
           " left before a new one is needed.";
}

namespace {

struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QrSymbol> pairingQRSymbol(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // encodeData takes the bytes as they are (no mode guessing over a C string).
    std::unique_ptr<QRcode, QrCodeDeleter> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M));
    // The encoder returns null when it fails, for instance on a text too long for any QR version.
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    QrSymbol symbol;
    symbol.width = code->width;
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    symbol.dark.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Bit 0 of each byte is the module's colour.
        symbol.dark[i] = (code->data[i] & 1) != 0;
    }
    return symbol;
}

std::optional<QrImage> pairingQRImage(std::string_view text) {
    const auto symbol = pairingQRSymbol(text);
    if (!symbol) {
        return std::nullopt;
    }
    const int modules = symbol->width + 2 * QrImage::marginModules;
    QrImage image;
    image.size = modules * QrImage::pixelsPerModule;
    // Starting all light leaves the margin done, so the loops paint dark modules only. A symbol 21
    // modules wide becomes 21 + 2 = 23 modules, 184 pixels a side.
    image.gray.assign(static_cast<std::size_t>(image.size) * static_cast<std::size_t>(image.size), 255);
    for (int row = 0; row < symbol->width; ++row) {
        for (int column = 0; column < symbol->width; ++column) {
            if (!symbol->darkAt(column, row)) {
                continue;
            }
            const int top = (row + QrImage::marginModules) * QrImage::pixelsPerModule;
            const int left = (column + QrImage::marginModules) * QrImage::pixelsPerModule;
            for (int y = top; y < top + QrImage::pixelsPerModule; ++y) {
                for (int x = left; x < left + QrImage::pixelsPerModule; ++x) {
                    image.gray[static_cast<std::size_t>(y * image.size + x)] = 0;
                }
            }
        }
    }
    return image;
}

std::optional<QrPlacement> QrPlacement::make(int modules, int tile, int frame) {
    if (modules <= 0 || tile <= 0 || frame <= 0) {
        return std::nullopt;
    }
    // Integer division rounds both limits down and the smaller wins. For 21 modules, tile 200 and
    // frame 160: 160 / 21 = 7, 200 / (21 + 8) = 6, so scale 6, side 126 and offset 37.
    const int scale = std::min(std::min(frame, tile) / modules, tile / (modules + 2 * QrSymbol::quietModules));
    if (scale < 1) {
        return std::nullopt;
    }
    const int side = scale * modules;
    return QrPlacement{scale, (tile - side) / 2, side};
}

}  // namespace dirida_zurudidor::panel
