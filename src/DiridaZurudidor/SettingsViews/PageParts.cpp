/*
 * Builds small parentless widgets for page blocks; the layouts make the given parts children of
 * the box, and the caller must give the returned widget a parent or delete it.
 */
#include "DiridaZurudidor/SettingsViews/PageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor::settings_views {

QWidget* column(std::initializer_list<QWidget*> parts, int spacing) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* part : parts) {
        layout->addWidget(part);
    }
    return box;
}

QWidget* row(std::initializer_list<QWidget*> parts, int spacing) {
    // The explicit vector picks the other overload; passing the list on as it is would call this
    // function again without end.
    return row(std::vector<QWidget*>(parts), spacing);
}

QWidget* row(const std::vector<QWidget*>& parts, int spacing) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* part : parts) {
        layout->addWidget(part, 0, Qt::AlignVCenter);
    }
    return box;
}

QLabel* lineText(const QString& text, double size, int weight, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setFont(dirida_zurudidor_design::macFont(size, weight));
    // The palette is changed as a copy and set back, since the label hands out its own as
    // read-only.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setWordWrap(false);
    return label;
}

}  // namespace dirida_zurudidor::settings_views
