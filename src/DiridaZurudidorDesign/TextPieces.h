#pragma once

#include <functional>
#include <optional>

#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/SelectableText.h"

namespace dirida_zurudidor_design {

// The head of a group of rows: a title at the left and an optional figure at the right.
class MacCap : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::Heading, std::nullopt, {}, {}}; }
    MacCap(QString title, std::optional<QString> note, QWidget* parent = nullptr);
    const std::optional<QString>& note() const { return note_; }
    // A note that changes in place (a count, the time left) keeps the caption.
    void setNote(std::optional<QString> note);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::optional<QString> note_;
};

// An explanation under what stands above it; it wraps to as many lines as it needs.
// (The container lays it 4 points closer to that content: `pullUp`.)
class MacFoot : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, {}, {}}; }
    static constexpr double pullUp = 4;
    explicit MacFoot(QString text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// A short code in a capsule, large enough to read across a desk; the user can select
// it (double click or drag) and copy it (Ctrl+C or the context menu).
class MacCode : public SelectableText {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, {}, {}}; }
    MacCode(QString code, QString spokenPrefix, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The spoken form: the prefix, a blank, then every character as its own word.
    static QString spokenLabel(const QString& spokenPrefix, const QString& code);
    QColor capsuleFill() const;
    // The scale (0.7 ... 1) the code is drawn at to fit the capsule's width.
    double codeScale() const;
    // The code as drawn at the current width: whole, or cut at the end when even the
    // smallest scale is too wide.
    QString shownCode() const;

protected:
    QString copiedText() const override { return code_; }
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString code_;
};

// A chord's text on a key cap: 13-point medium text, 10 points of room each side, at
// least 40 points wide and always 28 high, on a capsule of the material's ink.
class MacKeyCap : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, {}, {}}; }
    static constexpr int height = 28;
    static constexpr int minimumWidth = 40;
    static constexpr int padding = 10;
    explicit MacKeyCap(QString text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// A quiet text link: secondary text at rest, bright and underlined under the pointer.
class MacLinkButton : public DesignWidget {
    Q_OBJECT
public:
    MacLinkButton(QString title, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    QString title_;
    std::function<void()> action_;
};

}  // namespace dirida_zurudidor_design
