#pragma once
#include <QImage>
namespace dirida_zurudidor_design {
const QImage& menuBarMarkTemplate();
}
