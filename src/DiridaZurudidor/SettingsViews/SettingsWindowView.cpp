#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"

#include <QScrollBar>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/SettingsViews/PageExit.h"
#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidor/SettingsViews/Pages.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/Scroller.h"

namespace dirida_zurudidor::settings_views {

using Property = CompanionModel::Property;

SettingsWindowView::SettingsWindowView(std::shared_ptr<CompanionModel> model, SettingsTab start,
                                       SettingsActions actions, QWidget* parent)
    : WindowSurface(model->preferences().menuGlass, parent),
      model_(std::move(model)),
      actions_(std::move(actions)),
      switcher_(start),
      revealState_(settings::RevealState::of(model_->status())),
      rail_(new SettingsRail([this](SettingsTab tab) { select(tab); }, this)),
      scroll_(new QScrollArea(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);
    // The window has a real title bar on this desktop: the rail and the page start right
    // under it, inside the window's margin, with no band left for a title bar drawn over them.
    auto* railColumn = new QVBoxLayout;
    railColumn->setContentsMargins(0, 0, 0, 16);
    railColumn->addWidget(rail_);
    layout->addLayout(railColumn);
    // The rows wrap their texts: the page is sized by height for width (see fitPage), which
    // a resizable scroll area would not ask for.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->installEventFilter(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The thin knob of the design, not the style's track and arrows.
    dirida_zurudidor_design::SubtleScroller::install(scroll_);
    // The backdrop shows through: the viewport paints no ground of its own (nor does the
    // page, see showPage), and the page inherits the window's palette, text colour included.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* detail = new QWidget(this);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(22, 0, 6, 16);
    // Why changes are not being kept, while they are not (the settings file).
    preferencesNotice_ = lineText({}, 13, 500, dirida_zurudidor_design::MacColor::red());
    preferencesNotice_->setObjectName("preferencesNotice");
    preferencesNotice_->setWordWrap(true);
    detailLayout->addWidget(preferencesNotice_);
    detailLayout->addWidget(scroll_);
    layout->addWidget(detail, 1);
    setFixedSize(static_cast<int>(settings::SettingsWindowMetrics::width),
                 static_cast<int>(settings::SettingsWindowMetrics::height));
    observer_ = model_->observe([this](Property property) {
        if (property == Property::status || property == Property::preferences ||
            property == Property::paused || property == Property::accessibilityGranted ||
            property == Property::preferencesNotice) {
            modelChanged();
        }
    });
    // Where the reader scrolled to (or a reveal did); a refit puts the page back there.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!fitting_) {
            place_ = value;
        }
    });
    showPage();
    modelChanged();
    reveal(revealer_.onShown(switcher_.tab(), model_->status()));
}

SettingsWindowView::~SettingsWindowView() {
    model_->unobserve(observer_);
    model_->showPairing(*dirida_zurudidor_core::PairingSurfaces::devicesKeys().begin(), pairing_, false);
}

void SettingsWindowView::select(SettingsTab tab) {
    const auto selection = switcher_.select(tab);
    QTimer::singleShot(static_cast<int>(settings::TabSwitcher::settleTime.inMilliseconds()), this,
                       [this, token = selection.token] {
                           switcher_.settled(token);
                           if (page_ && !switcher_.switching()) {
                               DesignWidget::handDown(page_, environment().withArriving(false));
                           }
                       });
    if (!selection.pageChanges) {
        // The current tab again: the page, its ink and its confirmations stay as they are.
        return;
    }
    showPage();
    modelChanged();
    reveal(revealer_.onShown(switcher_.tab(), model_->status()));
}

void SettingsWindowView::showPage() {
    QWidget* page = makePage(switcher_.tab(), model_, actions_);
    if (page_ && page_->isVisible() && scroll_->viewport()->isVisible()) {
        // The old page leaves as it was last seen, over the new one, which is there at once.
        if (exit_) {
            exit_->hide();
            exit_->deleteLater();
        }
        QWidget* viewport = scroll_->viewport();
        exit_ = new PageExit(viewport->grab().toImage(), environment(), this);
        exit_->setGeometry(QRect(viewport->mapTo(this, QPoint(0, 0)), viewport->size()));
        exit_->show();
        exit_->raise();
    }
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    page_ = page;
    scroll_->setWidget(page);
    // A scroll area gives its widget a filled ground; the page lies on the backdrop.
    page->setAutoFillBackground(false);
    page->installEventFilter(this);
    DesignWidget::handDown(page, environment().withArriving(switcher_.switching()));
    place_ = 0;
    fitPage();
    holdPairing();
}

void SettingsWindowView::holdPairing() {
    // Only the iPad page shows pairing.
    model_->showPairing(*dirida_zurudidor_core::PairingSurfaces::devicesKeys().begin(), pairing_,
                        switcher_.tab() == SettingsTab::ipad);
}

bool SettingsWindowView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == scroll_->viewport() && event->type() == QEvent::Resize) ||
        (watched == page_ && event->type() == QEvent::LayoutRequest)) {
        fitPage();
    }
    return WindowSurface::eventFilter(watched, event);
}

void SettingsWindowView::fitPage() {
    if (!page_) {
        return;
    }
    // A page that builds its rows again (the iPad page does each second while a pairing
    // offer runs) is measured short on the way, which clamps the scroll: the reader's
    // place is restored once the page has its height again.
    fitting_ = true;
    const int width = scroll_->viewport()->width();
    QLayout* layout = page_->layout();
    if (layout == nullptr || !layout->hasHeightForWidth()) {
        page_->resize(width, page_->sizeHint().height());
    } else {
        // Rows learn their wrapped heights once laid out at the new width: measure again
        // until the height holds (twice at most in practice).
        for (int round = 0; round < 3; ++round) {
            layout->invalidate();
            // Invalidating a laid-out layout posts a layout request to the page, which
            // would bring it back here on the next turn, and so on for good. The page is
            // measured and laid out right now: the request has nothing left to do. (One
            // that a row posts while it is laid out below still comes.)
            QCoreApplication::removePostedEvents(page_, QEvent::LayoutRequest);
            const int height =
                std::max(layout->totalHeightForWidth(width), page_->minimumSizeHint().height());
            const bool fits = page_->size() == QSize(width, height);
            if (!fits) {
                page_->resize(width, height);
            }
            // The rows take their places now, not on Qt's next turn.
            layout->activate();
            if (fits) {
                break;
            }
        }
    }
    scroll_->verticalScrollBar()->setValue(place_);
    fitting_ = false;
}

void SettingsWindowView::modelChanged() {
    const auto status = model_->companionStatus();
    rail_->show(switcher_.tab(), settings::signalOf(status.tone), status.headline);
    preferencesNotice_->setText(qs(model_->preferencesNotice().value_or("")));
    preferencesNotice_->setVisible(model_->preferencesNotice().has_value());
    if (model_->preferences().menuGlass != environment().menuGlass) {
        setGlass(model_->preferences().menuGlass);
    }
    const auto now = settings::RevealState::of(model_->status());
    if (now != revealState_) {
        const auto before = revealState_;
        revealState_ = now;
        // The page redraws on the same change; scroll once its rows are in.
        QTimer::singleShot(0, this, [this, before] {
            reveal(revealer_.onChange(switcher_.tab(), before, model_->status()));
        });
    }
}

void SettingsWindowView::showEvent(QShowEvent* event) {
    WindowSurface::showEvent(event);
    // Closing the window let go of its pairing surface; shown again on the iPad page, it
    // holds it again.
    holdPairing();
    if (pendingReveal_) {
        QTimer::singleShot(0, this, [this] { applyReveal(); });
    }
}

void SettingsWindowView::reveal(std::optional<dirida_zurudidor_core::PairingReveal::Anchor> anchor) {
    if (!anchor) {
        return;
    }
    // On a later turn, once the page has its new rows (a status change reaches this
    // view before the page builds them).
    pendingReveal_ = qs(dirida_zurudidor_core::rawValue(*anchor));
    QTimer::singleShot(0, this, [this] { applyReveal(); });
}

void SettingsWindowView::applyReveal() {
    if (!pendingReveal_ || !page_ || !isVisible()) {
        return;
    }
    const QString name = *pendingReveal_;
    pendingReveal_.reset();
    // The page built its new rows on the same change (and shows them at once): laid out at
    // the viewport's width now, places within it are final.
    fitPage();
    auto* target = page_->findChild<QWidget*>(name);
    if (target == nullptr || !target->isVisibleTo(page_)) {
        return;
    }
    // The anchor's bottom edge at the bottom edge of the visible area.
    const int bottom = target->mapTo(page_.data(), QPoint(0, target->height())).y();
    auto* bar = scroll_->verticalScrollBar();
    const int value = std::clamp(bottom - scroll_->viewport()->height(), bar->minimum(), bar->maximum());
    place_ = value;
    bar->setValue(value);
}

std::optional<std::string> settingsViewTab(const QWidget* view) {
    if (const auto* settings = qobject_cast<const SettingsWindowView*>(view)) {
        return std::string(settings::rawValue(settings->tab()));
    }
    return std::nullopt;
}

QWidget* makeSettingsView(std::shared_ptr<CompanionModel> model, const std::optional<std::string>& tab,
                          SettingsActions actions, QWidget* parent) {
    const auto start =
        tab ? settings::settingsTabFromRaw(*tab).value_or(SettingsTab::ipad) : SettingsTab::ipad;
    return new SettingsWindowView(std::move(model), start, std::move(actions), parent);
}

}  // namespace dirida_zurudidor::settings_views
