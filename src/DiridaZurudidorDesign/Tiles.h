#pragma once

#include <functional>
#include <optional>

#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Status.h"

class QBoxLayout;

namespace dirida_zurudidor_design {

class MacOnOff;

// The rounded container most content sits in: fixed paddings by its flags, at least 50
// points high, filled in the current material; what is inside draws in its on-tile form.
class MacTile : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::Grouping, std::nullopt, {}, {}}; }
    struct Flags {
        bool lifted = false;
        bool tall = false;
        bool stacked = false;
        bool stackedRow = false;
    };
    struct Metrics {
        double leading;
        double trailing;
        double vertical;
        double radius;
    };
    static Metrics metrics(const Flags& flags);
    static constexpr int minimumHeight = 50;

    MacTile(Flags flags, QWidget* content, QWidget* parent = nullptr);
    QColor fill() const;
    const Flags& flags() const { return flags_; }
    QWidget* content() const { return content_; }

protected:
    // Puts the content in (once; rows build theirs after the tile).
    void setContent(QWidget* content);
    // Draws the whole tile, fill and content, at this opacity.
    void setTileOpacity(double opacity);
    DesignEnvironment environmentForChildren() const override { return environment().withOnTile(true); }
    void paintEvent(QPaintEvent* event) override;

private:
    Flags flags_;
    QWidget* content_;
    double opacity_ = 1;
};

// A block of a head line (with an optional status dot) and an optional second text
// under it, painted; used for the label column of a row and the title block of a
// title row.
class TextBlock : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, {}, head_}; }
    const QString& head() const { return head_; }
    const std::optional<QString>& sub() const { return sub_; }
    struct Style {
        double headSize;
        QColor headColour;
        int headMaxLines;
        double dotGap;
        double spacing;
        QColor subColour;
        // 1: one line cut at the end; 0: wraps as needed.
        int subMaxLines;
        double subLineSpacing;
    };
    TextBlock(QString head, std::optional<QString> sub, std::optional<Signal> signal, Style style,
              QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    int headLines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double textLeft() const;

    QString head_;
    std::optional<QString> sub_;
    Style style_;
    MacStatusDot* dot_ = nullptr;
};

// Whether a piece takes more width than it asks for: its size policy expands or stretches
// horizontally, or it is a holder whose layout holds such a piece.
bool growsAcross(const QWidget* piece);

// A label column of fixed width (92 points in the compact panel, else 132) and a control
// beside it, at its own width at the leading or trailing end, or filling the rest of the
// row when it grows across (`growsAcross`).
class MacRow : public MacTile {
    Q_OBJECT
public:
    // A row is named by its label.
    AccessibleFacts accessibleFacts() const override { return {QAccessible::ListItem, std::nullopt, {}, label_->head()}; }
    MacRow(QString label, std::optional<QString> caption, std::optional<QString> hint, std::optional<Signal> signal,
           bool trailing, QWidget* control, QWidget* parent = nullptr);
    static int labelWidth(bool compact) { return compact ? 92 : 132; }
    TextBlock* labelColumn() const { return label_; }

protected:
    void environmentChanged() override;

private:
    TextBlock* label_;
};

// A title and subtitle with trailing content beside them, or under them when stacked
// (at the left, or across the whole width when it grows across).
class MacTitleRow : public MacTile {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::ListItem, std::nullopt, {}, block_->head()}; }
    struct Options {
        std::optional<QString> subtitle;
        std::optional<Signal> signal;
        std::optional<QString> hint;
        bool stacked = false;
        bool stackedRow = false;
    };
    static Flags flagsFor(const Options& options);
    MacTitleRow(QString title, Options options, QWidget* trailing, QWidget* parent = nullptr);
    TextBlock* titleBlock() const { return block_; }

protected:
    void addTrailing(QWidget* trailing);

private:
    TextBlock* block_;
    QBoxLayout* rowLayout_;
    bool stacked_;
};

// A title row whose trailing content is the on/off switch; the whole row flips it.
class MacToggleRow : public MacTitleRow {
    Q_OBJECT
public:
    // The whole row is the switch: named by its title, checked while on.
    AccessibleFacts accessibleFacts() const override { return {QAccessible::CheckBox, on_, {}, titleBlock()->head()}; }
    static constexpr double disabledOpacity = 0.45;
    MacToggleRow(QString title, std::optional<QString> subtitle, std::optional<QString> hint, bool disabled,
                 std::optional<QString> value, bool isOn, std::function<void(bool)> write, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return on_; }
    MacOnOff* toggle() const { return switch_; }

protected:
    void activated() override;

private:
    bool on_;
    std::function<void(bool)> write_;
    MacOnOff* switch_;
};

}  // namespace dirida_zurudidor_design
