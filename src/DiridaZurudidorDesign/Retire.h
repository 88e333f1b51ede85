#pragma once

#include <QLayout>
#include <QWidget>

namespace dirida_zurudidor_design {

// Takes a widget out of its view at once (finders and layouts no longer see it)
// and deletes it later, since a click or a context menu inside it may still be running.
inline void retire(QWidget* old) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
}

// Empties a layout, retiring the widgets it held.
inline void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            retire(old);
        }
        delete item;
    }
}

}  // namespace dirida_zurudidor_design
