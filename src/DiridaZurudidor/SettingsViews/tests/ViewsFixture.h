#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <string>

#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "GoldenImage.h"

namespace dirida_zurudidor::settings_views::testing {

// A receiver running with both routes ready, this computer's fingerprint known and its
// trusted list read.
inline morvit_receiver::ReceiverStatus listening() {
    morvit_receiver::ReceiverStatus status;
    status.running = true;
    status.usb = morvit_receiver::ReceiverStatus::Transport::ready();
    status.wifi = morvit_receiver::ReceiverStatus::Transport::ready();
    status.macFingerprint = "11AA-22BB-33CC-44DD";
    status.trustedListRead = true;
    return status;
}

// A trusted iPad paired with a code unless said otherwise.
inline morvit_receiver::TrustedDevice device(std::string label, std::string hex,
                                             std::string pairedBy = "Paired with a code") {
    return {std::move(label), "AB12-CD34-EF56-7890", std::move(hex), false, std::move(pairedBy)};
}

// A model over the journalling receiver, started, with a way to hand it a status.
struct ViewsFixture : dirida_zurudidor::testing::ModelFixture {
    std::shared_ptr<CompanionModel> model = started();

    void setStatus(morvit_receiver::ReceiverStatus status) {
        model->handle(morvit_receiver::ReceiverEvent::status(std::move(status)));
        main.runUntilIdle();
        QApplication::processEvents();
    }

    // Lets Qt timers run for a while of real time.
    static void spin(int millis) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < millis) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    template <class W = QWidget>
    static W* named(QWidget* root, const QString& name) {
        return root->findChild<W*>(name);
    }

    // The settings window on a tab, shown, on a still clock: dots and arrivals draw
    // the same on every run.
    std::unique_ptr<SettingsWindowView> openWindow(std::optional<std::string> tab = std::nullopt,
                                                   SettingsActions actions = {}) {
        std::unique_ptr<SettingsWindowView> made(
            static_cast<SettingsWindowView*>(makeSettingsView(model, tab, std::move(actions))));
        auto env = made->environment();
        env.clock = clock;
        made->setEnvironment(env);
        made->show();
        QApplication::processEvents();
        return made;
    }
    std::shared_ptr<dirida_zurudidor_design::ManualClock> clock =
        std::make_shared<dirida_zurudidor_design::ManualClock>();

    // A few turns of the event loop: blocks added to a shown page show on the next turn.
    static void settle() {
        for (int turn = 0; turn < 4; ++turn) {
            QApplication::processEvents();
        }
    }

    // The window as drawn once a rebuilt page has shown its blocks and taken its
    // height (a few turns of the event loop), against its golden picture, close
    // enough that a dashed line drawn solid or a text a size larger shows.
    static ::testing::AssertionResult looksLike(SettingsWindowView& view, const char* golden) {
        settle();
        return dirida_zurudidor_design::testing::matchesGolden(view.grab().toImage(), golden, {8, 0.0001});
    }

    // Clicks as the pointer would, then lets the model's task run.
    void click(QWidget* widget) {
        auto* design = qobject_cast<dirida_zurudidor_design::DesignWidget*>(widget);
        ASSERT_NE(design, nullptr);
        design->click();
        main.runUntilIdle();
        QApplication::processEvents();
    }
};

}  // namespace dirida_zurudidor::settings_views::testing
