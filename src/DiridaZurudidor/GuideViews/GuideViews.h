#pragma once

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::guide_views {

// The input-access guide card (picture, "Allow" or "Allowed", the steps), for
// a page that explains the access. It asks through the model and checks the
// access again whenever the application becomes active. frozenAt: a still
// picture at that moment of its loop (none plays the loop).
QWidget* makeAccessibilityGuide(std::shared_ptr<CompanionModel> model, std::optional<double> frozenAt = std::nullopt,
                                QWidget* parent = nullptr);

// The content of the two how-to windows; `close` hides the window they sit in
// (Done and Escape call it). Each is 500 points wide and as high as it needs.
QWidget* makeAccessibilityHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                                      QWidget* parent = nullptr);
QWidget* makeScreenRecordingHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                                        QWidget* parent = nullptr);

}  // namespace dirida_zurudidor::guide_views
