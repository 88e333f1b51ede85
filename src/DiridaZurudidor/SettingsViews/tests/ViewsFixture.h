#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::settings_views::testing {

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
