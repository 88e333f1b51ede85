/*
 * Paints an imitation desktop into a BGRA picture with FreeType, for content that scrolls and is
 * typed into. typeNext and scrollBy only change the state; render draws the whole card from it
 * each time, in layers from background to text field. Layout uses coordinates with the origin at
 * the lower left, and Canvas converts them to picture rows. The fonts are loaded once in the
 * constructor, and if that fails render returns no picture. render is const but sets sizes and
 * glyphs on the shared faces, so two renders of one card must not run at the same time.
 */
#include "VadoruvEze/TestCard.h"

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vadoruv_eze {

namespace {

// Fixed locations: if either file cannot be opened, load returns null and the card cannot render.
constexpr const char* sansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* monoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Rgb {
    double red;
    double green;
    double blue;
};

constexpr Rgb textColour{0.08, 0.08, 0.1};
constexpr Rgb greyColour{0.45, 0.46, 0.5};
constexpr Rgb redColour{0.85, 0.1, 0.1};
constexpr Rgb blueColour{0.05, 0.3, 0.95};
constexpr Rgb orangeColour{0.99, 0.38, 0};
constexpr Rgb sidebarText{0.85, 0.86, 0.9};

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Bitmap coordinates: origin at the lower left, as the card is laid out.
class Canvas {
public:
    explicit Canvas(platform::video::Picture& picture) : picture_(picture) {}

    void fill(double x, double y, double width, double height, Rgb colour) {
        const int left = clampColumn(x);
        const int right = clampColumn(x + width);
        // Flips the vertical axis: on a card 1080 high, y 12 with height 32 covers rows 1036 to
        // 1067.
        const int top = clampRow(picture_.height - (y + height));
        const int bottom = clampRow(picture_.height - y);
        for (int row = top; row < bottom; ++row) {
            for (int column = left; column < right; ++column) {
                blend(column, row, colour, 255);
            }
        }
    }

    void blend(int column, int row, Rgb colour, std::uint32_t coverage) {
        // fill has already clamped its range, but glyphs may run past an edge, so each pixel is
        // checked before its address is formed.
        if (column < 0 || row < 0 || column >= picture_.width || row >= picture_.height || coverage == 0) {
            return;
        }
        std::uint8_t* pixel = picture_.planes[0].data() +
                              static_cast<std::size_t>(row) * static_cast<std::size_t>(picture_.strides[0]) +
                              static_cast<std::size_t>(column) * 4;
        const std::uint8_t over[3] = {channel(colour.blue), channel(colour.green), channel(colour.red)};
        for (int i = 0; i < 3; ++i) {
            // Weights both colours by coverage in integers. Full coverage of 255 gives the new
            // colour exactly; coverage 128 of black over white gives 255 * 127 / 255 = 127.
            pixel[i] = static_cast<std::uint8_t>((over[i] * coverage + pixel[i] * (255 - coverage)) / 255);
        }
        pixel[3] = 255;
    }

    int height() const { return picture_.height; }

private:
    int clampColumn(double value) const {
        return static_cast<int>(std::clamp<long>(std::lround(value), 0L, picture_.width));
    }
    int clampRow(double value) const {
        return static_cast<int>(std::clamp<long>(std::lround(value), 0L, picture_.height));
    }

    platform::video::Picture& picture_;
};

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

}  // namespace

struct TestCard::Fonts {
    // Declared before the faces so that it is destroyed after them: FT_Done_Face needs its library
    // still alive.
    std::unique_ptr<FT_LibraryRec_, LibraryDeleter> library;
    std::unique_ptr<FT_FaceRec_, FaceDeleter> sans;
    std::unique_ptr<FT_FaceRec_, FaceDeleter> mono;

    static std::unique_ptr<Fonts> load() {
        auto fonts = std::make_unique<Fonts>();
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) {
            return nullptr;
        }
        // Each handle goes to its owner as soon as it exists, so the early returns below release
        // whatever was loaded so far.
        fonts->library.reset(library);
        FT_Face sans = nullptr;
        FT_Face mono = nullptr;
        if (FT_New_Face(library, sansPath, 0, &sans) != 0) {
            return nullptr;
        }
        fonts->sans.reset(sans);
        if (FT_New_Face(library, monoPath, 0, &mono) != 0) {
            return nullptr;
        }
        fonts->mono.reset(mono);
        return fonts;
    }

    // Single-line text with its baseline at (x, y) in bitmap coordinates.
    static void draw(Canvas& canvas, FT_Face face, unsigned size, double x, double y, std::string_view text,
                     Rgb colour) {
        if (FT_Set_Pixel_Sizes(face, 0, size) != 0) {
            return;
        }
        // The pen counts in 1/64 pixel, the unit of FreeType's advance, so fractions add up along
        // the line instead of being rounded at each glyph.
        long pen = std::lround(x) * 64;
        const int baseline = canvas.height() - static_cast<int>(std::lround(y));
        // Each byte is taken as one character code, so a multi-byte UTF-8 character would come out
        // as several glyphs.
        for (const char character : text) {
            if (FT_Load_Char(face, static_cast<unsigned char>(character), FT_LOAD_RENDER) != 0) {
                // A glyph that fails to load is left out and takes no space.
                continue;
            }
            const FT_GlyphSlot glyph = face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            // bitmap_left and bitmap_top give the glyph's offset from the pen and its height above
            // the baseline; rows grow downwards, hence the subtraction.
            const int left = static_cast<int>(pen / 64) + glyph->bitmap_left;
            const int top = baseline - glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const std::uint32_t coverage =
                        bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + static_cast<std::ptrdiff_t>(column)];
                    canvas.blend(left + static_cast<int>(column), top + static_cast<int>(row), colour, coverage);
                }
            }
            pen += glyph->advance.x;
        }
    }
};

TestCard::TestCard(display_core::PixelSize size) : size_(size), fonts_(Fonts::load()) {}
TestCard::~TestCard() = default;

void TestCard::typeNext() {
    // The index grows without wrapping and the modulo starts the sentence again. Past 120
    // characters the oldest one is dropped from the front.
    typed_.push_back(typingCharacters[static_cast<std::size_t>(typingIndex_) % typingCharacters.size()]);
    ++typingIndex_;
    if (typed_.size() > maxTyped) {
        typed_.erase(0, typed_.size() - maxTyped);
    }
}

std::int64_t TestCard::sidebarItems(std::int64_t height) {
    // 1080 / 22 gives 49 items. The last has its baseline at 1080 - 30 - 22 * 48 = -6, so the
    // picture edge cuts it off.
    return std::max<std::int64_t>(height / 22, 0);
}

// Repeats the row loop of render in integers; change both together or the count no longer fits the
// drawing. At height 1080 and scroll 0, row 54 has its baseline at 68 and row 55 at 50, which
// gives 55 rows; scroll 11 lifts row 55 to 61 and gives 56.
std::int64_t TestCard::contentRows(std::int64_t height, std::int64_t scroll) {
    std::int64_t rows = 0;
    for (std::int64_t r = 0; r <= height / 18 + 1; ++r) {
        const std::int64_t y = height - 40 - 18 * r + (scroll % 18);
        if (y <= 60) {
            break;
        }
        ++rows;
    }
    return rows;
}

platform::video::PictureRef TestCard::render() const {
    // The size limit also keeps the casts to int below within range.
    if (!fonts_ || size_.width > 16384 || size_.height > 16384) {
        return nullptr;
    }
    auto picture = platform::video::Picture::make(platform::video::PixelFormat::bgra, static_cast<int>(size_.width),
                                                  static_cast<int>(size_.height));
    if (!picture) {
        return nullptr;
    }
    Canvas canvas(*picture);
    const double w = static_cast<double>(size_.width);
    const double h = static_cast<double>(size_.height);
    canvas.fill(0, 0, w, h, {1, 1, 1});
    // A width of 800 gives a sidebar of 160; from 1100 upwards it stays at 220.
    const double sidebar = std::min(w / 5, 220.0);
    canvas.fill(0, 0, sidebar, h, {0.13, 0.14, 0.17});
    FT_Face sans = fonts_->sans.get();
    FT_Face mono = fonts_->mono.get();
    for (std::int64_t k = 0; k < sidebarItems(size_.height); ++k) {
        Fonts::draw(canvas, sans, 13, 16, std::round(h - 30 - 22.0 * static_cast<double>(k)),
                    "Sidebar item " + std::to_string(k + 1), sidebarText);
    }
    const double c = sidebar + 24;
    for (std::int64_t r = 0; r <= size_.height / 18 + 1; ++r) {
        // Whole rows of scroll change the number and the remainder lifts the rows. At scroll 40
        // the first row is number 2, raised by 4 pixels, so text moves smoothly across the step
        // from one number to the next.
        const std::int64_t n = r + scroll_ / 18;
        const double y = h - 40 - 18.0 * static_cast<double>(r) + static_cast<double>(scroll_ % 18);
        if (y <= 60) {
            break;
        }
        const double x = std::round(c);
        const std::string number = std::to_string(n);
        // The kind of text depends on the row's number and not its place on screen, so a row keeps
        // its look while it scrolls.
        switch (n % 6) {
            case 0:
                Fonts::draw(canvas, sans, 13, x, y,
                            "Paragraph " + number + ": Layers, brushes and the canvas stay crisp at one hundred percent.",
                            textColour);
                break;
            case 1:
                Fonts::draw(canvas, sans, 13, x, y, "A link in blue text, and a warning in red text, line " + number + ".",
                            n % 2 != 0 ? blueColour : redColour);
                break;
            case 2:
                Fonts::draw(canvas, mono, 12, x, y, "let pressure = sample.force / sample.maximumForce // " + number,
                            textColour);
                break;
            case 3:
                Fonts::draw(canvas, sans, 11, x, y, "Small grey caption under a thumbnail, row " + number + ".", greyColour);
                break;
            case 4:
                Fonts::draw(canvas, sans, 13, x, y, "Accent label in orange, " + number, orangeColour);
                break;
            default:
                canvas.fill(c, y + 4, w - c - 24, 1, greyColour);
                break;
        }
    }
    // The box reaches up to 44, while content rows end at baselines above 60. Long typed text is
    // not cut at the box, only at the picture edge.
    canvas.fill(c - 8, 12, w - c - 16, 32, {0.95, 0.96, 0.98});
    Fonts::draw(canvas, sans, 13, std::round(c), 22, typed_ + "|", textColour);
    return std::make_shared<const platform::video::Picture>(std::move(*picture));
}

}  // namespace vadoruv_eze
