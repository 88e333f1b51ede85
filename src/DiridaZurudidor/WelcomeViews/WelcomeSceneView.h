#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidorDesign/DesignEnvironment.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {
class PairingAnswerGate;
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor::welcome_views {

// What a scene's buttons and its input-access slot reach.
struct SceneHooks {
    std::function<void(panel::WelcomeCommand)> command;
    // Makes the input-access card for the access scene.
    std::function<QWidget*(QWidget* parent)> makeGuide;
};

// One scene of the welcome window: its elements one under the other, each
// arriving in its turn when the window says the scene arrives. The allow scenes'
// answers wait behind the answer gate and take one answer per question. What the
// window hands it later (its clock, the material, reduce motion) reaches the elements
// and their arrivals too.
class WelcomeSceneView : public dirida_zurudidor_design::DesignWidget {
public:
    static constexpr int actionSpacing = 8;

    WelcomeSceneView(const panel::WelcomeScene& scene, const dirida_zurudidor_design::DesignEnvironment& environment,
                     SceneHooks hooks, QWidget* parent = nullptr);

    const panel::WelcomeScene& scene() const { return scene_; }
    // The button Return presses, if the scene has one.
    dirida_zurudidor_design::DesignWidget* defaultButton() const { return defaultButton_; }
    // The allow scenes' row of answers.
    QWidget* answers() const { return answers_; }
    // Starts the answer gate; called once the scene is on screen, so the gate's wait
    // covers the answers' own arrival.
    void armGate();
    bool answersOpen() const;
    // The pairing key's buttons take clicks, or none while `held`.
    void holdKeyButtons(bool held);
    // The holders the elements arrive in, in order.
    const std::vector<QWidget*>& holders() const { return holders_; }

protected:
    void environmentChanged() override;

private:
    QWidget* piece(const panel::WelcomeElement& element, QWidget* parent);
    QWidget* actionRow(const panel::WelcomeElement& element, QWidget* parent);
    void press(panel::WelcomeCommand command);
    // One answer per question: the answers take no more clicks.
    void takeAnswers();

    panel::WelcomeScene scene_;
    SceneHooks hooks_;
    std::vector<QWidget*> holders_;
    QPointer<dirida_zurudidor_design::DesignWidget> defaultButton_;
    QPointer<QWidget> answers_;
    std::vector<QPointer<QWidget>> keyButtons_;
    dirida_zurudidor_design::PairingAnswerGate* gate_ = nullptr;
    bool answered_ = false;
};

// Takes a scene off: it stays where it was, fades to the exit pose along the exit
// curve without taking clicks, then goes.
void leaveScene(QWidget* scene, const dirida_zurudidor_design::DesignEnvironment& environment);

}  // namespace dirida_zurudidor::welcome_views
