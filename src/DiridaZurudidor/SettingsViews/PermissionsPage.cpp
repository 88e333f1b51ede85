/*
 * Shows permission state as rows whose buttons either ask the model for a right or open a how-to.
 * Data runs in a loop: read() condenses the model into a comparable value, build() makes the rows
 * from it, and a button press goes back to the model or the actions. Model changes come in through
 * the observer and refresh(). The value must be stored before build() runs, because build() reads
 * the member.
 */
#include "DiridaZurudidor/SettingsViews/PermissionsPage.h"

#include <QHBoxLayout>
#include <QLabel>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/SettingsViews/AllowedKeysView.h"
#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using Property = CompanionModel::Property;
using settings::PermissionRow;
using settings::PermissionsTab;
using Action = PermissionRow::Action;

PermissionsPage::PermissionsPage(std::shared_ptr<CompanionModel> model, SettingsActions actions,
                                 std::optional<settings::ScreenRecordingRow> demo, QWidget* parent)
    : MacPageStack(parent), model_(std::move(model)), actions_(std::move(actions)), demo_(std::move(demo)) {
    // The callback captures this, so the destructor must take it off again. A property that
    // matters to read() has to be listed here for its change to reach the page.
    observer_ = model_->observe([this](Property property) {
        if (property == Property::accessibilityGranted || property == Property::accessibilityGuide ||
            property == Property::allowedKeys || property == Property::keyRequests || property == Property::display) {
            refresh();
        }
    });
    shown_ = read(*model_, demo_);
    build();
}

// The model is shared and may outlive the page, so the observer is removed before its captured
// pointer dangles.
PermissionsPage::~PermissionsPage() { model_->unobserve(observer_); }

// Takes everything from its arguments and touches no widget, so the constructor and refresh() get
// values that can be compared.
PermissionsPage::Shown PermissionsPage::read(const CompanionModel& model,
                                             const std::optional<settings::ScreenRecordingRow>& demo) {
    Shown shown;
    shown.access = PermissionsTab::accessibilityRow(
        model.accessibilityGranted(), model.accessibilityGuide().promptShown, model.postingRoute());
    // Without Display mode's side nothing was ever asked and nothing waits.
    const auto& display = model.display();
    const auto panel = display ? display->panelState() : settings::DisplayPanelState{};
    const auto guide = display ? display->screenRecordingGuide() : settings::ScreenRecordingGuide{};
    shown.screenRecording =
        PermissionsTab::screenRecordingRow(PermissionsTab::chooseScreenRecording(demo, panel, guide));
    shown.keys = settings::AllowedKeysBlock::make(model.allowedKeys(), model.keyRequests());
    return shown;
}

void PermissionsPage::refresh() {
    // Compared before anything is torn down: a display change that leads to the same row, for
    // instance, keeps the present widgets.
    auto now = read(*model_, demo_);
    if (now == shown_) {
        return;
    }
    shown_ = std::move(now);
    build();
}

// Turns a row's action into what its button runs. Requests hold the model weakly, so a stored
// callback neither keeps it alive nor calls it once it is gone; the how-to cases hand back a copy
// of the stored function, which may be empty.
std::function<void()> PermissionsPage::perform(Action action) const {
    const std::weak_ptr<CompanionModel> weak = model_;
    switch (action) {
        case Action::requestAccess:
            return [weak] {
                if (auto model = weak.lock()) {
                    model->requestAccessibility();
                }
            };
        case Action::requestScreenRecording:
            return [weak] {
                if (auto model = weak.lock()) {
                    model->requestScreenRecording();
                }
            };
        // Neither right has a settings page here: where it is managed is what the how-to shows.
        case Action::openAccessSettings:
            return actions_.showAccessibilityHowTo;
        case Action::openScreenRecordingSettings:
            return actions_.showScreenRecordingHowTo;
        case Action::none:
            break;
    }
    // An empty function stands for nothing to do, which is why permissionRow() wraps what it gets.
    return {};
}

// Builds one row in three shapes: allowed has a state text and a chevron button, ask has a request
// button with a how-to link, notAsked has a note only. Each case must set made, since the shared
// naming after the switch uses it unchecked.
QWidget* PermissionsPage::permissionRow(const PermissionRow& shown) {
    // Both rows come through this method and are told apart by their action.
    const QString name = shown.action == Action::requestAccess || shown.action == Action::openAccessSettings
                             ? QStringLiteral("accessRow")
                             : QStringLiteral("screenRecordingRow");
    // Calling an empty std::function throws, so the wrapper checks at the click and an unset
    // action does nothing. It takes the function by value, so the button has its own copy.
    const auto run = [](std::function<void()> action) {
        return [action = std::move(action)] {
            if (action) {
                action();
            }
        };
    };
    QWidget* made = nullptr;
    switch (shown.form) {
        case PermissionRow::Form::allowed: {
            auto* open = new design::MacDropdownButton(qs(shown.button.value_or("")),
                                                       design::MacDropdownButton::Chevron::right,
                                                       run(perform(shown.action)));
            open->setObjectName(name + "Open");
            // At its own width at the row's end; "Allowed" takes the room between.
            open->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            auto* control = new QWidget;
            QSizePolicy fill(QSizePolicy::Expanding, QSizePolicy::Preferred);
            fill.setHorizontalStretch(1);
            control->setSizePolicy(fill);
            auto* layout = new QHBoxLayout(control);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(12);
            layout->addWidget(lineText(qs(shown.allowedText), 13, 400, design::MacColor::textSecondary()), 0,
                              Qt::AlignVCenter);
            layout->addWidget(open, 0, Qt::AlignVCenter);
            if (shown.subtitle) {
                // What the access allows, under the title, as wide as the row (the label
                // column would cut it).
                control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
                design::MacTitleRow::Options options;
                options.subtitle = qs(dirida_zurudidor_core::keepNamesWhole(*shown.subtitle));
                options.signal = shown.signal;
                options.hint = qs(shown.hint.value_or(""));
                made = new design::MacTitleRow(qs(shown.title), options, control);
                // Leaves the switch, not just the if, so the plain MacRow below is not made on top
                // of this one.
                break;
            }
            made = new design::MacRow(qs(shown.title), std::nullopt, qs(shown.hint.value_or("")), shown.signal, false,
                                      control);
            break;
        }
        case PermissionRow::Form::ask: {
            auto* ask = new design::MacButton(qs(shown.button.value_or("")), design::MacButton::Kind::primary, false,
                                              true, run(perform(shown.action)));
            ask->setObjectName(name + "Ask");
            // Picks the how-to beside the button: requestAccess gets the accessibility one, any
            // other action the screen recording one.
            const bool access = shown.action == Action::requestAccess;
            auto* howTo = new design::MacLinkButton(
                qs(panel::PanelRowList::showMeHowTitle),
                run(access ? actions_.showAccessibilityHowTo : actions_.showScreenRecordingHowTo));
            howTo->setObjectName(name + "HowTo");
            howTo->setAccessibleDescription(qs(panel::PanelRowList::showMeHowHint));
            design::MacTitleRow::Options options;
            if (shown.subtitle) {
                // The access row's advice holds a command ("--reload-rules"): no line ends inside it.
                options.subtitle = qs(dirida_zurudidor_core::keepNamesWhole(*shown.subtitle));
            }
            options.signal = shown.signal;
            options.stacked = true;
            made = new design::MacTitleRow(qs(shown.title), options, row({ask, howTo}, 12));
            break;
        }
        case PermissionRow::Form::notAsked:
            made = new design::MacRow(qs(shown.title), std::nullopt, std::nullopt, shown.signal, false,
                                      lineText(qs(shown.note.value_or("")), 13, 400,
                                               design::MacColor::textSecondary()));
            break;
    }
    made->setObjectName(name);
    made->setAccessibleName(qs(shown.title));
    return made;
}

void PermissionsPage::build() {
    // The old blocks go first, or each rebuild would add a second set after them.
    clearBlocks();
    addBlock(new design::MacCap(qs(PermissionsTab::caption), std::nullopt));
    addBlock(column({permissionRow(shown_.access), permissionRow(shown_.screenRecording)}, 6));
    addBlock(new design::MacFoot(qs(PermissionsTab::footnote())));
    addBlock(makeAllowedKeysBlock(model_, shown_.keys));
}

}  // namespace dirida_zurudidor::settings_views
