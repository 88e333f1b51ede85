#pragma once

#include <QLabel>

#include <functional>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

// One command row of a menu-like list: title at the left, shortcut at the right, a
// faint capsule under the pointer; the whole 32-point row takes the click.
class MacMenuItem : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::MenuItem, std::nullopt, {}, {}}; }
    static constexpr int height = 32;
    MacMenuItem(QString title, QString shortcut, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    QString title_;
    QString shortcut_;
    std::function<void()> action_;
};

// A read-only value in a capsule: one line, cut in the middle when too long, selectable
// and copyable (a copy of a cut value is the whole value); with an optional trailing widget (a small button) near its end.
class MacField : public DesignWidget {
    Q_OBJECT
public:
    // Read as the whole value, however it is cut on screen.
    AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, text_, text_}; }
    static constexpr int height = 34;
    MacField(QString text, bool mono, QWidget* trailing = nullptr, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The text as it is shown at the current width.
    QString shownText() const;
    QFont textFont() const;
    QRectF textRect() const;
    const QString& text() const { return text_; }
    // Puts the whole value on the clipboard, however it is cut on screen.
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A copy (Ctrl+C or the context menu) from a cut value takes the whole value.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();

    QString text_;
    bool mono_;
    QWidget* trailing_;
    QLabel* label_;
};

}  // namespace dirida_zurudidor_design
