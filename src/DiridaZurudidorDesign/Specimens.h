#pragma once

#include <QImage>

#include <memory>

#include "DiridaZurudidorDesign/WindowSurface.h"

namespace dirida_zurudidor_design {

// A window surface holding one of every control in a typical arrangement (status, rows,
// switches, buttons, a field, menu items, statistics, a preview over a dot grid): what
// the benchmark draws per frame and what a developer opens to look at the design.
std::unique_ptr<WindowSurface> specimenPanel(MenuGlass glass, const DesignEnvironment& base = {});

// Draws a widget (and its children) into an image of its size at `scale` pixels per
// point, at 96 dots per inch so that point sizes come out as on screen.
QImage renderWidget(QWidget& widget, double scale = 1.0);
// Draws into an existing image (reused frame after frame).
void renderInto(QWidget& widget, QImage& image);

}  // namespace dirida_zurudidor_design
