/*
 * Finds, decodes and draws the icons of applications. drawAppIcon asks the shared AppIcons for an
 * image; if it has none yet, a read is handed to the background runner and a letter tile is drawn
 * meanwhile. The finished image is posted to the application's thread, stored, and the visible
 * windows are repainted, which asks again and finds it. The stored state has no lock, so image()
 * and setSources() belong on that thread. renderIconPNG goes its own way, without the store, and
 * returns a square PNG.
 */
#include "DiridaZurudidor/SettingsViews/AppIcon.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;

namespace {

// The kinds of image this build of Qt decodes, of those icon themes use. Never
// destroyed: the scan's queue reads icons while the process may be ending.
std::vector<std::string_view> decodableKinds() {
    // Worked out on the first call, which C++ makes safe between threads. The views point at
    // string literals, so copies of the list stay valid.
    static const std::vector<std::string_view>* const kinds = new std::vector<std::string_view>([] {
        std::vector<std::string_view> found;
        const QList<QByteArray> supported = QImageReader::supportedImageFormats();
        for (const std::string_view kind :
             {std::string_view("png"), std::string_view("svg"), std::string_view("xpm")}) {
            if (supported.contains(QByteArray(kind.data(), static_cast<qsizetype>(kind.size())))) {
                found.push_back(kind);
            }
        }
        return found;
    }());
    return *kinds;
}

}  // namespace

// Returns a null image for whatever goes wrong: an edge out of range, no file, a picture too large
// or one that does not decode. The result fits into edge by edge and keeps its proportions, so it
// may be smaller on one or both sides.
QImage loadIconImage(std::string_view icon, const platform::apps::IconSearch& search, int edge) {
    if (edge < 1 || edge > maxIconSide) {
        return {};
    }
    const std::vector<std::string_view> kinds = decodableKinds();
    const auto file = platform::apps::findIconFile(icon, search, static_cast<std::uint32_t>(edge), kinds);
    if (!file) {
        return {};
    }
    QByteArray bytes(reinterpret_cast<const char*>(file->bytes.data()),
                     static_cast<qsizetype>(file->bytes.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::string extension = file->path.extension().string();
    // The extension comes with its dot, so the format starts one character later: ".png" gives
    // "png". Without an extension the format is left empty and Qt looks at the contents.
    QImageReader reader(&buffer, extension.empty() ? QByteArray() : QByteArray(extension.c_str() + 1));
    const QSize size = reader.size();
    // Comes before read(), so a picture that declares a huge size is turned away before memory is
    // spent on its pixels.
    if (size.isValid() && (size.width() > maxIconSide || size.height() > maxIconSide)) {
        return {};
    }
    // Bitmaps are only scaled down here, but an SVG is also scaled up, as it stays sharp when
    // drawn at the larger size. A 512 by 256 picture at edge 64 is read as 64 by 32.
    if (size.isValid() && (size.width() > edge || size.height() > edge || extension == ".svg")) {
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Catches pictures whose size was not known before reading, or that were decoded without
    // regard to the size asked for.
    if (image.width() > edge || image.height() > edge) {
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::optional<std::vector<std::uint8_t>> renderIconPNG(std::string_view icon,
                                                       const platform::apps::IconSearch& search,
                                                       std::uint32_t edge) {
    if (edge < 1 || edge > 256) {
        return std::nullopt;
    }
    const int side = static_cast<int>(edge);
    QImage image = loadIconImage(icon, search, side);
    if (image.isNull()) {
        return std::nullopt;
    }
    // Enlarges only if both sides are short; one side at full length means it already fits. At
    // edge 128, a 48 by 24 picture becomes 128 by 64 and is then drawn 32 from the top.
    if (image.width() < side && image.height() < side) {
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QImage square(side, side, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the margins around an icon that is not square must
    // be cleared first.
    square.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&square);
        painter.drawImage((side - image.width()) / 2, (side - image.height()) / 2, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// All that belongs to one set of sources. AppIcons holds the owning pointer and background reads
// hold a weak one, so replacing the object also discards its images and its list of reads.
struct AppIcons::State {
    std::map<std::string, std::string> iconByBundleID;
    platform::apps::IconSearch search;
    Background background;
    // Raised by each setSources, so reads begun before it are dropped.
    std::uint64_t generation = 0;
    // By bundle id and edge: the image read (null when there is none).
    std::map<std::pair<std::string, int>, QImage> images;
    // Reads under way. Painting may ask for the same icon many times before it arrives, and this
    // keeps it to one read.
    std::set<std::pair<std::string, int>> reading;
};

// Never destroyed: reads finishing on the scan's queue find it while the process ends.
AppIcons& AppIcons::shared() {
    static AppIcons* const icons = new AppIcons;
    return *icons;
}

void AppIcons::setSources(std::map<std::string, std::string> iconByBundleID,
                          platform::apps::IconSearch search, Background background) {
    const std::uint64_t generation = state_ ? state_->generation + 1 : 1;
    // A new object instead of cleared maps: weak pointers held by earlier reads expire, so an icon
    // from the old sources cannot land among the new ones.
    state_ = std::make_shared<State>();
    state_->iconByBundleID = std::move(iconByBundleID);
    state_->search = std::move(search);
    state_->background = std::move(background);
    state_->generation = generation;
}

QImage AppIcons::image(const std::string& bundleID, int edge) {
    if (!state_ || !state_->background) {
        return {};
    }
    const auto key = std::pair(bundleID, edge);
    // A stored null image is an answer too: an icon that could not be read is not tried again at
    // each repaint.
    if (const auto found = state_->images.find(key); found != state_->images.end()) {
        return found->second;
    }
    const auto icon = state_->iconByBundleID.find(bundleID);
    // The insertion comes last, so a key is marked as being read only if a read really follows.
    // Marked earlier, an application without an icon would stay in the set for good.
    if (icon == state_->iconByBundleID.end() || icon->second.empty() || !state_->reading.insert(key).second) {
        return {};
    }
    std::weak_ptr<State> weak = state_;
    QPointer<QCoreApplication> application = QCoreApplication::instance();
    // The task takes copies of the icon's name and the search, so the background never touches the
    // state; the weak pointer is merely passed along.
    state_->background([weak, application, key, icon = icon->second, search = state_->search] {
        QImage image = loadIconImage(icon, search, key.second);
        // Checked after the slow read, as the application may have ended in the meantime.
        if (!application) {
            return;
        }
        QMetaObject::invokeMethod(
            application.data(),
            [weak, key, image = std::move(image)] {
                const auto state = weak.lock();
                if (!state) {
                    return;
                }
                state->reading.erase(key);
                state->images[key] = image;
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (window->isVisible()) {
                        window->update();
                    }
                }
            },
            Qt::QueuedConnection);
    });
    return {};
}

QPixmap appIcon(const QString& bundleID, int size) {
    if (bundleID.isEmpty()) {
        return {};
    }
    const QImage image = AppIcons::shared().image(bundleID.toStdString(), size);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

void drawAppIcon(QPainter& painter, const QRectF& box, const QString& bundleID, const QString& name) {
    // Read at the pixels the box covers, so icons stay sharp on a 2x screen.
    const qreal scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up, so the icon is not read smaller than the pixels it covers: 18 points at a scale
    // of 1.25 are 22.5 pixels, read as 23.
    const QPixmap icon = appIcon(bundleID, static_cast<int>(std::ceil(box.width() * scale)));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!icon.isNull()) {
        painter.drawPixmap(box, icon, QRectF(icon.rect()));
    } else {
        // The tile for an icon that is missing or still being read: a rounded square with the
        // first letter of the name, or a question mark if there is no name. Sizes follow the box,
        // so a box of 50 gets corners of 11 and a font size of 23.
        QPainterPath square;
        square.addRoundedRect(box, box.width() * 0.22, box.height() * 0.22);
        painter.fillPath(square, design::MacColor::rgb(58, 58, 64));
        painter.setPen(design::MacColor::text());
        painter.setFont(design::macFont(box.height() * 0.46, 500));
        painter.drawText(box, Qt::AlignCenter, name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    }
    painter.restore();
}

}  // namespace dirida_zurudidor::settings_views
