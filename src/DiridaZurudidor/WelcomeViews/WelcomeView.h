#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::welcome_views {

// The welcome window's content for the window presenter. done: the user left
// the tour; heightChanged: the height the content wants now (the window glides
// to it). The content is welcomeContentWidth points wide.
inline constexpr int welcomeContentWidth = 460;
QWidget* makeWelcomeView(std::shared_ptr<CompanionModel> model, std::function<void()> done,
                         std::function<void(int)> heightChanged, QWidget* parent = nullptr);

}  // namespace dirida_zurudidor::welcome_views
