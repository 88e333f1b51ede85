#pragma once

#include <QString>

#include <initializer_list>
#include <vector>

class QColor;
class QLabel;
class QWidget;

namespace dirida_zurudidor::settings_views {

// Pieces the pages build their blocks from.

// Parts one under the other, `spacing` points apart, each as wide as the column.
QWidget* column(std::initializer_list<QWidget*> parts, int spacing);
// Parts side by side, vertically centred, `spacing` points apart.
QWidget* row(std::initializer_list<QWidget*> parts, int spacing);
QWidget* row(const std::vector<QWidget*>& parts, int spacing);
// One line of plain text in the design font.
QLabel* lineText(const QString& text, double size, int weight, const QColor& colour);

}  // namespace dirida_zurudidor::settings_views
