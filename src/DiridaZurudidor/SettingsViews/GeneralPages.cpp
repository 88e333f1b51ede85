/*
 * Builds two settings pages as stacks of blocks: one with the window style switch and the login
 * row, one with the brand tile and a footnote. The first page records the row and the style it
 * last drew, and a model observer rebuilds it when either no longer matches that record. Its
 * controls write to the model and leave the page as it is, so a change shows once the observer
 * reports it. The second page is put together once from its arguments and observes nothing.
 */
#include "DiridaZurudidor/SettingsViews/GeneralPages.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"
#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using Property = CompanionModel::Property;
using dirida_zurudidor_core::MenuGlass;

// Turns the model's kind into the matching settings alternative. Only the unavailable one carries
// text, so the other three drop whatever text the model holds.
settings::LaunchAtLogin launchAtLoginOf(const CompanionModel& model) {
    using Kind = dirida_zurudidor::LaunchAtLogin::State::Kind;
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a new kind here. The unavailable case breaks out to the return below the switch, which also
    // gives the function a result on that path.
    switch (model.launchAtLogin().kind) {
        case Kind::on:
            return {settings::LaunchAtLogin::On{}};
        case Kind::off:
            return {settings::LaunchAtLogin::Off{}};
        case Kind::needsApproval:
            return {settings::LaunchAtLogin::NeedsApproval{}};
        case Kind::unavailable:
            break;
    }
    // The model says why; its text is the one the row shows.
    return {settings::LaunchAtLogin::Unavailable{model.launchAtLogin().text}};
}

GeneralPage::GeneralPage(std::shared_ptr<CompanionModel> model, QWidget* parent)
    : MacPageStack(parent), model_(std::move(model)) {
    // The callback holds a bare this, so it must not outlive the page; the destructor withdraws it
    // by the id kept here.
    observer_ = model_->observe([this](Property property) {
        if (property == Property::launchAtLogin || property == Property::preferences) {
            const auto row = settings::LoginRow::make(launchAtLoginOf(*model_));
            // A preferences change that touches neither the style nor the login row stops here,
            // and the widgets stay. The style changing from one value to another, or a new
            // subtitle on the row, rebuilds the page.
            if (!(row == shownRow_) || shownGlass_ != model_->preferences().menuGlass) {
                build();
            }
        }
    });
    build();
}

GeneralPage::~GeneralPage() {
    // The model is shared and may live on after the page, and would then call into a destroyed
    // object.
    model_->unobserve(observer_);
}

// Draws the whole page anew. The record of what is shown is taken first, because the widgets below
// are made from it and the observer compares against it later.
void GeneralPage::build() {
    clearBlocks();
    shownRow_ = settings::LoginRow::make(launchAtLoginOf(*model_));
    shownGlass_ = model_->preferences().menuGlass;
    // Callbacks hold the model weakly: a widget does not keep it alive, and a press after it has
    // gone does nothing.
    const std::weak_ptr<CompanionModel> weak = model_;

    std::vector<design::MacSwitch::Option> styles;
    for (const auto& option : settings::GeneralTab::styleOptions()) {
        // The enum travels as an int inside the QVariant and is cast back in the callback below,
        // so both ends must use the same enum.
        styles.push_back({QVariant(static_cast<int>(option.value)), qs(option.title)});
    }
    auto* style =
        new design::MacSwitch(std::move(styles), QVariant(static_cast<int>(*shownGlass_)),
                              design::MacSwitch::Size::regular, false, [weak](const QVariant& chosen) {
                                  if (auto model = weak.lock()) {
                                      model->setMenuGlass(static_cast<MenuGlass>(chosen.toInt()));
                                  }
                              });
    style->setObjectName("styleSwitch");
    style->setFixedWidth(220);
    addBlock(new design::MacCap(qs(settings::GeneralTab::lookCaption), std::nullopt));
    addBlock(new design::MacRow(qs(settings::GeneralTab::styleLabel), std::nullopt,
                                qs(settings::GeneralTab::styleHint), std::nullopt, true, style));

    addBlock(new design::MacCap(qs(settings::GeneralTab::startUpCaption), std::nullopt));
    std::optional<QString> subtitle;
    if (shownRow_.subtitle) {
        subtitle = qs(*shownRow_.subtitle);
    }
    QWidget* login = nullptr;
    // Approval cannot be given by a switch here, so this form gets a button; the other forms get a
    // toggle.
    if (shownRow_.form == settings::LoginRow::Form::approval) {
        // The desktop's startup entries live in the autostart folder; open it to approve there.
        auto* open = new design::MacButton(
            qs(settings::LoginRow::approvalButton), design::MacButton::Kind::secondary, false, true, [] {
                const QString folder =
                    QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/autostart";
                // The folder may not exist yet, and there would be nothing to open. mkpath also
                // succeeds when it is already there.
                QDir().mkpath(folder);
                // xdg-open with the session's environment, as every program this one starts.
                (void)settings::desktopFolderOpener()(folder.toStdString());
            });
        design::MacTitleRow::Options options;
        options.subtitle = subtitle;
        options.signal = shownRow_.signal;
        options.hint = qs(settings::LoginRow::hint);
        login = new design::MacTitleRow(qs(settings::LoginRow::title), options, open);
    } else {
        // Copied, since the callback runs later, when shownRow_ may already hold another row.
        const auto row = shownRow_;
        login = new design::MacToggleRow(
            qs(settings::LoginRow::title), subtitle, qs(settings::LoginRow::hint),
            row.form == settings::LoginRow::Form::disabledToggle, std::nullopt, row.isOn, [weak, row](bool) {
                if (auto model = weak.lock()) {
                    // The row decides what a press means and the switch's own bool is ignored. An
                    // empty result sends nothing to the model.
                    if (auto on = row.tap()) {
                        model->setLaunchAtLogin(*on);
                    }
                }
            });
    }
    login->setObjectName("loginRow");
    addBlock(login);
    // Comes after the last addBlock, so that the new blocks are in the page when its environment
    // is handed down.
    DesignWidget::handDown(this, environment());
}

QWidget* makeAboutPage(const SettingsActions& actions,
                       const std::optional<dirida_zurudidor_core::BuildInfo>& build) {
    // Made without a parent, so the caller must place it in a window or delete it.
    auto* page = new design::MacPageStack;
    using settings::AboutTab;
    // Copied into the button's callback, because the actions reference need not last beyond this
    // call.
    auto show = actions.showWelcome;
    auto* welcome = new design::MacButton(qs(AboutTab::welcomeButton), design::MacButton::Kind::secondary,
                                          false, true, [show] {
                                              // Calling an empty std::function throws, so a page
                                              // made without this action has a button that does
                                              // nothing.
                                              if (show) {
                                                  show();
                                              }
                                          });
    welcome->setObjectName("welcome");
    welcome->setToolTip(qs(AboutTab::welcomeTooltip));
    welcome->setAccessibleDescription(qs(AboutTab::welcomeHint));

    // The brand disc, the product and its version, and the tour, on one tall tile.
    auto* disc = new design::BrandCircle(true, true);
    disc->setObjectName("brandDisc");
    auto* product = lineText(qs(AboutTab::productLine), 14, 400, design::MacColor::text());
    product->setObjectName("product");
    auto* version = lineText(qs(AboutTab::versionLine(build)), 12, 400, design::MacColor::textSecondary());
    version->setObjectName("version");
    auto* texts = new QWidget;
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(3);
    textLayout->addWidget(product);
    textLayout->addWidget(version);
    auto* content = new QWidget;
    auto* contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 2, 0);
    contentLayout->setSpacing(12);
    contentLayout->addWidget(disc, 0, Qt::AlignVCenter);
    // The texts alone have a stretch factor, so they take the spare width and push the button to
    // the right edge.
    contentLayout->addWidget(texts, 1, Qt::AlignVCenter);
    contentLayout->addWidget(welcome, 0, Qt::AlignVCenter);
    auto* tile = new design::MacTile({.lifted = false, .tall = true}, content);
    tile->setObjectName("aboutTile");
    page->addBlock(tile);
    // What the program is, then who made it and the font's licence: each said once.
    // Its two lines: the design's wrapped text breaks at a line separator, not at a line feed.
    QString note = qs(AboutTab::footnote());
    note.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    auto* foot = new design::MacFoot(note);
    foot->setObjectName("aboutFoot");
    page->addBlock(foot);
    return page;
}

}  // namespace dirida_zurudidor::settings_views
