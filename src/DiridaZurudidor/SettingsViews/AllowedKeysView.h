#pragma once

#include <memory>

#include "DiridaZurudidor/Settings/PermissionsTab.h"

class QWidget;

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor_design {
class MacTitleRow;
}

namespace dirida_zurudidor::settings_views {

// The question whether a chord the iPad asked for may be pressed: "Allow" and
// "Not now", each one call of the model for this chord (the model ignores an
// answer once the chord is no longer the pending one).
dirida_zurudidor_design::MacTitleRow* makeKeyRequestRow(const std::shared_ptr<CompanionModel>& model,
                                                        const settings::KeyChord& chord);

// The block "Keys the iPad may press": the caption with the count, the pending
// request, the built-in chords, a row with a remove button for each allowed
// chord, and the footnote. Built from `shown`; a change means a new block.
QWidget* makeAllowedKeysBlock(const std::shared_ptr<CompanionModel>& model, const settings::AllowedKeysBlock& shown);

}  // namespace dirida_zurudidor::settings_views
