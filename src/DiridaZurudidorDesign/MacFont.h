#pragma once

#include <QFont>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace dirida_zurudidor_design {

// The design system's typeface: Outfit, carried by the application as static instances
// of its weight axis (Outfit-300.ttf ... Outfit-700.ttf, made from the variable font by
// scripts/make-fonts) and loaded into the process only, never installed for the desktop.
// Sizes are in design points, one logical pixel each.
class MacFont {
public:
    // The weights of the committed static instances, lightest first.
    static constexpr int instanceWeights[] = {300, 400, 500, 600, 700};
    // The family name the font files carry.
    static constexpr const char* family = "Outfit";

    enum class Band : std::uint8_t { light, regular, medium, semibold };

    // "12.0-400.0": each number as the shortest decimal text that reads back to it,
    // always with a fractional part.
    static QString key(double size, double weight);
    static QString number(double value);
    // The system font's weight for a requested weight when the Outfit files are missing:
    // below 350 light, below 450 regular, below 550 medium, else semibold.
    static Band band(double weight);
    static QFont::Weight bandWeight(Band band);

    // Loads the Outfit files from VESK_FONT_DIR, else from an installed copy's own
    // share/vesk-xt/fonts (found from the program's folder), else from the folder the
    // build names; the family loaded, or none.
    static std::optional<QString> loadApplicationFonts();

    // Finds the Outfit family once, on the first cache miss; none when the files are missing.
    using FamilyLoader = std::function<std::optional<QString>()>;

    explicit MacFont(FamilyLoader loader);

    // The font for text of this size and weight; from the cache when it was asked before.
    QFont font(double size, double weight);
    qsizetype cacheSize() const { return cache_.size(); }
    bool cacheHolds(const QString& key) const { return cache_.contains(key); }

    // The most entries the cache holds before a miss empties it.
    static constexpr qsizetype cacheLimit = 64;

private:
    QFont make(double size, double weight);

    FamilyLoader loader_;
    std::optional<std::optional<QString>> family_;
    QHash<QString, QFont> cache_;
};

// The font of every text of the design system (main thread only).
QFont macFont(double size, double weight);
// A design-point size as a Qt point size (Qt lays out at 96 logical dots per inch).
double pointSizeFor(double designPoints);
// The monospaced face of codes and fields: DejaVu Sans Mono where present, else the
// desktop's fixed font.
QFont monoFont(double size, QFont::Weight weight);

}  // namespace dirida_zurudidor_design
