/*
 * Draws the iPad settings page from the model's status: a header, a picture of the link, the route
 * toggles, the pairing rows and a footer for removing the trusted iPads. Model changes reach
 * refresh(), which compares a string of what is to be shown with the last one and calls build()
 * for a full redraw only when they differ; otherwise just the countdown in the pairing caption is
 * updated. Presses go back to the model, and their effect returns by the same path. Two things
 * live in the page itself: the remove-all confirmation, whose buttons call refresh() on their own,
 * and a timed pause that keeps the key buttons disabled for a while.
 */
#include "DiridaZurudidor/SettingsViews/IPadPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/Panel/RefusalNotice.h"
#include "DiridaZurudidor/Panel/WifiAllowRow.h"
#include "DiridaZurudidor/PanelViews/PairingCodeTile.h"
#include "DiridaZurudidor/PanelViews/PairingQuestionRow.h"
#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorDesign/Art/MacLinkArt.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/Pairing.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

namespace core = dirida_zurudidor_core;
namespace design = dirida_zurudidor_design;
using settings::IPadTab;
using Kind = design::MacButton::Kind;
using Property = CompanionModel::Property;
using dirida_zurudidor_core::PairingScope;
using Signal = settings::Signal;

namespace {

// Fills the row options in one expression. The two bools at the end are easy to swap: the calls
// below leave stacked false and set stackedRow for the rows that have a subtitle.
design::MacTitleRow::Options options(std::optional<QString> subtitle, std::optional<Signal> signal,
                                     std::optional<QString> hint, bool stacked, bool stackedRow) {
    design::MacTitleRow::Options made;
    made.subtitle = std::move(subtitle);
    made.signal = signal;
    made.hint = std::move(hint);
    made.stacked = stacked;
    made.stackedRow = stackedRow;
    return made;
}

// The title doubles as the object name, so names are not unique: with two trusted iPads there are
// two Forget buttons of the same name, and a search must start from the row.
design::MacButton* button(std::string_view title, Kind kind, std::function<void()> action) {
    auto* made = new design::MacButton(qs(title), kind, false, true, std::move(action));
    made->setObjectName(qs(title));
    return made;
}

// Absent stays absent, while a text that is present but empty stays present.
std::optional<QString> optionalText(const std::optional<std::string>& text) {
    return text ? std::optional<QString>(qs(*text)) : std::nullopt;
}

// A labelled fingerprint in a monospaced field.
design::MacRow* fingerprintRow(const settings::FingerprintRow& value) {
    auto* made = new design::MacRow(qs(value.title), optionalText(value.caption), std::nullopt, std::nullopt, false,
                                    new design::MacField(qs(value.fingerprint), true));
    // Spoken from the value as passed in, so a caller that leaves out the caption must set the
    // name again if the caption is to be heard.
    made->setAccessibleName(qs(value.accessibilityLabel()));
    return made;
}

// A row with its caption under it, whole, wrapped to the row's width: the label column is too
// narrow for all but the shortest captions and would cut them after a few words. The row still
// speaks the caption in its accessible name.
QWidget* withCaptionUnder(QWidget* row, const std::optional<std::string>& caption, const QString& name) {
    // Without a caption the row itself comes back, with no wrapper and no extra margin. Callers
    // must therefore add the returned widget to their layout, not the row they passed in.
    if (!caption) {
        return row;
    }
    auto* under = new design::MacFoot(qs(*caption));
    under->setObjectName(name);
    auto* block = column({row, under}, 4);
    // Farther from the next row than from its own, so it reads as this row's.
    block->layout()->setContentsMargins(0, 0, 0, 6);
    return block;
}

// The open offer's tile: the QR code beside the instruction, the code to type and the
// wrong-codes line, drawn as the menu panel draws them.
QWidget* pairingCode(const settings::PairingStateRow::ReadyToPair& ready) {
    auto* tile = new panel_views::PairingCodeTile(ready.code, ready.qr, ready.attemptsLeft, false);
    // Named by the anchor's raw value, so the tile can be found from the anchor alone; a literal
    // name here could drift away from the enum.
    tile->setObjectName(
        qs(dirida_zurudidor_core::rawValue(dirida_zurudidor_core::PairingReveal::Anchor::code)));
    return tile;
}

}  // namespace

// The art and the chip are children without a layout; resizeEvent places them.
LinkPicture::LinkPicture(std::optional<design::ReceiverRoute> route, const QString& chipText, QWidget* parent)
    : QWidget(parent),
      art_(new design::MacLinkArtView(this)),
      chip_(new design::MacChip(chipText, design::MacColor::textSecondary(), this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    art_->setRoute(route);
    art_->setStill(false);
    art_->setObjectName("linkArt");
    chip_->setObjectName("linkChip");
    // Caps the chip at the maximum width and leaves a narrower one as it is. The width is fixed
    // here once, for the text given, so another text needs a new picture.
    chip_->setFixedWidth(std::min(chip_->width(), static_cast<int>(chipMaxWidth)));
    // The picture says what the chip says.
    setAccessibleName(chipText);
}

QSize LinkPicture::sizeHint() const {
    return {static_cast<int>(chipMaxWidth), static_cast<int>(pictureHeight)};
}

// Places both children by hand. The chip's top is the height less the bottom gap less the chip's
// own height: in a picture 200 high, with a gap of 12 and a chip of 24, that is 164, so the gap
// stays the same at every height.
void LinkPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    art_->setGeometry(rect());
    chip_->move(static_cast<int>(chipLeading), height() - static_cast<int>(chipBottom) - chip_->height());
    // The art covers the whole rectangle, so the chip has to be above it to be seen.
    chip_->raise();
}

IPadPage::IPadPage(std::shared_ptr<CompanionModel> model, QWidget* parent)
    : MacPageStack(parent), model_(std::move(model)) {
    keyPauseTimer_.setSingleShot(true);
    connect(&keyPauseTimer_, &QTimer::timeout, this, &IPadPage::poll);
    // Taken before the first refresh(), which would otherwise see a changed count and report it to
    // the remove-all flow.
    trustedCount_ = static_cast<std::int64_t>(model_->status().trustedIPads.size());
    // These are the properties whose change may alter the page. A part of signature() that comes
    // to depend on another property needs it listed here, or the page would not follow it.
    observer_ = model_->observe([this](Property property) {
        if (property == Property::status || property == Property::preferences ||
            property == Property::paused || property == Property::pairingScope ||
            property == Property::privateServiceName || property == Property::accessibilityGranted) {
            refresh();
        }
    });
    refresh();
}

IPadPage::~IPadPage() {
    // The callback holds a bare this and the model may outlive the page, so it is withdrawn first.
    model_->unobserve(observer_);
}

// Joins the state behind the rows into one string that refresh() compares with the last. Something
// newly drawn by build() needs its part here too, or a change in it alone would leave the old rows
// standing. The result is never empty, since even an empty part adds its separator.
std::string IPadPage::signature() const {
    const auto& status = model_->status();
    const auto companion = model_->companionStatus();
    std::string key;
    auto add = [&key](std::string_view part) {
        key += part;
        // The separator keeps neighbouring parts apart: without it "ab" then "c" would equal "a"
        // then "bc".
        key += '\x1f';
    };
    add(IPadTab::headerTitle(status));
    add(companion.headline);
    add(std::to_string(static_cast<int>(companion.tone)));
    add(IPadTab::linkChipText(status, model_->paused(), companion.detail));
    add(IPadTab::usbStatusText(status).value_or(""));
    add(IPadTab::wifiStatusText(status, model_->pairingScope(), model_->serviceName()).value_or(""));
    add(IPadTab::routesProblem(status).value_or(""));
    add(IPadTab::wifiHint(model_->serviceName()));
    // An unset choice still adds an empty part. USB alone gives "usb" and then nothing, Wi-Fi
    // alone gives nothing and then "wifi".
    add(model_->preferences().useUSB ? "usb" : "");
    add(model_->preferences().useWiFi ? "wifi" : "");
    add(std::to_string(static_cast<int>(model_->pairingScope())));
    // Whether an offer runs, not its seconds: the caption's note follows those in place,
    // so the rows (and a gated answer's wait) stay while the offer counts down.
    add(timeLeft() ? "offer" : "");
    const auto state = settings::PairingStateRow::make(status);
    add(state.title());
    add(panel::ChangedRowPause::keyRow(status).value_or(""));
    if (const auto* ready = std::get_if<settings::PairingStateRow::ReadyToPair>(&state.value)) {
        add(ready->code);
        add(ready->qr.value_or(""));
        // A missing count becomes -1, which keeps it distinct from 0 attempts left.
        add(std::to_string(ready->attemptsLeft.value_or(-1)));
    }
    if (const auto* problem = std::get_if<settings::PairingStateRow::Unavailable>(&state.value)) {
        add(problem->problem);
    }
    add(state.notice().value_or(""));
    if (status.wifiAllow) {
        add(panel::WifiAllowRow::questionKey(*status.wifiAllow));
    }
    if (auto offer = settings::CableOfferRows::make(status)) {
        add(offer->gateQuestion);
    }
    // An allowed cable offer whose pairing is being kept shows its answers taken.
    if (const auto cable = core::PairingQuestion::cable(status); cable && cable->keeping) {
        add("keeping");
    }
    add(status.macFingerprint.value_or(""));
    add(status.keysInKeyFiles ? "key files" : "");
    add(status.keyFoundElsewhere.value_or(""));
    add(IPadTab::listChangedText(status).value_or(""));
    for (const auto& trusted : settings::TrustedRow::make(status)) {
        add(trusted.accessibilityLabel());
    }
    // This state is the page's own and no model property reports it, so the buttons that change it
    // call refresh() themselves.
    add(removeAll_.confirming() ? "confirming" : "");
    if (const auto refused = panel::RefusalNotice::of(status)) {
        add(refused->title);
        add(refused->text);
        add(refused->fingerprintHex.value_or(""));
    }
    return key;
}

// Asks the pause about the environment's clock, the same one that refresh() and poll() read, so
// the three agree on the time.
bool IPadPage::keyRowTakesClicks() const {
    return keyPause_.takesClicks(panel::ChangedRowPause::at(environment().now()));
}

// Runs when the pause timer fires. It enables the buttons in place, without a rebuild, since the
// rows themselves have not changed.
void IPadPage::poll() {
    // No end time means there is no pause to finish.
    if (!keyPause_.until) {
        return;
    }
    const auto now = panel::ChangedRowPause::at(environment().now());
    if (!keyPause_.takesClicks(now)) {
        // The clock lags the timer by a hair: look again shortly.
        keyPauseTimer_.start(panel::ChangedRowPause::timerWait(*keyPause_.until, now));
        return;
    }
    applyKeyPause();
}

// Sets the buttons to what the pause says now, in either direction, so it can be called at any
// time: from poll() when the pause is over and from build() for new buttons.
void IPadPage::applyKeyPause() {
    const bool takes = keyRowTakesClicks();
    for (const auto& button : keyButtons_) {
        // An entry turns null when its button has been deleted.
        if (!button.isNull()) {
            button->setEnabled(takes);
        }
    }
}

// Brings the page up to date with the model. The pause and the remove-all flow are updated first,
// because signature() and build() read them.
void IPadPage::refresh() {
    const auto now = panel::ChangedRowPause::at(environment().now());
    // A time comes back when there is a pause to wait for, and starting the timer again replaces
    // an earlier wait. This precedes build(), whose last steps set the new buttons by this pause.
    if (const auto until = keyPause_.show(panel::ChangedRowPause::keyRow(model_->status()), now)) {
        keyPauseTimer_.start(panel::ChangedRowPause::timerWait(*until, now));
    }
    const auto count = static_cast<std::int64_t>(model_->status().trustedIPads.size());
    if (count != trustedCount_) {
        trustedCount_ = count;
        // May change whether a confirmation is open, which is part of the signature, so it has to
        // come before the comparison.
        removeAll_.trustedCountChanged(count);
    }
    auto shows = signature();
    if (shows != shown_) {
        shown_ = std::move(shows);
        build();
        // build() has just made the caption with the current time left, so there is nothing more
        // to update.
        return;
    }
    if (pairingCaption_) {
        // While an offer counts from 90 to 89 seconds the signature stays the same and only this
        // note changes. When the time left disappears, the signature loses its "offer" part and
        // the page is rebuilt instead.
        pairingCaption_->setNote(timeLeft());
    }
}

std::optional<QString> IPadPage::timeLeft() const {
    // The time left of the offer shown: none while Wi-Fi cannot take it.
    const auto offer = dirida_zurudidor_core::PairingOffer::shown(model_->status());
    // No offer and an offer without a time both pass on an empty value, so the text helper alone
    // decides what is shown.
    if (auto left = IPadTab::timeLeftText(offer ? offer->secondsLeft : std::nullopt)) {
        return qs(*left);
    }
    return std::nullopt;
}

// Replaces every block, from top to bottom in the order of the numbered steps below. Nothing is
// carried over from the old widgets, so state that must survive a redraw lives in members or in
// the model.
void IPadPage::build() {
    ++builds_;
    clearBlocks();
    // These pointed to buttons in the blocks just cleared; the pairing section fills the list
    // again.
    keyButtons_.clear();
    const auto& status = model_->status();
    const auto companion = model_->companionStatus();
    const auto scope = model_->pairingScope();
    const std::weak_ptr<CompanionModel> weak = model_;
    // Wraps an action on the model as a button callback that does nothing once the model has gone.
    // The action is stored and runs long after build() has returned, so it must capture its data
    // by value.
    auto call = [weak](std::function<void(CompanionModel&)> action) {
        return [weak, action = std::move(action)] {
            if (auto model = weak.lock()) {
                action(*model);
            }
        };
    };

    // 1. Header.
    auto* header = new design::MacTitleRow(
        qs(IPadTab::headerTitle(status)), {},
        new design::MacStatus(qs(companion.headline), settings::signalOf(companion.tone), true));
    header->setObjectName("header");
    addBlock(header);

    // 2. The link picture: the desk art for the route in a preview well, the chip over it.
    std::optional<design::ReceiverRoute> route;
    // Without a controller the route stays empty, and the picture is made without one.
    if (status.controller) {
        route = status.controller->route;
    }
    auto* picture =
        new LinkPicture(route, qs(IPadTab::linkChipText(status, model_->paused(), companion.detail)));
    auto* preview = new design::MacPreview(static_cast<int>(LinkPicture::pictureHeight), picture);
    preview->setObjectName("linkPicture");
    // Repeats the picture's spoken name on the well around it, so both say what the chip says.
    preview->setAccessibleName(picture->accessibleName());
    addBlock(preview);

    // 3. Routes.
    auto* usb = new design::MacToggleRow(qs(IPadTab::usbTitle), std::nullopt, qs(IPadTab::usbHint), false,
                                         optionalText(IPadTab::usbStatusText(status)),
                                         model_->preferences().useUSB, [weak](bool on) {
                                             if (auto model = weak.lock()) {
                                                 model->setUseUSB(on);
                                             }
                                         });
    usb->setObjectName("usbRow");
    auto* wifi = new design::MacToggleRow(
        qs(IPadTab::wifiTitle), std::nullopt, qs(IPadTab::wifiHint(model_->serviceName())), false,
        optionalText(IPadTab::wifiStatusText(status, scope, model_->serviceName())),
        model_->preferences().useWiFi, [weak](bool on) {
            if (auto model = weak.lock()) {
                model->setUseWiFi(on);
            }
        });
    wifi->setObjectName("wifiRow");
    auto* routesCaption = new design::MacCap(qs(IPadTab::routesCaption), std::nullopt);
    auto* routeRows = column({usb, wifi}, 6);
    auto* routesFoot = new design::MacFoot(qs(IPadTab::routesFoot));
    // Why neither route listens, said once for both.
    if (const auto problem = IPadTab::routesProblem(status)) {
        auto* why = new design::MacFoot(qs(dirida_zurudidor_core::keepNamesWhole(*problem)));
        why->setObjectName("routesProblem");
        addBlock(column({routesCaption, routeRows, why, routesFoot}, 8));
    } else {
        addBlock(column({routesCaption, routeRows, routesFoot}, 8));
    }

    // 4. Pairing.
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(6);
    auto* scopeSwitch =
        new design::MacSwitch({{QVariant(static_cast<int>(PairingScope::home)), "Home"},
                               {QVariant(static_cast<int>(PairingScope::publicScope)), "Public"}},
                              QVariant(static_cast<int>(scope)), design::MacSwitch::Size::regular, false,
                              [weak](const QVariant& chosen) {
                                  if (auto model = weak.lock()) {
                                      model->setPairingScope(static_cast<PairingScope>(chosen.toInt()));
                                  }
                              });
    scopeSwitch->setFixedWidth(180);
    scopeSwitch->setObjectName("scopeSwitch");
    auto* scopeRow = new design::MacRow(qs(IPadTab::scopeLabel), std::nullopt, std::nullopt, std::nullopt,
                                        true, scopeSwitch);
    scopeRow->setAccessibleName(qs(IPadTab::scopeLabel));
    rowsLayout->addWidget(scopeRow);

    const auto state = settings::PairingStateRow::make(status);
    using Row = settings::PairingStateRow;
    // A refused request says why once, where it was asked: under its question, its iPad's
    // row or the control that asked; what was asked of a row that has gone since, under
    // the pairing state or the list.
    using What = panel::RefusalNotice::What;
    const auto refused = panel::RefusalNotice::of(status);
    // With nothing refused this starts as true, so each sayRefusal call returns early and never
    // reads the empty optional.
    bool refusalShown = !refused.has_value();
    // Appends the refusal to the end of the given layout, so it must be called right after the row
    // it belongs to. The first call whose condition holds wins and later ones do nothing, which is
    // why the calls run from the exact place to the general one.
    auto sayRefusal = [&refusalShown, &refused](QVBoxLayout* where, bool here) {
        if (refusalShown || !here) {
            return;
        }
        refusalShown = true;
        auto* said = new design::MacTitleRow(
            qs(refused->title), options(qs(refused->text), Signal::failed, std::nullopt, false, true),
            nullptr);
        said->setObjectName("refusal");
        said->setAccessibleName(qs(refused->title));
        where->addWidget(said);
    };
    const auto refusedIs = [&refused](What what) { return refused && refused->what == what; };
    // The first matching state wins and gives one row named "pairingState". The last branch is for
    // a state with no notice and no open offer, where pairing can be started.
    if (const auto* link = std::get_if<Row::LinkKey>(&state.value)) {
        const auto texts = settings::LinkKeyRow::make(link->need, link->lock, link->lockedCopies);
        // Only the buttons that can help with this lock are offered.
        std::vector<QWidget*> pressable;
        for (const auto& offered : texts.buttons) {
            using Action = dirida_zurudidor_core::LinkKeyCopy::Action;
            // Copied for the callback, since texts and state end with this function.
            const auto action = offered.action;
            const auto lock = link->lock;
            pressable.push_back(button(offered.title, offered.primary ? Kind::primary : Kind::secondary,
                                       call([action, lock](CompanionModel& m) {
                                           if (action == Action::retry) {
                                               m.retryLinkKey();
                                           } else if (action == Action::newKey) {
                                               m.makeNewPairingKey(lock);
                                           } else if (action == Action::goOn) {
                                               m.goOnWithoutLockedCopy();
                                           } else {
                                               // Takes every action not named above, so a new one
                                               // needs its own branch or it would use the found
                                               // key.
                                               m.useFoundPairingKey();
                                           }
                                       })));
        }
        keyButtons_.assign(pressable.begin(), pressable.end());
        // With no button that helps, the row gets no control at all instead of an empty strip.
        QWidget* keyButtons = pressable.empty() ? nullptr : row(pressable, 12);
        auto* linkRow = new design::MacTitleRow(
            qs(texts.title), options(qs(texts.subtitle), Signal::failed, std::nullopt, false, true),
            keyButtons);
        linkRow->setObjectName("pairingState");
        rowsLayout->addWidget(linkRow);
    } else if (const auto* problem = std::get_if<Row::Unavailable>(&state.value)) {
        auto* unavailable =
            new design::MacTitleRow(qs(Row::unavailableTitle),
                                    options(qs(problem->problem), Signal::failed, std::nullopt, false, true),
                                    button(Row::forgetAllButton, Kind::danger,
                                           call([](CompanionModel& m) { m.forgetAllDevices(); })));
        unavailable->setObjectName("pairingState");
        rowsLayout->addWidget(unavailable);
        // The Forget button is in this row, so a refused remove-all is explained here and the
        // footer's later call for it does nothing. In the other states the footer says it.
        sayRefusal(rowsLayout, refusedIs(What::forgetAll));
    } else if (const auto notice = state.notice()) {
        // Why no code can be opened now: said, with nothing to press. A start that waits is
        // no failure.
        const bool waits = std::holds_alternative<Row::Starting>(state.value);
        auto* noticeRow = new design::MacTitleRow(
            qs(state.title()),
            options(qs(*notice), waits ? Signal::waiting : Signal::failed, std::nullopt, false, true),
            nullptr);
        noticeRow->setObjectName("pairingState");
        rowsLayout->addWidget(noticeRow);
    } else if (const auto* ready = std::get_if<Row::ReadyToPair>(&state.value)) {
        auto* readyRow = new design::MacTitleRow(
            qs(Row::readyTitle), options(qs(Row::readySubtitle()), std::nullopt, std::nullopt, false, true),
            button(Row::stopButton, Kind::secondary, call([](CompanionModel& m) { m.closePairing(); })));
        readyRow->setObjectName("pairingState");
        rowsLayout->addWidget(readyRow);
        rowsLayout->addWidget(pairingCode(*ready));
    } else {
        auto* pair = new design::MacTitleRow(
            qs(Row::pairTitle), options(std::nullopt, std::nullopt, qs(Row::pairHint()), false, false),
            button(Row::pairButton, Kind::primary, call([](CompanionModel& m) { m.openPairing(); })));
        pair->setObjectName("pairingState");
        rowsLayout->addWidget(pair);
    }
    // Follows whichever row the state produced, so a refused opening is explained beneath it.
    sayRefusal(rowsLayout, refusedIs(What::pairing));

    // The pairing questions, one row each, in the order every window puts them.
    for (const auto& question : core::PairingQuestion::pending(status)) {
        // The callback keeps the key and code this row was drawn with, so the answer refers to the
        // question that was on screen even if another is pending by then. A Wi-Fi answer sends
        // both; a cable answer sends the key alone.
        const std::string hex = question.key;
        const std::string code = question.code;
        const bool wifiAsks = question.route == core::PairingQuestion::Route::wifi;
        auto* questionRow =
            new panel_views::PairingQuestionRow(question, [weak, hex, code, wifiAsks](bool allow) {
                auto model = weak.lock();
                if (!model) {
                    return;
                }
                if (wifiAsks) {
                    model->answerWifiQuestion(hex, code, allow);
                } else {
                    allow ? model->confirmCablePairing(hex) : model->declineCablePairing(hex);
                }
            });
        questionRow->answers()->setObjectName(wifiAsks ? "wifiAnswers" : "cableAnswers");
        new design::PairingAnswerGate(questionRow->answers(), qs(question.gateKey()), false);
        // The window scrolls the whole cable row into view, the answers under the code included.
        questionRow->setObjectName(wifiAsks ? QString("wifiAllow")
                                            : qs(dirida_zurudidor_core::rawValue(
                                                  dirida_zurudidor_core::PairingReveal::Anchor::cable)));
        rowsLayout->addWidget(questionRow);
        // A refusal that names a fingerprint fits only that row: for "bb", the row "aa" compares
        // "bb" with "aa" and is passed over. One without a fingerprint takes on the row's own and
        // so fits the first row of its kind. The test on the left must stay first, since it guards
        // the reading of refused.
        sayRefusal(rowsLayout, refusedIs(wifiAsks ? What::allow : What::cablePairing) &&
                                   refused->fingerprintHex.value_or(hex) == hex);
    }
    // An answer whose question has gone since: under the pairing rows.
    sayRefusal(rowsLayout, refusedIs(What::allow) || refusedIs(What::cablePairing));

    if (status.macFingerprint) {
        const settings::FingerprintRow value{
            std::string(IPadTab::thisComputerTitle), *status.macFingerprint,
            status.keysInKeyFiles ? std::optional(std::string(IPadTab::keyInKeyFilesCaption)) : std::nullopt};
        // The caption is left out of the row because it is drawn underneath, and the spoken name
        // is then set from the full value so that it is still heard.
        auto* own = fingerprintRow({value.title, value.fingerprint});
        own->setAccessibleName(qs(value.accessibilityLabel()));
        own->setObjectName("thisComputer");
        rowsLayout->addWidget(withCaptionUnder(own, value.caption, "thisComputerCaption"));
    }
    if (status.keyFoundElsewhere) {
        // The keys work: which key the iPads go on with is the owner's choice.
        using Copy = dirida_zurudidor_core::LinkKeyCopy;
        std::vector<QWidget*> choices{
            button(Copy::useFoundKeyButton, Kind::primary,
                   call([](CompanionModel& m) { m.useKeyFoundElsewhere(); })),
            button(Copy::keepKeyButton, Kind::secondary, call([](CompanionModel& m) { m.keepKeyInUse(); }))};
        // Added to the list, not assigned: the link key branch may have put its buttons there
        // already, and the pause applies to both groups.
        keyButtons_.insert(keyButtons_.end(), choices.begin(), choices.end());
        auto* offer = new design::MacTitleRow(
            qs(Copy::foundElsewhereTitle),
            options(qs(Copy::foundElsewhereBody), Signal::failed, std::nullopt, false, true), row(choices, 12));
        offer->setObjectName("keyFoundElsewhere");
        rowsLayout->addWidget(offer);
    }

    if (const auto changed = IPadTab::listChangedText(status)) {
        // Said where the Forget that may not have been kept was said before the last quit.
        auto* notice =
            new design::MacTitleRow(qs(IPadTab::listChangedTitle),
                                    options(qs(*changed), std::nullopt, std::nullopt, false, true), nullptr);
        notice->setObjectName("listChanged");
        notice->setAccessibleName(qs(IPadTab::listChangedTitle));
        rowsLayout->addWidget(notice);
    }
    for (const auto& trusted : settings::TrustedRow::make(status)) {
        const std::string hex = trusted.fingerprintHex;
        auto* forget = button(settings::TrustedRow::forgetButton, Kind::danger,
                              call([hex](CompanionModel& m) { m.forgetDevice(hex); }));
        auto* trustedRow =
            new design::MacRow(qs(trusted.label), std::nullopt, std::nullopt, std::nullopt, false,
                               row({new design::MacField(qs(trusted.fingerprint), true), forget}, 12));
        // Carries the fingerprint, so each row can be found by itself although their Forget
        // buttons share one name.
        trustedRow->setObjectName(QString::fromStdString("trusted:" + hex));
        trustedRow->setAccessibleName(qs(trusted.accessibilityLabel()));
        // How it was paired, under the row: "not confirmed: plug it in and choose Pair" is far
        // wider than the label column.
        rowsLayout->addWidget(
            withCaptionUnder(trustedRow, trusted.caption, QString::fromStdString("trustedCaption:" + hex)));
        // Matched to its row like the questions above: by fingerprint, or the first row when the
        // refusal names none.
        sayRefusal(rowsLayout, refusedIs(What::forget) && refused->fingerprintHex.value_or(hex) == hex);
    }
    // Catches a refusal whose iPad is no longer listed, as no row in the loop could match it.
    sayRefusal(rowsLayout, refusedIs(What::forget));

    // Kept in a member because refresh() writes the countdown into it between rebuilds; each build
    // points it to the new caption. It is made after the rows but stands above them in the column.
    pairingCaption_ = new design::MacCap(qs(IPadTab::pairingCaption), timeLeft());
    pairingCaption_->setObjectName("pairingCaption");
    addBlock(
        column({pairingCaption_, rows, new design::MacFoot(qs(IPadTab::pairingFooter(status, scope)))}, 12));

    // 5. Footer line with the remove-all control, and why removing them all was refused.
    auto* footerBlock = new QWidget;
    auto* footerColumn = new QVBoxLayout(footerBlock);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(8);
    sayRefusal(footerColumn, refusedIs(What::forgetAll));
    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(12);
    footerLayout->addWidget(new design::MacFoot(qs(IPadTab::footer)), 1);
    if (settings::RemoveAllFlow::isOffered(trustedCount_)) {
        // Removal takes two presses. The first only asks, which adds "confirming" to the signature
        // and so redraws this footer with the question, Cancel and Remove in place of the single
        // button.
        if (!removeAll_.confirming()) {
            // These callbacks use this, since the confirmation belongs to the page; the buttons
            // are its descendants and do not outlive it.
            footerLayout->addWidget(button(settings::RemoveAllFlow::removeAllButton, Kind::danger, [this] {
                removeAll_.ask(trustedCount_);
                refresh();
            }));
        } else {
            auto* question = new QLabel(qs(settings::RemoveAllFlow::question(trustedCount_)));
            question->setObjectName("removeAllQuestion");
            question->setFont(design::macFont(14, 400));
            question->setStyleSheet("color: rgb(243,243,245)");
            footerLayout->addWidget(question);
            footerLayout->addWidget(button(settings::RemoveAllFlow::cancelButton, Kind::secondary, [this] {
                removeAll_.cancel();
                refresh();
            }));
            footerLayout->addWidget(button(settings::RemoveAllFlow::removeButton, Kind::danger, [this] {
                // The flow is given the current count and decides whether the removal goes ahead;
                // the model is asked only if it agrees. The refresh follows in both cases, so the
                // footer matches whatever state the flow is left in.
                if (removeAll_.remove(trustedCount_)) {
                    model_->forgetAllDevices();
                }
                refresh();
            }));
        }
    }
    footerColumn->addWidget(footer);
    addBlock(footerBlock);
    DesignWidget::handDown(this, environment());
    // New buttons start out enabled, so a rebuild in the middle of a pause would make them
    // clickable too early without this.
    applyKeyPause();
    // Blocks put into a shown page would appear only on Qt's next turn and take no room
    // until then: shown now, the page can be measured, and scrolled to a row, at once.
    if (isVisible()) {
        for (int index = 0; index < blockCount(); ++index) {
            block(index)->show();
        }
    }
}

}  // namespace dirida_zurudidor::settings_views
