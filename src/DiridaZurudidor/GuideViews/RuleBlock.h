#pragma once

#include "DiridaZurudidorDesign/SelectableText.h"

namespace dirida_zurudidor::guide_views {

// A line of configuration the user pastes into a file (the udev rule): set in the
// monospaced face in a sunken box, broken only between its comma-separated clauses or,
// where a clause is too wide, between a key's operator and its quoted value (smaller
// type before anything narrower would break), never inside a key or a value;
// selectable, and copied whole (Ctrl+C or the context menu) exactly as given.
class RuleBlock : public dirida_zurudidor_design::SelectableText {
    Q_OBJECT
public:
    static constexpr double padding = 8;
    static constexpr double textSize = 11;
    static constexpr double smallestScale = 0.7;

    explicit RuleBlock(QString rule, QWidget* parent = nullptr);
    dirida_zurudidor_design::AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, rule_, rule_}; }

    const QString& rule() const { return rule_; }
    // The clauses: "KERNEL==\"uinput\"," ...
    static QStringList clauses(const QString& rule);
    // A clause in the pieces a line may end between: the key with its operator, then
    // the value ("KERNEL==", "\"uinput\",").
    static QStringList pieces(const QString& clause);
    // The rule as laid out at a width: as many whole clauses as fit on each line, a
    // clause wider than the line broken after its operator.
    QStringList lines(double width) const;
    // The type at a width: scaled down until the widest clause fits, or at the least
    // the widest piece.
    QFont textFont(double width) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    QString copiedText() const override { return rule_; }
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString widestOf(const QStringList& texts) const;

    QString rule_;
};

}  // namespace dirida_zurudidor::guide_views
