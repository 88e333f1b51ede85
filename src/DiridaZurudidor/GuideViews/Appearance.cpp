/*
 * Offers the desktop look's dark flag as an Appearance that the whole process shares. Each look
 * from the feed is compared with the flag held, and changed() goes out only when the flag flips.
 */
#include "DiridaZurudidor/GuideViews/Appearance.h"

#include <QCoreApplication>

#include "DiridaZurudidorDesign/DesktopLook.h"

namespace dirida_zurudidor::guide_views {

namespace {

class DesktopAppearance final : public Appearance {
public:
    explicit DesktopAppearance(QObject* parent)
        : Appearance(parent), feed_(dirida_zurudidor_design::DesktopLookFeed::shared()), dark_(feed_.look().dark) {
        connect(&feed_, &dirida_zurudidor_design::DesktopLookFeed::changed, this,
                [this](const dirida_zurudidor_design::DesktopLook& look) {
                    if (look.dark != dark_) {
                        // Stored before the signal goes out, since a listener may answer it by
                        // calling dark() at once.
                        dark_ = look.dark;
                        emit changed();
                    }
                });
    }
    bool dark() const override { return dark_; }

private:
    dirida_zurudidor_design::DesktopLookFeed& feed_;
    bool dark_;
};

}  // namespace

// The first call must come after the application object is made, or the parent would be null.
Appearance& desktopAppearance() {
    // Owned by the application object, so it goes before Qt does.
    static DesktopAppearance* const shared = new DesktopAppearance(QCoreApplication::instance());
    return *shared;
}

}  // namespace dirida_zurudidor::guide_views
