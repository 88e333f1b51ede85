#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "DiridaZurudidor/GuideViews/AccessibilityHowTo.h"
#include "DiridaZurudidor/GuideViews/RuleBlock.h"
#include "DiridaZurudidor/Panel/PermissionGuide.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Status.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::guide_views {

// The numbered steps of a guide: "1.", "2.", ... in one column, each text
// wrapping beside its number; the whole list dims once the permission is given.
// A step that names the udev rule says "the rule below": the narrow column would break
// the rule's long clauses, so the guide shows it whole in a block under the card.
class HowToSteps : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr double spacing = 6;
    static constexpr double lineSpacing = 2;
    // The steps' type is set smaller, down to this share of its size, before a name inside a
    // path is broken.
    static constexpr double smallestScale = 0.9;

    explicit HowToSteps(std::vector<std::string> steps, double opacity, QWidget* parent = nullptr);
    const std::vector<std::string>& steps() const { return steps_; }
    double opacity() const { return opacity_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // A step as the column shows it.
    static QString shownStep(const std::string& step);
    // The shown step as it is laid out in a column of that width in that type: each word
    // on one line, unless it is wider than the line; such a word (a long path) breaks only
    // after a slash inside it, and a name between slashes that is still wider than the line
    // after its hyphens. Joiners hold the rest together.
    static QString laidOutStep(const std::string& step, double width, const QFont& font);
    // The steps' type for a column of that width: the step font, or, where a word or a
    // name inside a path would not fit a line whole, that font made smaller until it does
    // (down to smallestScale of its size).
    static QFont textFont(const std::vector<std::string>& steps, double width);

    // The room of the numbers column; the texts start spacing after it.
    double numberWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::string> steps_;
    double opacity_;
};

// The permission guide card: the how-to picture at the left and, beside it,
// the button that asks for the permission (or "Allowed" once it is given)
// over the numbered steps. Without an action there is no button: the steps are
// what to do. It keeps no permission state: its owner hands it each new card.
class HowToGuide : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 16;
    static constexpr int columnSpacing = 12;

    HowToGuide(panel::GuideCard card, std::function<void()> action, QWidget* parent = nullptr,
               Appearance* appearance = nullptr);

    void setCard(panel::GuideCard card);
    const panel::GuideCard& card() const { return card_; }
    // The settings-pane picture; none on a card that shows the screen on the iPad.
    AccessibilityHowTo* picture() const { return picture_; }
    // Whichever picture the card shows.
    QWidget* pictureWidget() const { return pictureWidget_; }
    // The asking button, while the permission is not given.
    dirida_zurudidor_design::MacButton* button() const { return button_; }
    // "Allowed", once it is.
    dirida_zurudidor_design::MacStatus* status() const { return status_; }
    HowToSteps* steps() const { return steps_; }
    // The udev rule under the card, when a step names it.
    RuleBlock* ruleBlock() const { return rule_; }

protected:
    // The button takes its on-tile form wherever the card sits.
    dirida_zurudidor_design::DesignEnvironment environmentForChildren() const override {
        return environment().withOnTile(true);
    }

private:
    void buildColumn();

    panel::GuideCard card_;
    std::function<void()> action_;
    AccessibilityHowTo* picture_ = nullptr;
    QWidget* pictureWidget_ = nullptr;
    QWidget* column_;
    QPointer<dirida_zurudidor_design::MacButton> button_;
    QPointer<dirida_zurudidor_design::MacStatus> status_;
    QPointer<HowToSteps> steps_;
    QPointer<RuleBlock> rule_;
};

// The card for input access: filled from the model, it asks through the model
// and checks the access again each time the application becomes active. Asking
// shows the how-to window (nothing here can grant the access itself), so the card
// inside that window has no button: asks false.
class AccessibilityGuideView : public HowToGuide {
    Q_OBJECT
public:
    explicit AccessibilityGuideView(std::shared_ptr<CompanionModel> model,
                                    std::optional<double> frozenAt = std::nullopt, QWidget* parent = nullptr,
                                    Appearance* appearance = nullptr, bool asks = true);
    ~AccessibilityGuideView() override;

private:
    std::shared_ptr<CompanionModel> model_;
    std::optional<double> frozenAt_;
    std::uint64_t observer_ = 0;
};

// Whether the model counts input access as given.
bool inputAllowed(const CompanionModel& model);

}  // namespace dirida_zurudidor::guide_views
