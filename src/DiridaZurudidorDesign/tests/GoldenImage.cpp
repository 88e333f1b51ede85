/*
 * Compares a drawn image with a stored PNG and explains in words where the two part. matchesGolden
 * deals with the files: it loads the golden picture, keeps or removes the .actual.png beside it,
 * and in remake mode writes instead of comparing. goldenDifference works on two images in memory,
 * first counting differing pixels over the whole and per square in one pass, then testing the
 * whole before the squares.
 */
#include "GoldenImage.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace dirida_zurudidor_design::testing {

namespace {

// Just the exact value "1" switches to writing; unset, empty or "0" keeps comparing, so golden
// pictures are not overwritten by accident.
bool remaking() {
    const char* value = std::getenv("VESK_REMAKE_GOLDENS");
    return value != nullptr && std::string(value) == "1";
}

// The largest single difference counts, not the sum: a pixel that is off by 5 in all four channels
// has the distance 5 and passes a limit of 8.
int channelDistance(QRgb a, QRgb b) {
    const int dr = std::abs(qRed(a) - qRed(b));
    const int dg = std::abs(qGreen(a) - qGreen(b));
    const int db = std::abs(qBlue(a) - qBlue(b));
    const int da = std::abs(qAlpha(a) - qAlpha(b));
    return std::max(std::max(dr, dg), std::max(db, da));
}

}  // namespace

QString goldenDir() {
    return QStringLiteral(VESK_GOLDEN_DIR);
}

std::optional<std::string> goldenDifference(const QImage& picture, const QImage& goldenPicture,
                                            GoldenTolerance tolerance) {
    // Both images take the same 32-bit format, because the loop below reads their scan lines as
    // QRgb values.
    const QImage drawn = picture.convertToFormat(QImage::Format_ARGB32);
    const QImage golden = goldenPicture.convertToFormat(QImage::Format_ARGB32);
    // The sizes are compared first, as the loop walks both images with the bounds of the drawn
    // one.
    if (golden.size() != drawn.size()) {
        return "size " + std::to_string(drawn.width()) + "x" + std::to_string(drawn.height()) +
               " differs from the golden " + std::to_string(golden.width()) + "x" +
               std::to_string(golden.height());
    }
    // A tile of 0 or less would divide by zero below. Columns and rows round up, so 460 pixels at
    // 16 make 29 columns, the last 12 wide.
    const int tile = std::max(1, tolerance.tile);
    const int columns = (drawn.width() + tile - 1) / tile;
    const int rows = (drawn.height() + tile - 1) / tile;
    std::vector<long> perTile(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    long differing = 0;
    int worst = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        for (int x = 0; x < drawn.width(); ++x) {
            const int distance = channelDistance(a[x], b[x]);
            // Pixels within the tolerance count here too, so the message gives the true maximum.
            worst = std::max(worst, distance);
            if (distance > tolerance.channel) {
                ++differing;
                ++perTile[static_cast<std::size_t>(y / tile) * static_cast<std::size_t>(columns) +
                          static_cast<std::size_t>(x / tile)];
            }
        }
    }
    const double total = static_cast<double>(drawn.width()) * drawn.height();
    // Strictly more than the limit fails: for 460 × 620 pixels at 0.002 the limit is 570.4, so 570
    // pass and 571 fail.
    if (static_cast<double>(differing) > tolerance.fraction * total) {
        return std::to_string(differing) + " of " + std::to_string(static_cast<long>(total)) +
               " pixels differ (largest channel difference " + std::to_string(worst) + ")";
    }
    // The square with the most differing pixels, measured against its own size (squares on
    // the right and bottom edges may be cut short).
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const long count = perTile[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                       static_cast<std::size_t>(column)];
            const int width = std::min(tile, drawn.width() - column * tile);
            const int height = std::min(tile, drawn.height() - row * tile);
            // The squares are tried row by row and the first one past its limit is reported. A
            // full square of 16 × 16 allows 12.8 pixels at 0.05, so 13 fail.
            if (static_cast<double>(count) > tolerance.tileFraction * width * height) {
                return std::to_string(count) + " of the " + std::to_string(width * height) +
                       " pixels of the square at " + std::to_string(column * tile) + "," +
                       std::to_string(row * tile) + " differ (" + std::to_string(differing) +
                       " in the whole picture; largest channel difference " + std::to_string(worst) + ")";
            }
        }
    }
    return std::nullopt;
}

::testing::AssertionResult matchesGolden(const QImage& actual, const QString& name,
                                         GoldenTolerance tolerance) {
    const QString path = goldenDir() + "/" + name + ".png";
    const QString actualPath = goldenDir() + "/" + name + ".actual.png";
    const QImage drawn = actual.convertToFormat(QImage::Format_ARGB32);
    if (remaking()) {
        // The name may contain folders, and saving would fail if they did not exist.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!drawn.save(path, "PNG")) {
            return ::testing::AssertionFailure() << "could not write " << path.toStdString();
        }
        // A picture left from an earlier failure no longer describes anything once the golden one
        // is rewritten.
        QFile::remove(actualPath);
        return ::testing::AssertionSuccess();
    }
    // A file that is missing or unreadable loads as a null image, and converting it keeps it null.
    // That is reported on its own below, before it could show up as a difference in size.
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    // Saves the drawn picture before it builds the message, so the path named there can be opened
    // next to the golden one.
    auto fail = [&](const std::string& why) {
        drawn.save(actualPath, "PNG");
        return ::testing::AssertionFailure()
               << name.toStdString() << ": " << why << " (drawn picture: " << actualPath.toStdString()
               << "; scripts/make-goldens remakes the golden pictures)";
    };
    if (golden.isNull()) {
        return fail("no golden picture at " + path.toStdString());
    }
    if (const auto why = goldenDifference(drawn, golden, tolerance)) {
        return fail(*why);
    }
    QFile::remove(actualPath);
    return ::testing::AssertionSuccess();
}

}  // namespace dirida_zurudidor_design::testing
