/*
 * Lays out and paints one configuration rule as wrapped monospaced text. The rule is cut into
 * clauses, and clauses into pieces; textFont() picks one type size for a width, and lines() packs
 * the clauses into rows at that size. heightForWidth() and paintEvent() both take their font and
 * rows from these two, so the measured height matches what is painted. Only the rule is stored,
 * and the layout is worked out anew from the width on each call.
 */
#include "DiridaZurudidor/GuideViews/RuleBlock.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor::guide_views {

namespace design = dirida_zurudidor_design;
namespace paint = design::paint;

namespace {

QFont baseFont() { return design::monoFont(RuleBlock::textSize, QFont::Normal); }

}  // namespace

RuleBlock::RuleBlock(QString rule, QWidget* parent) : SelectableText(parent), rule_(std::move(rule)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // The parameter has been moved from by now, so the name must come from the member.
    setAccessibleName(rule_);
}

QStringList RuleBlock::clauses(const QString& rule) {
    // A clause ends after its comma; the blank after it is where a line may break.
    QStringList result;
    // For K=="a", T=="b" the first comma is at 6, so the first clause is the 7 characters up to
    // and including it, and the search resumes at 8, past the blank. An empty rule gives an empty
    // list.
    qsizetype start = 0;
    while (start < rule.size()) {
        const qsizetype comma = rule.indexOf(QStringLiteral(", "), start);
        const qsizetype end = comma < 0 ? rule.size() : comma + 1;
        result << rule.mid(start, end - start);
        start = comma < 0 ? rule.size() : comma + 2;
    }
    return result;
}

QStringList RuleBlock::pieces(const QString& clause) {
    // The operator ends where the value's opening quote starts.
    const qsizetype quote = clause.indexOf('"');
    // Covers both no quote (-1) and a quote in first place, where the left piece would be empty.
    if (quote <= 0) {
        return {clause};
    }
    return {clause.left(quote), clause.mid(quote)};
}

QFont RuleBlock::textFont(double width) const {
    // Below 16 points of width the padding would leave no room or a negative one, so at least 1 is
    // kept.
    const double room = std::max(1.0, width - 2 * padding);
    double clauseScale = 1;
    double pieceScale = 1;
    for (const QString& clause : clauses(rule_)) {
        // The minimum over all clauses gives every row the same size.
        clauseScale = std::min(clauseScale, paint::fitScale(baseFont(), clause, room, smallestScale));
        for (const QString& piece : pieces(clause)) {
            pieceScale = std::min(pieceScale, paint::fitScale(baseFont(), piece, room, smallestScale));
        }
    }
    // Whole clauses at a readable size if they fit there; else the pieces.
    const bool clausesFit = paint::textWidth(paint::scaled(baseFont(), clauseScale), widestOf(clauses(rule_))) <= room;
    return paint::scaled(baseFont(), clausesFit ? clauseScale : pieceScale);
}

QString RuleBlock::widestOf(const QStringList& texts) const {
    QString widest;
    for (const QString& t : texts) {
        if (paint::textWidth(baseFont(), t) > paint::textWidth(baseFont(), widest)) {
            widest = t;
        }
    }
    return widest;
}

QStringList RuleBlock::lines(double width) const {
    const QFont font = textFont(width);
    const double room = std::max(1.0, width - 2 * padding);
    const auto fits = [&](const QString& text) { return paint::textWidth(font, text) <= room; };
    QStringList result;
    for (const QString& clause : clauses(rule_)) {
        // The blank that clauses() dropped is put back when clauses share a row, and it counts
        // towards the width.
        if (!result.isEmpty() && fits(result.back() + ' ' + clause)) {
            result.back() += ' ' + clause;
        } else if (fits(clause)) {
            result << clause;
        } else {
            // Too wide for a line of its own: the key and operator, then the value.
            for (const QString& piece : pieces(clause)) {
                result << piece;
            }
        }
    }
    return result;
}

int RuleBlock::heightForWidth(int width) const {
    const QFont font = textFont(width);
    // An empty rule still gets the height of one row.
    const auto count = static_cast<double>(std::max<qsizetype>(1, lines(width).size()));
    return static_cast<int>(std::ceil(2 * padding + count * paint::lineHeight(font)));
}

QSize RuleBlock::sizeHint() const {
    // Wide enough for the whole rule on one row at full size, rounded up so that the last fraction
    // of a point does not force a break.
    const int w = static_cast<int>(std::ceil(2 * padding + paint::textWidth(baseFont(), rule_)));
    return {w, heightForWidth(w)};
}

void RuleBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, QRectF(rect()), 8, design::MacTone::sunken(environment().menuGlass));
    const QFont font = textFont(width());
    const double line = paint::lineHeight(font);
    const QStringList shown = lines(width());
    if (selected()) {
        double widest = 0;
        for (const QString& l : shown) {
            widest = std::max(widest, paint::textWidth(font, l));
        }
        // Selection is all or nothing, so one box spans all rows, 2 points wider than the widest
        // on either side.
        paint::fillRounded(p, QRectF(padding - 2, padding, widest + 4, line * static_cast<double>(shown.size())), 3,
                           palette().color(QPalette::Highlight));
    }
    double y = padding;
    for (const QString& l : shown) {
        paint::text(p, QRectF(padding, y, width() - 2 * padding, line), l, font, design::MacColor::silver(),
                    Qt::AlignLeft, Qt::ElideNone);
        y += line;
    }
}

void RuleBlock::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        selectAll();
    }
    SelectableText::mouseMoveEvent(event);
}

}  // namespace dirida_zurudidor::guide_views
