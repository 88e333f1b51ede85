/*
 * Builds the fonts for the design system's text: sizes come in as design points and leave as Qt
 * point sizes. macFont goes through one shared MacFont, which looks for a cached font under a text
 * key and calls make on a miss. The first miss also runs the family loader, whose answer, found or
 * not, is kept; without a family the desktop's font is used. monoFont stands apart and builds a
 * new font at each call.
 */
#include "DiridaZurudidorDesign/MacFont.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

namespace dirida_zurudidor_design {

QString MacFont::number(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
    // to_chars writes a whole number without a point, so 12 gives "12" and becomes "12.0"; 0.5, an
    // exponent form such as 1e+30, infinity and NaN stay as written.
    if (std::isfinite(value) && !text.contains('.') && !text.contains('e')) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString MacFont::key(double size, double weight) {
    return number(size) + '-' + number(weight);
}

// Each limit belongs to the band above it: 349.9 is light, 350 regular, 450 medium and 550
// semibold.
MacFont::Band MacFont::band(double weight) {
    if (weight < 350) {
        return Band::light;
    }
    if (weight < 450) {
        return Band::regular;
    }
    if (weight < 550) {
        return Band::medium;
    }
    return Band::semibold;
}

QFont::Weight MacFont::bandWeight(Band b) {
    switch (b) {
        case Band::light:
            return QFont::Light;
        case Band::regular:
            return QFont::Normal;
        case Band::medium:
            return QFont::Medium;
        case Band::semibold:
            return QFont::DemiBold;
    }
    return QFont::Normal;
}

std::optional<QString> MacFont::loadApplicationFonts() {
    static std::once_flag once;
    static std::optional<QString> loaded;
    // The search runs once per process and a failure is kept too, so changing the environment
    // variable after the first call has no effect.
    std::call_once(once, [] {
        QStringList folders;
        // A folder named here replaces the others: nothing else is searched, even when it holds no
        // usable file.
        if (const QByteArray dir = qgetenv("VESK_FONT_DIR"); !dir.isEmpty()) {
            folders << QString::fromLocal8Bit(dir);
        } else {
            // An installed copy's own files first (VESK_DATA_FROM_BIN, set by the build, is
            // the install's data folder seen from its bin folder), then the repository's for
            // a copy run from its build folder.
            if (QCoreApplication::instance() != nullptr) {
                folders << QCoreApplication::applicationDirPath() +
                               QStringLiteral("/" VESK_DATA_FROM_BIN "/vesk-xt/fonts");
            }
#ifdef VESK_FONT_DIR_DEFAULT
            folders << QStringLiteral(VESK_FONT_DIR_DEFAULT);
#endif
        }
        for (const QString& folder : folders) {
            // Later weights are tried even after one loads, since each file registers its own
            // instance. One usable file is enough to end the search at this folder.
            for (const int weight : instanceWeights) {
                const QString path = QDir(folder).filePath(QStringLiteral("Outfit-%1.ttf").arg(weight));
                const int id = QFontDatabase::addApplicationFont(path);
                if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
                    loaded = QFontDatabase::applicationFontFamilies(id).first();
                }
            }
            if (loaded) {
                return;
            }
        }
    });
    return loaded;
}

MacFont::MacFont(FamilyLoader loader) : loader_(std::move(loader)) {}

QFont MacFont::font(double size, double weight) {
    const QString k = key(size, weight);
    if (const auto found = cache_.constFind(k); found != cache_.constEnd()) {
        return *found;
    }
    QFont made = make(size, weight);
    // Emptied before the insert, so the font just made is still there for the next request.
    if (cache_.size() > cacheLimit) {
        cache_.clear();
    }
    cache_.insert(k, made);
    return made;
}

double pointSizeFor(double designPoints) {
    return designPoints * 72.0 / 96.0;
}

QFont MacFont::make(double size, double weight) {
    // The outer optional tells whether the loader was asked, the inner one what it found, so a
    // missing family isn't looked for again on later misses.
    if (!family_) {
        family_ = loader_ ? loader_() : std::nullopt;
    }
    // A zero, negative or non-finite size falls back to 12 design points, which is 9 Qt points (12
    // * 72 / 96).
    const double points = size > 0 && std::isfinite(size) ? pointSizeFor(size) : pointSizeFor(12);
    if (*family_) {
        QFont outfit(**family_);
        outfit.setPointSizeF(points);
        // Qt takes weights 1...1000 and picks the nearest committed instance.
        const double w = std::isfinite(weight) ? weight : 400;
        outfit.setWeight(static_cast<QFont::Weight>(std::lround(std::clamp(w, 1.0, 1000.0))));
        outfit.setHintingPreference(QFont::PreferNoHinting);
        return outfit;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPointSizeF(points);
    system.setWeight(bandWeight(band(weight)));
    return system;
}

QFont macFont(double size, double weight) {
    static MacFont shared([] { return MacFont::loadApplicationFonts(); });
    return shared.font(size, weight);
}

QFont monoFont(double size, QFont::Weight weight) {
    static const bool dejaVu = QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Mono"));
    QFont mono = dejaVu ? QFont(QStringLiteral("DejaVu Sans Mono"))
                        : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Qt needs a point size above zero, so size must be positive.
    mono.setPointSizeF(pointSizeFor(size));
    mono.setWeight(weight);
    mono.setStyleHint(QFont::Monospace);
    mono.setHintingPreference(QFont::PreferNoHinting);
    return mono;
}

}  // namespace dirida_zurudidor_design
