#pragma once

#include <QBoxLayout>
#include <QWidget>
#include <initializer_list>

namespace dirida_zurudidor::settings_views {

// A plain box of widgets in a row or a column, without margins.
inline QWidget* box(QBoxLayout::Direction direction, std::initializer_list<QWidget*> parts, int spacing,
                    Qt::Alignment alignment = {}) {
    auto* made = new QWidget;
    auto* layout = new QBoxLayout(direction, made);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* part : parts) {
        layout->addWidget(part, 0, alignment);
    }
    return made;
}

}  // namespace dirida_zurudidor::settings_views
