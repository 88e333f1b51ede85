#include "DiridaZurudidorDesign/Painting.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace dirida_zurudidor_design::paint {

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    if (rect.isEmpty() || colour.alpha() == 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    painter.drawRoundedRect(rect, r, r);
    painter.restore();
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
    fillRounded(painter, rect, rect.height() / 2, colour);
}

void strokeRoundedInside(QPainter& painter, const QRectF& rect, double radius, double width,
                         const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    const QRectF inside = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const double r =
        std::max(0.0, std::min(radius - width / 2, std::min(inside.width(), inside.height()) / 2));
    painter.drawRoundedRect(inside, r, r);
    painter.restore();
}

void text(QPainter& painter, const QRectF& box, const QString& line, const QFont& font, const QColor& colour,
          Qt::Alignment alignment, Qt::TextElideMode elide) {
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetricsF metrics(font, painter.device());
    const QString shown = metrics.elidedText(line, elide, box.width() + 0.5);
    painter.drawText(box, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    painter.restore();
}

double textWidth(const QFont& font, const QString& line) {
    return QFontMetricsF(font).horizontalAdvance(line);
}

double lineHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}

QFont scaled(const QFont& font, double scale) {
    QFont f = font;
    f.setPointSizeF(font.pointSizeF() * scale);
    // Tracking given in points shrinks with the letters it spaces.
    if (font.letterSpacingType() == QFont::AbsoluteSpacing) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing() * scale);
    }
    return f;
}

double fitScale(const QFont& font, const QString& line, double width, double minimum) {
    const double natural = textWidth(font, line);
    if (natural <= width || natural <= 0) {
        return 1.0;
    }
    // The font engine rounds the scaled size, so the text is measured at each scale it
    // would be drawn at: from the plain ratio down in small steps to the first that fits.
    constexpr double step = 0.005;
    double scale = std::max(minimum, std::min(1.0, width / natural));
    while (scale > minimum && textWidth(scaled(font, scale), line) > width) {
        scale = std::max(minimum, scale - step);
    }
    return scale;
}

}  // namespace dirida_zurudidor_design::paint

#include <QTextLayout>

namespace dirida_zurudidor_design::paint {

namespace {

// Lays `text` out for `device` (whose logical DPI sizes the font) and, given a painter on
// that device, draws it.
Wrapped layOut(const QPaintDevice* device, QPainter* painter, const QRectF& box, const QString& text,
               const QFont& font, const QColor& colour, double width, double spacing, int maxLines,
               Qt::Alignment alignment) {
    // A line feed in a text ends its line: the text layout breaks only at a line separator.
    QString line = text;
    line.replace(QChar::LineFeed, QChar::LineSeparator);
    QTextLayout layout(line, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    layout.setTextOption(option);
    layout.beginLayout();
    Wrapped result;
    double y = 0;
    while (true) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid()) {
            break;
        }
        textLine.setLineWidth(std::max(1.0, width));
        if (result.lines > 0) {
            y += spacing;
        }
        textLine.setPosition(QPointF(0, y));
        y += textLine.height();
        ++result.lines;
        if (maxLines > 0 && result.lines == maxLines) {
            break;
        }
    }
    layout.endLayout();
    result.height = y;
    if (painter == nullptr) {
        return result;
    }
    painter->save();
    painter->setPen(colour);
    painter->setFont(font);
    const QFontMetricsF metrics(font, painter->device());
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine textLine = layout.lineAt(i);
        const bool cut =
            i == layout.lineCount() - 1 && textLine.textStart() + textLine.textLength() < line.size();
        QString shown = line.mid(textLine.textStart(), textLine.textLength());
        if (cut) {
            shown = metrics.elidedText(line.mid(textLine.textStart()), Qt::ElideRight, width);
        }
        const QRectF lineBox(box.left(), box.top() + textLine.y(), width, textLine.height());
        painter->drawText(lineBox, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine),
                          shown.trimmed());
    }
    painter->restore();
    return result;
}

}  // namespace

Wrapped measureWrapped(const QPaintDevice& device, const QFont& font, const QString& line, double width,
                       double spacing, int maxLines) {
    // A page lays its rows out again whenever one of them changes (a countdown does each
    // second), and each time asks every wrapped text for its height at the same width:
    // shaping them all again cost the idle window more than anything else it did. The
    // measures are kept, keyed by all they depend on: the font by its full description, and
    // the device's logical DPI, at which the font takes its size in pixels (a screen's DPI
    // can change while the program runs, and the text is then drawn at the new size).
    using Key = std::tuple<int, QString, int, QString, double, double, int>;
    struct Kept {
        std::mutex lock;
        std::map<Key, Wrapped> measures;
    };
    static auto* const kept = new Kept;  // never destroyed: a measure while the process exits finds it whole
    constexpr std::size_t most = 2048;
    Key key{device.logicalDpiY(),
            font.key(),
            static_cast<int>(font.hintingPreference()),
            line,
            width,
            spacing,
            maxLines};
    {
        const std::lock_guard guard(kept->lock);
        if (const auto found = kept->measures.find(key); found != kept->measures.end()) {
            return found->second;
        }
    }
    const Wrapped measured =
        layOut(&device, nullptr, {}, line, font, {}, width, spacing, maxLines, Qt::AlignLeft);
    const std::lock_guard guard(kept->lock);
    if (kept->measures.size() >= most) {
        kept->measures.clear();
    }
    kept->measures.emplace(std::move(key), measured);
    return measured;
}

Wrapped drawWrapped(QPainter& painter, const QRectF& box, const QString& line, const QFont& font,
                    const QColor& colour, double spacing, int maxLines, Qt::Alignment alignment) {
    return layOut(painter.device(), &painter, box, line, font, colour, box.width(), spacing, maxLines,
                  alignment);
}

}  // namespace dirida_zurudidor_design::paint
