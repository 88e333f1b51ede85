#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Apps/IconFile.h"

class QPainter;
class QRectF;

namespace dirida_zurudidor::settings_views {

// An icon a desktop entry's Icon value names, at an edge of `edge` pixels:
// the file is found and read by the platform loader (small regular files only,
// never a FIFO or a device) and decoded here from memory, refused when it
// claims more than maxIconSide pixels a side. Reads the disk: never on the
// main thread. A null image when there is none.
inline constexpr int maxIconSide = 2048;
QImage loadIconImage(std::string_view icon, const platform::apps::IconSearch& search, int edge);

// The same icon centred on a transparent square of `edge` pixels, as PNG.
std::optional<std::vector<std::uint8_t>> renderIconPNG(std::string_view icon,
                                                       const platform::apps::IconSearch& search,
                                                       std::uint32_t edge);

// Application icons for the windows, read on a background executor and kept.
// Until the application tells where icons come from, there are none.
class AppIcons {
public:
    using Background = std::function<void(std::function<void()>)>;

    static AppIcons& shared();

    // The Icon value of each application by bundle id, where to look, and how
    // work leaves the main thread. Icons loaded before are forgotten.
    void setSources(std::map<std::string, std::string> iconByBundleID, platform::apps::IconSearch search,
                    Background background);

    // The icon of an application at an edge in pixels, once read; a null image
    // before (a read starts) and when it has none. Main thread only; the
    // windows are repainted when a read comes in.
    QImage image(const std::string& bundleID, int edge);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// An application's icon by its bundle id, at a size in device-independent
// pixels; a null pixmap while it is read or when there is none.
QPixmap appIcon(const QString& bundleID, int size);

// The icon in `box`, or, without one, the first letter of the name on a quiet
// square, so every app has a face.
void drawAppIcon(QPainter& painter, const QRectF& box, const QString& bundleID, const QString& name);

}  // namespace dirida_zurudidor::settings_views
