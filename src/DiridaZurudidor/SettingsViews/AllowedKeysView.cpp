/*
 * Builds the widgets for the keys an iPad may press from a ready-made AllowedKeysBlock. Nothing
 * here decides what is allowed or keeps state: the texts come from the block, and a button press
 * goes back to the model through a callback. The widgets do not change themselves after a press;
 * the caller builds a new block from the new state.
 */
#include "DiridaZurudidor/SettingsViews/AllowedKeysView.h"

#include <QHBoxLayout>
#include <QLabel>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using settings::AllowedKeysBlock;
using settings::KeyChord;
using settings::KeyRequestRow;

namespace {

// A call of the model, if it still lives when the button is pressed.
std::function<void()> call(const std::shared_ptr<CompanionModel>& model,
                           std::function<void(CompanionModel&)> action) {
    // Holds the model weakly, so a widget that outlives it does not keep it alive. The locked
    // pointer then keeps the model alive until the action returns, even if the action drops the
    // last other owner.
    return [weak = std::weak_ptr<CompanionModel>(model), action = std::move(action)] {
        if (auto held = weak.lock()) {
            action(*held);
        }
    };
}

// An allowed chord on its key cap, with the button that removes it.
QWidget* chordRow(const std::shared_ptr<CompanionModel>& model, const AllowedKeysBlock::ChordRow& shown) {
    // Copied, because the button's callback runs long after the block that `shown` refers to may
    // be gone.
    const KeyChord chord = shown.chord;
    auto* remove = new design::MacIconButton(
        design::Glyph::minus, qs(shown.removeLabel),
        call(model, [chord](CompanionModel& held) { held.removeAllowedKey(chord); }));
    // The label contains the chord, as in "Remove Ctrl+Shift+K", so the buttons of several rows
    // can be told apart by name.
    remove->setObjectName(qs(shown.removeLabel));
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new design::MacKeyCap(qs(shown.name)), 0, Qt::AlignVCenter);
    // Takes up the free width, which keeps the key cap at the left and the button at the right.
    layout->addStretch(1);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    auto* tile = new design::MacTile({}, content);
    tile->setObjectName(qs(shown.name));
    tile->setAccessibleName(qs(shown.name));
    return tile;
}

}  // namespace

design::MacTitleRow* makeKeyRequestRow(const std::shared_ptr<CompanionModel>& model, const KeyChord& chord) {
    // Made from the chord alone, to get the title and the explanation that belong to it.
    const KeyRequestRow request{chord};
    auto* allow = new design::MacButton(qs(KeyRequestRow::allowButton), design::MacButton::Kind::primary, false, true,
                                        call(model, [chord](CompanionModel& held) { held.allowKeyRequest(chord); }));
    // A fixed name, unlike the rows of allowed chords, so the button is found under it whatever
    // chord is asked for.
    allow->setObjectName("allowKey");
    auto* notNow =
        new design::MacButton(qs(KeyRequestRow::notNowButton), design::MacButton::Kind::secondary, false, true,
                              call(model, [chord](CompanionModel& held) { held.dismissKeyRequest(chord); }));
    notNow->setObjectName("notNowKey");
    design::MacTitleRow::Options options;
    options.subtitle = qs(request.subtitle());
    options.stacked = true;
    auto* made = new design::MacTitleRow(qs(request.title()), options, row({allow, notNow}, 12));
    made->setObjectName("keyRequest");
    made->setAccessibleName(qs(request.title()));
    return made;
}

QWidget* makeAllowedKeysBlock(const std::shared_ptr<CompanionModel>& model, const AllowedKeysBlock& shown) {
    // Filled from the top: the pending question first, so it is not lost below a long list, then
    // the built-in chords, then the allowed ones in the block's order.
    auto* rows = column({}, 6);
    auto* rowLayout = rows->layout();
    if (shown.request) {
        rowLayout->addWidget(makeKeyRequestRow(model, shown.request->chord));
    }
    auto* always = new design::MacRow(qs(AllowedKeysBlock::alwaysLabel), std::nullopt, std::nullopt, std::nullopt,
                                      false,
                                      lineText(qs(AllowedKeysBlock::alwaysText()), 13, 400,
                                               design::MacColor::textSecondary()));
    rowLayout->addWidget(always);
    for (const auto& chord : shown.rows) {
        rowLayout->addWidget(chordRow(model, chord));
    }
    // Two columns, one in the other: rows sit 6 apart, while caption, rows and footnote are 12
    // apart.
    auto* block = column({new design::MacCap(qs(AllowedKeysBlock::caption), qs(shown.note)), rows,
                          new design::MacFoot(qs(AllowedKeysBlock::footnote()))},
                         12);
    return block;
}

}  // namespace dirida_zurudidor::settings_views
