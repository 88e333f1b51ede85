#include "DiridaZurudidor/PanelViews/PanelContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "DiridaZurudidor/Panel/PairingCode.h"
#include "DiridaZurudidor/PanelViews/PairingCodeTile.h"
#include "DiridaZurudidor/PanelViews/PairingQuestionRow.h"
#include "DiridaZurudidor/PanelViews/PulseChipView.h"
#include "DiridaZurudidor/Settings/IPadTab.h"
#include "DiridaZurudidor/Settings/PermissionsTab.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/Scroller.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

namespace dirida_zurudidor::panel_views {

namespace core = dirida_zurudidor_core;
namespace design = dirida_zurudidor_design;
using panel::PanelRow;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* lineText(const QString& text, double size, double weight, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(design::macFont(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Names the row buttons by what they do, for tests and the desktop's accessibility tools.
QString buttonName(panel::RowAction action) {
    switch (action) {
        case panel::RowAction::requestAccessibility:
            return "accessibilityAllow";
        case panel::RowAction::requestScreenRecording:
            return "screenRecordingAllow";
        case panel::RowAction::pauseDisplay:
            return "displayStop";
        case panel::RowAction::resumeDisplay:
            return "displayResume";
        case panel::RowAction::retryLinkKey:
            return "linkKeyAllow";
        case panel::RowAction::makeNewPairingKey:
            return "linkKeyNew";
        case panel::RowAction::useFoundPairingKey:
            return "linkKeyUseFound";
        case panel::RowAction::goOnWithoutLockedCopy:
            return "linkKeyGoOn";
        case panel::RowAction::useKeyFoundElsewhere:
            return "linkKeyUseElsewhere";
        case panel::RowAction::keepKeyInUse:
            return "linkKeyKeep";
        case panel::RowAction::showAccessibilityHowTo:
        case panel::RowAction::showScreenRecordingHowTo:
            break;
    }
    return "showMeHow";
}

design::MacButton::Kind kindOf(panel::ButtonKind kind) {
    return kind == panel::ButtonKind::primary ? design::MacButton::Kind::primary
                                              : design::MacButton::Kind::secondary;
}

QString rowName(PanelRow::Kind kind) {
    switch (kind) {
        case PanelRow::Kind::keyRequest:
            return "keyRequestRow";
        case PanelRow::Kind::cableOffer:
            return "cableOfferRow";
        case PanelRow::Kind::wifiAllow:
            return "wifiAllowRow";
        case PanelRow::Kind::keychain:
            return "linkKeyRow";
        case PanelRow::Kind::refusal:
            return "refusalRow";
        case PanelRow::Kind::settingsNotice:
            return "settingsNoticeRow";
        case PanelRow::Kind::pauseInput:
            return "pauseInput";
        default:
            return QString("row%1").arg(static_cast<int>(kind));
    }
}

// The 1-point hairline between the content and the footer.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setObjectName("divider");
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), design::MacColor::hairline());
    }
};

// The middle of the panel: as tall as it is told, its content scrolled with the thin scroller.
class RowsArea : public QScrollArea {
public:
    explicit RowsArea(QWidget* parent) : QScrollArea(parent) {
        setObjectName("panelScroll");
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        design::SubtleScroller::install(this);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
    }
};

// Where each part sits in the column, top to bottom: a change of height moves what is after it.
constexpr int pinnedRank = 0;
constexpr int deviceRank = 1;
constexpr int pairingRank = 2;
constexpr int rowsRank = 10;
constexpr int footnoteRank = 100;
constexpr int footerRank = 101;

int rankOf(PanelRow::Kind kind) {
    // The settings notice is pinned above the middle; the other rows go in their kinds' order.
    return kind == PanelRow::Kind::settingsNotice ? pinnedRank : rowsRank + static_cast<int>(kind);
}

int heightOf(QWidget* widget, int width) {
    if (QLayout* layout = widget->layout()) {
        layout->activate();
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    }
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) {
    setObjectName("sparkline");
    setMinimumSize(minimumWidth, graphHeight);
    setMaximumSize(maximumWidth, graphHeight);
    // As wide as it may be (76) while there is room, down to 44 when the text is long.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sparkline::setRates(std::vector<double> rates, bool idle) {
    if (rates == rates_ && idle == idle_) {
        return;
    }
    rates_ = std::move(rates);
    idle_ = idle;
    update();
}

void Sparkline::paintEvent(QPaintEvent*) {
    const auto points = panel::LinkActivity::sparkline(
        rates_, panel::ScreenRect{0, 0, static_cast<double>(width()), static_cast<double>(height())});
    QPainterPath path;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF point(points[i].x, points[i].y);
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(idle_ ? design::MacColor::textTertiary() : design::MacColor::text(), 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPath(path);
}

PanelContent::PanelContent(PanelActions actions, QWidget* parent)
    : DesignWidget(parent), actions_(std::move(actions)), layout_(new QVBoxLayout(this)) {
    setObjectName("panelContent");
    setFixedWidth(static_cast<int>(panel::PanelPlacement::width));
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(0);

    headerBar_ = new QWidget(this);
    headerBar_->setObjectName("header");
    headerBar_->setFixedHeight(headerHeight);
    headerLine_ = new QHBoxLayout(headerBar_);
    headerLine_->setContentsMargins(2, 0, 2, 0);
    headerLine_->setSpacing(10);
    auto* disc = new design::BrandCircle(false, false, headerBar_);
    disc->setObjectName("brandDisc");
    headerLine_->addWidget(disc, 0, Qt::AlignVCenter);
    title_ = lineText(q(panel::PanelHeader::title), 16, 500, design::MacColor::text(), headerBar_);
    headerLine_->addWidget(title_, 0, Qt::AlignVCenter);
    headerLine_->addSpacing(6);
    headerLine_->addStretch(1);
    layout_->addWidget(headerBar_);
    layout_->addSpacing(spacing);

    // A notice the middle would push below the fold (under the start's pairing code, on a
    // small screen) sits here, whole, whatever the middle holds or how it is scrolled.
    pinned_ = new QWidget(this);
    pinned_->setObjectName("pinnedRows");
    pinnedLayout_ = new QVBoxLayout(pinned_);
    pinnedLayout_->setContentsMargins(0, 0, 0, spacing);
    pinnedLayout_->setSpacing(6);
    pinned_->hide();
    pinned_->installEventFilter(this);
    layout_->addWidget(pinned_);

    scroll_ = new RowsArea(this);
    body_ = new QWidget;
    body_->setObjectName("panelBody");
    body_->setAutoFillBackground(false);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(spacing);
    scroll_->setWidget(body_);
    // A question being revealed stays in view through every new layout of the middle, until
    // the user scrolls (by wheel, keys or the scroller: a slider action; setting the value
    // from here is none).
    auto* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] { reveal(); });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { revealing_.clear(); });
    scroll_->viewport()->installEventFilter(this);
    // The scroll area fills what it holds with the window colour: the panel's ground shows instead.
    body_->setAutoFillBackground(false);
    layout_->addWidget(scroll_);

    // The status block: the device row, then the link activity row.
    auto* statusBlock = new QWidget(body_);
    statusLayout_ = new QVBoxLayout(statusBlock);
    statusLayout_->setContentsMargins(0, 0, 0, 0);
    statusLayout_->setSpacing(6);
    bodyLayout_->addWidget(statusBlock);

    auto* activity = new QWidget;
    auto* activityLine = new QHBoxLayout(activity);
    activityLine->setContentsMargins(0, 0, 12, 0);
    activityLine->setSpacing(0);
    rateText_ = lineText(QString(), 13, 400, design::MacColor::textSecondary(), activity);
    rateText_->setObjectName("activityText");
    activityLine->addWidget(rateText_, 0, Qt::AlignVCenter);
    // The gap takes what the graph leaves (at least 12), so the graph ends at the row's end.
    activityLine->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    sparkline_ = new Sparkline(activity);
    activityLine->addWidget(sparkline_, 0, Qt::AlignVCenter);
    activity->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* activityRow = new design::MacRow(q(panel::LinkActivity::label), std::nullopt, std::nullopt, std::nullopt,
                                           false, activity, statusBlock);
    activityRow->setObjectName("activityRow");
    statusLayout_->addWidget(activityRow);

    stats_ = new design::MacStats({}, body_);
    stats_->setObjectName("stats");
    bodyLayout_->addWidget(stats_);

    rowsBlock_ = new QWidget(body_);
    rowsBlock_->setObjectName("rows");
    rowsLayout_ = new QVBoxLayout(rowsBlock_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    rowsBlock_->installEventFilter(this);
    bodyLayout_->addWidget(rowsBlock_);
    bodyLayout_->addStretch(1);

    layout_->addSpacing(dividerGap);
    layout_->addWidget(new Divider(this));
    layout_->addSpacing(footerGap);
    footerBox_ = new QWidget(this);
    footerBox_->setObjectName("footer");
    footerLayout_ = new QVBoxLayout(footerBox_);
    footerLayout_->setContentsMargins(0, 0, 0, 0);
    footerLayout_->setSpacing(0);
    layout_->addWidget(footerBox_);
}

PanelContent::~PanelContent() {
    // Without an event loop (tests) the retired pieces are still here.
    for (const auto& old : retired_) {
        delete old.data();
    }
}

void PanelContent::show(const PanelSnapshot& snapshot, base::Instant now, bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    now_ = std::max(now_, now);
    if (const auto until = keyPause_.show(panel::ChangedRowPause::keyRow(snapshot.status()), now)) {
        schedule(0, *until, now, Waiter::keyPause);
    }
    // The rows move when their set changes after the first appearance.
    const bool first = !guard_.last.has_value();
    opening_ = first;
    if (const auto wake = guard_.observe(panel::PanelRows::make(snapshot.rows), now, reduceMotion)) {
        schedule(wake->token, wake->at, now, Waiter::rowsGuard);
    }
    const bool moving = !first;
    if (const auto offer = panel::CableOfferRow::of(snapshot.status())) {
        if (!cable_) {
            cable_.emplace();
        }
        if (const auto wake = cable_->show(*offer, now, reduceMotion)) {
            schedule(wake->token, wake->at, now, Waiter::cableGate);
        }
    } else if (cable_) {
        dropWaits(Waiter::cableGate);
        cable_.reset();
    }
    if (snapshot.status().wifiAllow) {
        if (!wifi_) {
            wifi_.emplace();
        }
        if (const auto wake = wifi_->show(*snapshot.status().wifiAllow, now, reduceMotion)) {
            schedule(wake->token, wake->at, now, Waiter::wifiGate);
        }
    } else if (wifi_) {
        dropWaits(Waiter::wifiGate);
        wifi_.reset();
    }
    // The user's material: the whole panel redraws in it.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* surface = qobject_cast<design::WindowSurface*>(w)) {
            surface->setGlass(snapshot.menuGlass);
            break;
        }
    }
    if (parentWidget() == nullptr) {
        setEnvironment(environment().withGlass(snapshot.menuGlass).withCompact(true));
    }
    updateHeader(snapshot);
    updateStatus(snapshot);
    updatePairing(snapshot);
    updateRows(snapshot, moving);
    if (first) {
        // Opening on a question kept from the last opening: it is what the panel is for now.
        for (const auto kind : {PanelRow::Kind::cableOffer, PanelRow::Kind::wifiAllow}) {
            if (const auto found = rows_.find(kind); found != rows_.end() && revealing_.isNull()) {
                keepInView(found->second.widget);
            }
        }
    }
    updateFootnote(snapshot);
    updateFooter(snapshot, moving);
    // Pieces made since are handed the panel's look.
    setEnvironment(environment());
    measureRemade();
    applyGates();
    setAttribute(Qt::WA_TransparentForMouseEvents, !guard_.takesClicks());
    fitHeight();
    reveal();
}

void PanelContent::keepInView(QWidget* row) {
    if (!revealing_.isNull()) {
        revealing_->removeEventFilter(this);
    }
    revealing_ = row;
    if (row != nullptr) {
        row->installEventFilter(this);
    }
}

bool PanelContent::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutRequest && (watched == rowsBlock_ || watched == pinned_) &&
        std::ranges::any_of(leaving_, [](const QPointer<QWidget>& gone) { return !gone.isNull(); })) {
        // A row closing on its way out: the middle follows it down, frame by frame.
        fitHeight();
    }
    if (type == QEvent::Resize && watched == scroll_->viewport()) {
        // The pinned rows keep clear of the scroller's column while it shows, so their edge
        // lines up with the rows under them.
        pinnedLayout_->setContentsMargins(0, 0, std::max(0, scroll_->width() - scroll_->viewport()->width()),
                                          spacing);
        pinnedLayout_->activate();
    }
    if ((type == QEvent::Resize || type == QEvent::Move) && !revealing_.isNull() &&
        (watched == scroll_->viewport() || watched == revealing_.data())) {
        reveal();
    }
    return DesignWidget::eventFilter(watched, event);
}

void PanelContent::reveal() {
    QWidget* row = revealing_.data();
    if (row == nullptr || !row->isVisibleTo(body_)) {
        return;
    }
    // Where the middle has laid the row out so far: asked again as the layout goes on.
    const int top = row->mapTo(body_, QPoint(0, 0)).y();
    const int bottom = top + row->height();
    const int view = scroll_->viewport()->height();
    auto* bar = scroll_->verticalScrollBar();
    int value = bar->value();
    if (bottom > value + view) {
        value = bottom - view;
    }
    if (top < value) {
        value = top;
    }
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

design::DesignEnvironment PanelContent::motionEnvironment() const {
    // The panel's effective reduce motion decides the rows' motion as it decides the guard's time.
    design::DesignEnvironment env = environment();
    env.reduceMotionOverride = reduceMotion_;
    return env;
}

void PanelContent::updateHeader(const PanelSnapshot& snapshot) {
    auto made = panel::PanelHeader::make(snapshot.companion, snapshot.status());
    if (header_ == made) {
        return;
    }
    const bool sameChip = header_ && header_->chip && made.chip &&
                          panel::PulseChipLabel::make(*header_->chip) == panel::PulseChipLabel::make(*made.chip);
    header_ = made;
    if (sameChip) {
        return;
    }
    retire(headerStatus_, false);
    if (made.chip) {
        headerStatus_ = new PulseChipView(
            panel::PulseChipLabel::make(*made.chip),
            [this] {
                if (actions_.openDiagnostics) {
                    actions_.openDiagnostics();
                }
            },
            headerBar_);
    } else {
        headerStatus_ = new design::MacStatus(q(made.statusText), made.signal, true, headerBar_);
        headerStatus_->setObjectName("statusCapsule");
    }
    headerLine_->addWidget(headerStatus_, 0, Qt::AlignVCenter);
    headerStatus_->show();
}

void PanelContent::updateStatus(const PanelSnapshot& snapshot) {
    auto device = panel::DeviceRow::make(snapshot.companion);
    if (device_ != device) {
        const auto make = [](const panel::DeviceRow& shown) {
            design::MacTitleRow::Options options;
            if (shown.subtitle) {
                options.subtitle = q(*shown.subtitle);
            }
            QLabel* trailing = nullptr;
            if (shown.trailing) {
                trailing = lineText(q(*shown.trailing), 13, 400, design::MacColor::textSecondary(), nullptr);
                trailing->setContentsMargins(0, 0, 12, 0);
                trailing->setObjectName("deviceDetail");
            }
            return new design::MacTitleRow(q(shown.title), options, trailing);
        };
        auto* row = make(device);
        if (device.trailing && row->sizeHint().width() > columnWidth()) {
            // The detail beside the title would cut the title short: it goes under it, as a
            // waiting iPad's does (the row keeps its height when input is paused).
            delete row;
            row = make({device.title, device.trailing, std::nullopt});
        }
        row->setObjectName("deviceRow");
        row->setAccessibleName(q(device.title));
        statusLayout_->insertWidget(0, row);
        // Shown now, not when the layout would show it later: a hidden row takes no room, and
        // the content is measured below as it will be drawn.
        row->show();
        remade(deviceRank, deviceRow_, row);
        retire(deviceRow_, false);
        deviceRow_ = row;
        device_ = std::move(device);
    }

    const auto activity = panel::LinkActivity::make(snapshot.status().packets, snapshot.currentRate);
    rateText_->setText(q(activity.text));
    setColour(rateText_, activity.idle ? design::MacColor::textSecondary() : design::MacColor::text());
    sparkline_->setRates(snapshot.rates, activity.idle);
    sparkline_->setAccessibleName({});

    std::vector<design::MacStats::Item> items;
    for (const auto& stat : panel::panelStats(snapshot.companion, snapshot.status(), snapshot.allowedApps)) {
        items.push_back({q(stat.title), q(stat.value), std::nullopt});
    }
    bool same = items.size() == stats_->items().size();
    for (std::size_t i = 0; same && i < items.size(); ++i) {
        same = items[i].label == stats_->items()[i].label && items[i].value == stats_->items()[i].value;
    }
    if (!same) {
        stats_->setItems(std::move(items));
    }
}

void PanelContent::updatePairing(const PanelSnapshot& snapshot) {
    const auto& status = snapshot.status();
    std::optional<std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>>> shown;
    // As the settings window shows it: only while Wi-Fi can take the code.
    if (auto offer = dirida_zurudidor_core::PairingOffer::shown(status)) {
        shown.emplace(std::move(offer->code), std::move(offer->qr), offer->attemptsLeft);
    }
    if (shown == pairingShown_) {
        return;
    }
    pairingShown_ = shown;
    QWidget* old = pairing_;
    pairing_ = nullptr;
    if (shown) {
        // The panel is too narrow for the code beside the QR code: the texts go under it.
        pairing_ = new PairingCodeTile(std::get<0>(*shown), std::get<1>(*shown), std::get<2>(*shown), true, body_);
        // Between the statistics and the attention rows.
        bodyLayout_->insertWidget(bodyLayout_->indexOf(rowsBlock_), pairing_);
        pairing_->show();
    }
    remade(pairingRank, old, pairing_);
    retire(old, false);
}

void PanelContent::retire(QWidget* widget, bool moving) {
    if (widget == nullptr) {
        return;
    }
    if (!moving) {
        // It may be the control whose click is running (its action changed the model and the
        // model's notice came back here): out of the panel now, deleted once it has returned.
        widget->hide();
        if (QWidget* parent = widget->parentWidget(); parent != nullptr && parent->layout() != nullptr) {
            parent->layout()->removeWidget(widget);
        }
        widget->setParent(nullptr);
        widget->deleteLater();
        std::erase_if(retired_, [](const QPointer<QWidget>& old) { return old.isNull(); });
        retired_.emplace_back(widget);
        return;
    }
    leaving_.emplace_back(widget);
    design::leave(widget, motionEnvironment(), [this](QWidget* gone) {
        gone->hide();
        QWidget* parent = gone->parentWidget();
        if (parent != nullptr && parent->layout() != nullptr) {
            parent->layout()->removeWidget(gone);
        }
        gone->deleteLater();
        std::erase_if(leaving_, [gone](const QPointer<QWidget>& w) { return w.isNull() || w == gone; });
        if (parent == pinned_ && pinnedLayout_->isEmpty()) {
            pinned_->hide();
        }
        // The room it kept to the end goes with it.
        fitHeight();
    });
}

void PanelContent::updateRows(const PanelSnapshot& snapshot, bool moving) {
    auto wanted = panel::PanelRowList::make(snapshot.rows);
    // Rows that went: out with the exit motion.
    for (auto it = rows_.begin(); it != rows_.end();) {
        const bool kept = std::ranges::any_of(wanted, [&](const PanelRow& row) { return row.kind == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        if (it->first == PanelRow::Kind::wifiAllow) {
            wifiButtons_.clear();
        } else if (it->first == PanelRow::Kind::cableOffer) {
            cableButtons_.clear();
        }
        retire(it->second.widget, moving);
        it = rows_.erase(it);
    }
    int index = 0;
    for (const auto& row : wanted) {
        // The settings notice is pinned above the middle; the others keep their order in it.
        const bool pinned = row.kind == PanelRow::Kind::settingsNotice;
        QVBoxLayout* place = pinned ? pinnedLayout_ : rowsLayout_;
        auto found = rows_.find(row.kind);
        if (found != rows_.end() && found->second.row == row && !found->second.widget.isNull()) {
            if (row.kind == PanelRow::Kind::pauseInput && !pauseRow_.isNull() &&
                pauseRow_->isOn() != snapshot.paused) {
                pauseRow_->setOn(snapshot.paused);
            }
            if (!pinned) {
                index = rowsLayout_->indexOf(found->second.widget) + 1;
            }
            continue;
        }
        QWidget* made = makeRow(row, snapshot);
        made->setObjectName(rowName(row.kind));
        if (found != rows_.end()) {
            // The same row with other content: in its place, without motion.
            QWidget* old = found->second.widget;
            place->insertWidget(place->indexOf(old), made);
            remade(rankOf(row.kind), old, made);
            retire(old, false);
            found->second = {made, row};
        } else {
            place->insertWidget(pinned ? 0 : index, made);
            rows_[row.kind] = {made, row};
            if (moving) {
                design::arriveIn(made, motionEnvironment());
            }
        }
        // A new question, or one waiting when the panel opens: its answers must not stay below
        // the fold.
        if (row.kind == PanelRow::Kind::wifiAllow || row.kind == PanelRow::Kind::cableOffer) {
            keepInView(made);
        }
        made->show();
        if (!pinned) {
            index = rowsLayout_->indexOf(made) + 1;
        }
    }
    // A row leaving with its motion keeps the block up until it has gone.
    pinned_->setVisible(!pinnedLayout_->isEmpty());
}

QWidget* PanelContent::makeRow(const PanelRow& row, const PanelSnapshot& snapshot) {
    if (row.kind == PanelRow::Kind::pauseInput) {
        auto* toggle = new design::MacToggleRow(
            q(row.title), row.subtitle ? std::optional<QString>(q(*row.subtitle)) : std::optional<QString>(),
            row.hint ? std::optional<QString>(q(*row.hint)) : std::optional<QString>(), false, std::nullopt,
            snapshot.paused,
            [this](bool on) {
                if (actions_.setPaused) {
                    actions_.setPaused(on);
                }
            },
            rowsBlock_);
        pauseRow_ = toggle;
        return toggle;
    }
    if (row.kind == PanelRow::Kind::wifiAllow && wifi_) {
        wifiButtons_.clear();
        return makeQuestionRow(panel::WifiAllowRow::asQuestion(wifi_->question), "wifiAllowRow", "wifi", wifiButtons_,
                               [this](bool allow) {
                                   if (!wifi_ || !actions_.answerWifi) {
                                       return;
                                   }
                                   if (const auto answer = wifi_->press(allow)) {
                                       actions_.answerWifi(*answer);
                                   }
                               });
    }
    if (row.kind == PanelRow::Kind::cableOffer && cable_) {
        cableButtons_.clear();
        return makeQuestionRow(panel::CableOfferRow::question(cable_->offer), "cableOfferRow", "cable", cableButtons_,
                               [this](bool accept) {
                                   if (!cable_ || !actions_.answerCable) {
                                       return;
                                   }
                                   if (const auto answer = cable_->press(accept)) {
                                       actions_.answerCable(*answer);
                                   }
                               });
    }

    // The rows the settings window shows too, worded and answered as there.
    PanelRow shown = row;
    std::vector<std::pair<QString, std::function<void()>>> extra;
    if (row.kind == PanelRow::Kind::keyRequest && row.chord) {
        const settings::KeyRequestRow request{*row.chord};
        shown.title = request.title();
        shown.subtitle = request.subtitle();
        shown.stacked = true;
    } else if (row.kind == PanelRow::Kind::keychain && row.keychainNeed) {
        keyButtons_.clear();
        const auto texts = settings::LinkKeyRow::make(*row.keychainNeed, row.keychainLock, row.keychainLockedCopies);
        shown.title = texts.title;
        shown.subtitle = texts.subtitle;
        shown.signal = PanelRow::Signal::failed;
        shown.stacked = true;
        // Only the buttons that can help with this lock are offered.
        shown.buttons.clear();
        for (const auto& offered : texts.buttons) {
            using Action = dirida_zurudidor_core::LinkKeyCopy::Action;
            shown.buttons.push_back(
                {std::string(offered.title),
                 offered.primary ? panel::ButtonKind::primary : panel::ButtonKind::secondary,
                 offered.action == Action::retry    ? panel::RowAction::retryLinkKey
                 : offered.action == Action::newKey ? panel::RowAction::makeNewPairingKey
                 : offered.action == Action::goOn   ? panel::RowAction::goOnWithoutLockedCopy
                                                    : panel::RowAction::useFoundPairingKey});
        }
    }

    design::MacTitleRow::Options options;
    if (shown.subtitle) {
        // A subtitle may hold a command ("--reload-rules"): no line ends inside it.
        options.subtitle = q(dirida_zurudidor_core::keepNamesWhole(*shown.subtitle));
    }
    if (shown.signal != PanelRow::Signal::none) {
        options.signal = shown.signal == PanelRow::Signal::on ? design::Signal::on : design::Signal::failed;
    }
    options.stacked = shown.stacked;
    if (shown.hint) {
        options.hint = q(*shown.hint);
    }
    auto* trailing = new QWidget;
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    if (row.kind == PanelRow::Kind::keyRequest && row.chord) {
        const auto chord = *row.chord;
        for (const bool allow : {true, false}) {
            auto* button = new design::MacButton(
                q(allow ? settings::KeyRequestRow::allowButton : settings::KeyRequestRow::notNowButton),
                allow ? design::MacButton::Kind::primary : design::MacButton::Kind::secondary, false, true,
                [this, chord, allow] {
                    if (actions_.answerKey) {
                        actions_.answerKey(chord, allow);
                    }
                },
                trailing);
            button->setObjectName(allow ? "allowKey" : "notNowKey");
            line->addWidget(button);
        }
    }
    for (const auto& button : shown.buttons) {
        const auto action = button.action;
        const auto lock = row.keychainLock;
        auto* view = new design::MacButton(
            q(button.title), kindOf(button.kind), false, true,
            [this, action, lock] {
                // A new key is made for the question this row asked, not whatever shows by now.
                if (action == panel::RowAction::makeNewPairingKey) {
                    if (actions_.newPairingKey) {
                        actions_.newPairingKey(lock);
                    }
                } else if (actions_.row) {
                    actions_.row(action);
                }
            },
            trailing);
        view->setObjectName(buttonName(action));
        if (row.kind == PanelRow::Kind::keychain) {
            keyButtons_.emplace_back(view);
        }
        line->addWidget(view);
    }
    if (shown.showMeHow) {
        const auto action = *shown.showMeHow;
        auto* link = new design::MacLinkButton(
            q(panel::PanelRowList::showMeHowTitle),
            [this, action] {
                if (actions_.row) {
                    actions_.row(action);
                }
            },
            trailing);
        link->setObjectName("showMeHow");
        link->setToolTip(q(panel::PanelRowList::showMeHowHint));
        link->setAccessibleDescription(q(panel::PanelRowList::showMeHowHint));
        line->addWidget(link);
    }
    if (line->count() == 0) {
        delete trailing;
        trailing = nullptr;
    } else if (shown.stacked) {
        line->addStretch();
    }
    auto* view = new design::MacTitleRow(q(shown.title), options, trailing, rowsBlock_);
    view->setAccessibleName(q(shown.title));
    return view;
}

QWidget* PanelContent::makeQuestionRow(const core::PairingQuestion& question, const QString& rowName,
                                       const QString& buttonPrefix, std::vector<QPointer<QWidget>>& buttons,
                                       std::function<void(bool)> answer) {
    auto* row = new PairingQuestionRow(question, std::move(answer), rowsBlock_);
    row->setObjectName(rowName);
    row->code()->setObjectName(buttonPrefix + "Code");
    row->allowButton()->setObjectName(buttonPrefix + "Allow");
    row->notNowButton()->setObjectName(buttonPrefix + "NotNow");
    buttons.emplace_back(row->notNowButton());
    buttons.emplace_back(row->allowButton());
    return row;
}

void PanelContent::updateFootnote(const PanelSnapshot& snapshot) {
    const auto footnote = panel::panelFootnote(snapshot.noReceiverMessage);
    if (footnote == footnoteShown_) {
        return;
    }
    footnoteShown_ = footnote;
    QWidget* old = footnote_;
    footnote_ = nullptr;
    if (footnote) {
        // A file name or an option in the reason stays on one line.
        footnote_ = new design::MacFoot(q(dirida_zurudidor_core::keepNamesWhole(*footnote)), body_);
        footnote_->setObjectName("footnote");
        // After the rows, before the stretch at the end.
        bodyLayout_->insertWidget(bodyLayout_->indexOf(rowsBlock_) + 1, footnote_);
        footnote_->show();
    }
    remade(footnoteRank, old, footnote_);
    retire(old, false);
}

void PanelContent::updateFooter(const PanelSnapshot& snapshot, bool moving) {
    const auto items = panel::panelFooter(snapshot.rows.deepRecordingOn, snapshot.markShortcutWorks);
    for (auto it = footer_.begin(); it != footer_.end();) {
        const bool kept = std::ranges::any_of(items, [&](const auto& item) { return item.command == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        retire(it->second.first, moving);
        it = footer_.erase(it);
    }
    int index = 0;
    for (const auto& item : items) {
        auto found = footer_.find(item.command);
        if (found != footer_.end() && found->second.second == item && !found->second.first.isNull()) {
            index = footerLayout_->indexOf(found->second.first) + 1;
            continue;
        }
        const auto command = item.command;
        auto run = [this, command] {
            if (actions_.footer) {
                actions_.footer(command);
            }
        };
        auto* made = new design::MacMenuItem(q(item.title), q(item.shortcutText), run, footerBox_);
        made->setObjectName(QString("footer%1").arg(static_cast<int>(command)));
        if (item.keyboardShortcut) {
            // Answered while the panel is the active window.
            auto* shortcut = new QShortcut(QKeySequence(q(*item.keyboardShortcut)), made);
            connect(shortcut, &QShortcut::activated, this, run);
        }
        if (found != footer_.end()) {
            QWidget* old = found->second.first;
            footerLayout_->insertWidget(footerLayout_->indexOf(old), made);
            retire(old, false);
            found->second = {made, item};
        } else {
            footerLayout_->insertWidget(index, made);
            footer_[command] = {made, item};
            // Only "Mark this moment" comes and goes, with the rows' motion.
            if (moving) {
                design::arriveIn(made, motionEnvironment());
            }
        }
        made->show();
        index = footerLayout_->indexOf(made) + 1;
    }
}

PanelContent::Heights PanelContent::measure() {
    const int width = columnWidth();
    // Pieces came, went or changed since the column was last measured: measure afresh.
    for (int i = 0; i < bodyLayout_->count(); ++i) {
        if (QWidget* part = bodyLayout_->itemAt(i)->widget()) {
            part->updateGeometry();
        }
    }
    int leavingHeight = 0;
    for (const auto& gone : leaving_) {
        if (!gone.isNull()) {
            // What it still takes of its column (its height closes as it leaves).
            leavingHeight += std::min(std::max(heightOf(gone, width), gone->minimumHeight()), gone->maximumHeight()) +
                             rowsLayout_->spacing();
        }
    }
    Heights heights;
    heights.body = std::max(0, heightOf(body_, width) - leavingHeight);
    heights.leaving = leavingHeight;
    // Everything in the column but the middle, measured as the column lays it out.
    const QMargins margins = layout_->contentsMargins();
    heights.outside = margins.top() + margins.bottom();
    for (int i = 0; i < layout_->count(); ++i) {
        QLayoutItem* item = layout_->itemAt(i);
        if (item->widget() == scroll_) {
            continue;
        }
        // A part's own limits (the header's and the divider's fixed heights) bound what its
        // contents ask for.
        QWidget* part = item->widget();
        if (part != nullptr && part->isHidden()) {
            continue;
        }
        heights.outside +=
            part != nullptr ? std::clamp(heightOf(part, width), part->minimumHeight(), part->maximumHeight())
                            : item->sizeHint().height();
    }
    heights.room =
        heightLimit_ ? std::max(0, *heightLimit_ - heights.outside) : std::numeric_limits<int>::max();
    return heights;
}

void PanelContent::fitHeight() {
    const auto heights = measure();
    // The thin scroller shows only when the rows do not fit.
    scroll_->setVerticalScrollBarPolicy(heights.body > heights.room ? Qt::ScrollBarAsNeeded
                                                                    : Qt::ScrollBarAlwaysOff);
    // Rows on their way out keep the room they still take, so nothing under them is cut while
    // they close; the window aims at the height without them.
    scroll_->setFixedHeight(std::min(heights.body + heights.leaving, heights.room));
    restHeight_ = heights.outside + std::min(heights.body, heights.room);
    adjustSize();
}

void PanelContent::setHeightLimit(std::optional<int> limit) {
    if (heightLimit_ == limit) {
        return;
    }
    heightLimit_ = limit;
    fitHeight();
}

void PanelContent::reset() {
    wifi_.reset();
    cable_.reset();
    pending_.clear();
    keyPause_ = {};
    moved_ = {};
    // The next opening is a first appearance: its rows neither move in nor block clicks,
    // and it shows them from the top (the device row first), wherever they were scrolled.
    guard_ = {};
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    revealing_.clear();
    scroll_->verticalScrollBar()->setValue(0);
}

void PanelContent::dropWaits(Waiter waiter) {
    // A question's next row has a gate of its own, whose waits count from 1 again.
    std::erase_if(pending_, [waiter](const Pending& p) { return p.waiter == waiter; });
}

void PanelContent::schedule(std::uint64_t token, base::Instant at, base::Instant now, Waiter waiter) {
    pending_.push_back({token, at, waiter});
    const auto wait = at > now ? at - now : base::Duration{};
    const int ms = static_cast<int>((wait.count() + 999'999) / 1'000'000);
    QTimer::singleShot(ms, this, [this, at] { wake(at); });
}

void PanelContent::wake(base::Instant now) {
    now_ = std::max(now_, now);
    std::vector<Pending> due;
    std::erase_if(pending_, [&](const Pending& p) {
        if (p.at <= now) {
            due.push_back(p);
            return true;
        }
        return false;
    });
    for (const auto& p : due) {
        if (p.waiter == Waiter::rowsGuard) {
            guard_.wake(p.token);
        } else if (p.waiter == Waiter::wifiGate && wifi_) {
            wifi_->gate.wake(p.token);
        } else if (p.waiter == Waiter::cableGate && cable_) {
            cable_->gate.wake(p.token);
        }
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, !guard_.takesClicks());
    applyGates();
}

void PanelContent::remade(int rank, QWidget* before, QWidget* made) {
    if (opening_) {
        return;
    }
    // The part going is measured now, with the look it was drawn in.
    remade_.push_back({rank, laidOutHeight(before), made});
}

void PanelContent::measureRemade() {
    for (const auto& part : remade_) {
        const int height = laidOutHeight(part.made);
        if (const auto until = moved_.resized(part.rank, part.before, height, now_)) {
            schedule(0, *until, now_, Waiter::moved);
        }
    }
    remade_.clear();
}

int PanelContent::laidOutHeight(QWidget* part) {
    if (part == nullptr) {
        return 0;
    }
    // Within the part's own limits, as the column lays it out (a row is never below its tile's
    // height, whatever its pieces ask for before they were laid out once).
    return std::clamp(heightOf(part, columnWidth()), part->minimumHeight(), part->maximumHeight());
}

bool PanelContent::pauseRowTakesClicks() const {
    return guard_.takesClicks() && moved_.takesClicks(rankOf(PanelRow::Kind::pauseInput), now_);
}

void PanelContent::applyMoved() {
    const auto hold = [this](QWidget* part, int rank) {
        if (part != nullptr) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents, !moved_.takesClicks(rank, now_));
        }
    };
    for (const auto& [kind, slot] : rows_) {
        hold(slot.widget, rankOf(kind));
    }
    hold(pairing_, pairingRank);
    hold(footerBox_, footerRank);
}

void PanelContent::applyGates() {
    applyMoved();
    for (const auto& button : wifiButtons_) {
        if (!button.isNull()) {
            button->setEnabled(wifiAnswerOpen());
        }
    }
    for (const auto& button : cableButtons_) {
        if (!button.isNull()) {
            button->setEnabled(cableAnswerOpen());
        }
    }
    for (const auto& button : keyButtons_) {
        if (!button.isNull()) {
            button->setEnabled(keyRowTakesClicks());
        }
    }
}

}  // namespace dirida_zurudidor::panel_views
