#include "DiridaZurudidor/Panel/PairingCode.h"

#include <qrencode.h>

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

std::optional<QrImage> pairingQRImage(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // encodeData takes the bytes as they are (no mode guessing over a C string).
    std::unique_ptr<QRcode, QrCodeDeleter> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M));
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    const int modules = code->width + 2 * QrImage::marginModules;
    QrImage image;
    image.size = modules * QrImage::pixelsPerModule;
    image.gray.assign(static_cast<std::size_t>(image.size) * static_cast<std::size_t>(image.size), 255);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // Bit 0 of each byte is the module's colour.
            if ((code->data[row * code->width + column] & 1) == 0) {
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

}  // namespace dirida_zurudidor::panel
