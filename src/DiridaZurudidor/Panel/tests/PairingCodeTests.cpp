/*
 * Checks the pairing code texts, the QR picture and the placement of a QR symbol inside its white
 * square. The picture tests go full circle: text becomes a grayscale image, decodeWithZbar saves
 * it as a PNG and runs the zbarimg command on it, and the decoded bytes must equal the text. Other
 * tests read single pixels to pin module size, margin and error correction level, and compare the
 * bare symbol with the picture. The round trip needs zbarimg on the path and a writable temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "DiridaZurudidor/Panel/PairingCode.h"
#include "MorvitLink/PairingInvitation.h"

namespace dirida_zurudidor::panel {
namespace {

TEST(PairingCodeTexts, WrongCodesLines) {
    struct Case {
        std::optional<std::int64_t> left;
        std::optional<std::string> line;
    };
    // The line appears from 4 codes left downwards; 5, 6 and an absent count give none. Only 1
    // takes the singular, so 0 reads "0 wrong codes".
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {6, std::nullopt},
        {5, std::nullopt},
        {4, "4 wrong codes left before a new one is needed."},
        {2, "2 wrong codes left before a new one is needed."},
        {1, "1 wrong code left before a new one is needed."},
        {0, "0 wrong codes left before a new one is needed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingCodeTexts::wrongCodesLine(c.left), c.line) << c.left.value_or(-1);
    }
    EXPECT_EQ(PairingCodeTexts::qrAccessibilityLabel, "Pairing QR code. Scan it with Vesk XT on the iPad.");
    EXPECT_EQ(PairingCodeTexts::codeSpokenPrefix, "Pairing code");
}

// Writes the picture inside a white border (as the view draws it) and reads it back.
std::string decodeWithZbar(const QrImage& image) {
    constexpr int border = 4 * QrImage::pixelsPerModule;
    const int side = image.size + 2 * border;
    QImage picture(side, side, QImage::Format_Grayscale8);
    picture.fill(255);
    for (int y = 0; y < image.size; ++y) {
        auto* line = picture.scanLine(y + border);
        for (int x = 0; x < image.size; ++x) {
            // The source is packed row by row at one byte a pixel, while QImage may pad its rows,
            // so the target goes through scanLine instead of one running index.
            line[x + border] = image.gray[static_cast<std::size_t>(y * image.size + x)];
        }
    }
    // The process id keeps test processes that run at the same time from overwriting each other's
    // picture.
    const auto path = std::filesystem::temp_directory_path() /
                      ("pairing-qr-" + std::to_string(::getpid()) + ".png");
    // This has to be EXPECT: the fatal ASSERT macros return without a value, which a function
    // returning a string can't do.
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
    // The output is compared byte for byte and nothing here trims it, so the options must leave
    // out the symbol type prefix and any text conversion.
    const std::string command = "zbarimg --quiet --raw -Sbinary " + path.string();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 4096> buffer{};
    // If popen fails the pointer is null, the loop is skipped and the empty result fails the
    // caller's comparison.
    while (pipe) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get());
        if (n == 0) {
            break;
        }
        out.append(buffer.data(), n);
    }
    // pclose waits for the command to end, so the picture is removed only after its reader has
    // finished.
    pipe.reset();
    std::filesystem::remove(path);
    return out;
}

TEST(PairingQR, DecodesBackToExactlyTheReceiversText) {
    // An offer as the receiver makes it: this computer's fingerprint, the secret, the service name.
    const auto fingerprint = morvit_link::PeerFingerprint::make(std::vector<std::uint8_t>(32, 0x5C));
    ASSERT_TRUE(fingerprint);
    std::vector<std::uint8_t> secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // The cast wraps at 256: i = 6 gives 233, i = 7 gives 270 - 256 = 14. As 37 is odd, the 32
        // bytes all differ, so a swapped or lost byte would show.
        secret[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const auto invitation = morvit_link::PairingInvitation::make(*fingerprint, secret, "Vesk XT studio-pc");
    ASSERT_TRUE(invitation);
    const std::string offer = invitation->qrText();
    const std::string texts[] = {
        offer,
        "ABC",
        "Pairing · ünïcode ✓",
    };
    for (const auto& text : texts) {
        const auto image = pairingQRImage(text);
        ASSERT_TRUE(image) << text;
        EXPECT_EQ(decodeWithZbar(*image), text);
    }
    const auto image = pairingQRImage(offer);
    const auto scanned = morvit_link::PairingInvitation::parse(decodeWithZbar(*image));
    ASSERT_TRUE(scanned) << "the iPad reads the offer back";
    EXPECT_EQ(*scanned, *invitation);
}

TEST(PairingQR, SquareEightPixelsAModuleAtLevelM) {
    // "ABC" is version 1 (21 modules) at level M; with one module of margin, 23 x 8 pixels.
    const auto image = pairingQRImage("ABC");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size, 23 * 8);
    EXPECT_EQ(image->gray.size(), static_cast<std::size_t>(184 * 184));
    // Pixel 7 is the last of the 8-pixel margin; 8 to 15 are the symbol's first module.
    EXPECT_FALSE(image->darkAt(7, 7)) << "margin";
    EXPECT_TRUE(image->darkAt(8, 8)) << "the finder pattern's corner";
    EXPECT_TRUE(image->darkAt(15, 15));
    // The format bits next to the top-left finder pattern name the level: M is 00
    // in the first two bits (masked with 101), i.e. dark, light at row 8, columns 0 and 1.
    EXPECT_TRUE(image->darkAt((1 + 0) * 8 + 4, (1 + 8) * 8 + 4));
    EXPECT_FALSE(image->darkAt((1 + 1) * 8 + 4, (1 + 8) * 8 + 4));

    EXPECT_FALSE(image->darkAt(16, 16)) << "the finder pattern's light ring";
    EXPECT_FALSE(image->darkAt(23, 23));
    for (int y = 0; y < image->size; ++y) {
        for (int x = 0; x < image->size; ++x) {
            // Integer division rounds down to the module's top-left pixel, for example 13 / 8 * 8
            // = 8, so each 8 x 8 block must have one colour.
            ASSERT_EQ(image->darkAt(x, y), image->darkAt(x / 8 * 8, y / 8 * 8)) << x << "," << y;
        }
    }

    const auto longer = pairingQRImage(std::string(300, 'x'));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->size % 8, 0);
    EXPECT_GT(longer->size, image->size);

    EXPECT_FALSE(pairingQRImage(""));
    EXPECT_FALSE(pairingQRImage(std::string(4000, 'x'))) << "beyond what a QR code holds at level M";
}

TEST(PairingQR, TheSymbolIsTheImagesModules) {
    const auto symbol = pairingQRSymbol("ABC");
    const auto image = pairingQRImage("ABC");
    ASSERT_TRUE(symbol && image);
    EXPECT_EQ(symbol->width, 21);
    for (int y = 0; y < symbol->width; ++y) {
        for (int x = 0; x < symbol->width; ++x) {
            // The symbol has no margin, so its module 0 starts at pixel 8 and its module 20 at
            // pixel 168.
            ASSERT_EQ(symbol->darkAt(x, y), image->darkAt((x + 1) * 8, (y + 1) * 8)) << x << "," << y;
        }
    }
    EXPECT_FALSE(pairingQRSymbol(""));
}

// Whole modules at the largest integer scale that keeps the symbol in its frame and
// the 4-module quiet zone in the white square.
TEST(QrPlacement, WholeModulesWithTheirQuietZone) {
    struct Case {
        const char* name;
        int modules, tile, frame;
        std::optional<QrPlacement> placement;
    };
    // The scale is the smaller of tile / (modules + 8) and frame / modules, rounded down. For 41
    // modules in 160 and 140, both give 3, the side is 123 and the offset (160 - 123) / 2 = 18.
    // For 21 modules the tile allows 160 / 29 = 5 and the frame 6, so 5 wins; a frame of 84 allows
    // only 4.
    const Case cases[] = {
        {"version 6 at 1x", 41, 160, 140, QrPlacement{3, 18, 123}},
        {"version 6 at 2x", 41, 320, 280, QrPlacement{6, 37, 246}},
        {"version 1: the quiet zone decides", 21, 160, 140, QrPlacement{5, 27, 105}},
        {"version 1: the frame decides", 21, 160, 84, QrPlacement{4, 38, 84}},
        {"one pixel a module, just", 41, 49, 41, QrPlacement{1, 4, 41}},
        {"too small for one pixel a module", 41, 40, 40, std::nullopt},
        {"no modules", 0, 160, 140, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto placement = QrPlacement::make(c.modules, c.tile, c.frame);
        EXPECT_EQ(placement, c.placement) << c.name;
        if (placement) {
            EXPECT_LE(placement->side, c.frame) << c.name;
            EXPECT_GE(placement->offset, QrSymbol::quietModules * placement->scale) << c.name;
            // An odd remainder leaves one spare pixel after the symbol: 2 * 18 + 123 + 1 = 160.
            EXPECT_EQ(2 * placement->offset + placement->side + (c.tile - placement->side) % 2, c.tile) << c.name;
        }
    }
}

}  // namespace
}  // namespace dirida_zurudidor::panel
