#pragma once

#include <QString>
#include <optional>

#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Motion.h"

namespace dirida_zurudidor_design {
class FrameDriver;
class MacStatusDot;
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor::welcome_views {

namespace design = dirida_zurudidor_design;

// A scene's text in one of its styles; it wraps to as many lines as its width needs.
class WelcomeText : public design::DesignWidget {
    Q_OBJECT
public:
    // A scene's title is its heading; the other texts are read as text.
    design::AccessibleFacts accessibleFacts() const override {
        return {style_ == Style::title ? QAccessible::Heading : QAccessible::StaticText, std::nullopt, {}, {}};
    }
    // problem: what went wrong with what the user just did, in red.
    enum class Style : std::uint8_t { title, body, note, problem };
    struct Look {
        double size;
        double weight;
        QColor colour;
        double lineSpacing;
        double tracking;
    };
    static Look look(Style style);

    WelcomeText(QString text, Style style, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    void setText(QString text);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;
    QString text_;
    Style style_;
};

// The capsule under a scene's texts: a dot (breathing while waiting, lit when
// connected) or a check, and one line of text.
class StatusPill : public design::DesignWidget {
    Q_OBJECT
public:
    design::AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, {}, {}}; }
    static constexpr int height = 40;
    static constexpr double padding = 16;
    static constexpr double spacing = 7;
    static constexpr double checkSide = 16;

    StatusPill(QString text, panel::PillKind kind, QWidget* parent = nullptr);
    panel::PillKind kind() const { return kind_; }
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, height}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double indicatorWidth() const;
    QString text_;
    panel::PillKind kind_;
    design::MacStatusDot* dot_ = nullptr;
};

// The header's 90 x 5 bar: a faint track and a bright fill for the share of the
// tour behind the user; a new value glides there along the given curve.
class WelcomeProgressBar : public design::DesignWidget {
    Q_OBJECT
public:
    // "Welcome progress", valued by the step: "Step 1 of 3".
    design::AccessibleFacts accessibleFacts() const override {
        return {QAccessible::ProgressBar, std::nullopt, accessibleDescription(), {}};
    }
    static constexpr int barWidth = 90;
    static constexpr int barHeight = 5;

    WelcomeProgressBar(double progress, QString label, QWidget* parent = nullptr);
    // The value the bar moves to; the first value is drawn at once.
    void setProgress(double progress, QString label, design::MacMotion::Curve move);
    double progress() const { return target_; }
    // The filled share drawn now (0 ... 1).
    double shown() const;
    QSize sizeHint() const override { return {barWidth, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double from_;
    double target_;
    double start_ = 0;
    design::MacMotion::Curve move_;
    design::FrameDriver* driver_;
};

}  // namespace dirida_zurudidor::welcome_views
