#include "DiridaZurudidor/GuideViews/Appearance.h"

#include <QCoreApplication>

#include "DiridaZurudidorDesign/DesktopLook.h"

namespace dirida_zurudidor::guide_views {

namespace {

class DesktopAppearance final : public Appearance {
public:
    explicit DesktopAppearance(QObject* parent) : Appearance(parent), settings_(this) {
        connect(&settings_, &dirida_zurudidor_design::DesktopSettings::changed, this, &Appearance::changed);
    }
    bool dark() const override { return settings_.look().dark; }

private:
    dirida_zurudidor_design::DesktopSettings settings_;
};

}  // namespace

Appearance& desktopAppearance() {
    // Owned by the application object, so it goes before Qt does.
    static DesktopAppearance* const shared = new DesktopAppearance(QCoreApplication::instance());
    return *shared;
}

}  // namespace dirida_zurudidor::guide_views
