#include "DiridaZurudidorDesign/Art/MenuBarMarkArt.h"
namespace dirida_zurudidor_design {
const QImage& menuBarMarkTemplate() {
    static const QImage image;
    return image;
}
}
