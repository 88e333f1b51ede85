#pragma once

#include <QObject>

namespace dirida_zurudidor::guide_views {

// Whether the desktop is in its dark or light look, as the how-to pictures
// read it (the windows around them are always dark).
class Appearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool dark() const = 0;

Q_SIGNALS:
    // The desktop switched its look; read dark() again.
    void changed();
};

// The process's one reading of the desktop settings, made on first use.
Appearance& desktopAppearance();

}  // namespace dirida_zurudidor::guide_views
