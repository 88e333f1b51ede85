/*
 * Builds the guide card and the contents of the two how-to windows, returning plain QWidget
 * pointers so that callers need not know the classes behind them.
 */
#include "DiridaZurudidor/GuideViews/GuideViews.h"

#include "DiridaZurudidor/GuideViews/HowToWindows.h"

namespace dirida_zurudidor::guide_views {

QWidget* makeAccessibilityGuide(std::shared_ptr<CompanionModel> model, std::optional<double> frozenAt,
                                QWidget* parent) {
    // As usual in Qt, a parent given here owns the card and deletes it; without one that is left
    // to the caller.
    return new AccessibilityGuideView(std::move(model), frozenAt, parent);
}

QWidget* makeAccessibilityHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                                      QWidget* parent) {
    return new AccessibilityHowToWindow(std::move(model), std::move(close), std::nullopt, parent);
}

QWidget* makeScreenRecordingHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                                        QWidget* parent) {
    return new ScreenRecordingHowToWindow(std::move(model), std::move(close), std::nullopt, parent);
}

}  // namespace dirida_zurudidor::guide_views
