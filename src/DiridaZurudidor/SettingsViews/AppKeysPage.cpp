/*
 * Shows the allow list as numbered rows that can be dragged, removed or moved by named
 * accessibility actions, with an application picker below. The page watches the model and, when
 * the allow list changes, throws away the old rows and builds a new list from the current apps. A
 * grip turns mouse movement into vertical travel, the list feeds that to its drag state and places
 * the rows from it, and the drop becomes one move on the model. Rows are never renumbered in
 * place: the position each callback captures holds because the whole list is replaced after a
 * change.
 */
#include "DiridaZurudidor/SettingsViews/AppKeysPage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/SettingsViews/AppIcon.h"
#include "DiridaZurudidor/SettingsViews/Layout.h"
#include "DiridaZurudidor/SettingsViews/MacAppPicker.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Retire.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using settings::AppKeysTab;
using Property = CompanionModel::Property;

// At size 30 the widget is 32 by 32. The shadow, shifted 1 right and 1.5 down, ends at 31 and
// 31.5, so it still fits.
AppSticker::AppSticker(QString bundleID, QString name, double size, QWidget* parent)
    : DesignWidget(parent), bundleID_(std::move(bundleID)), name_(std::move(name)), size_(size) {
    // The hard shadow reaches 1.5 points past the circle.
    setFixedSize(static_cast<int>(std::ceil(size_ + 2)), static_cast<int>(std::ceil(size_ + 2)));
}

QSize AppSticker::sizeHint() const {
    return size();
}

void AppSticker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, size_, size_);
    p.setPen(Qt::NoPen);
    p.setBrush(design::MacColor::rgb(0, 0, 0, 0.6));
    p.drawEllipse(circle.translated(1, 1.5));
    QPainterPath clip;
    clip.addEllipse(circle);
    p.save();
    p.setClipPath(clip);
    // White shows wherever the icon is transparent, so the sticker stays a full disc.
    p.fillRect(circle, Qt::white);
    // The icon is drawn larger than the circle and cut by the clip: at size 30 it is 37.5 wide and
    // runs from -3.75 to 33.75, so its corners fall outside.
    const double icon = size_ * 1.25;
    drawAppIcon(p, QRectF(circle.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), bundleID_,
                name_);
    // Dropping the clip here keeps the outline below from being cut at the circle's edge.
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(design::MacColor::rgb(0, 0, 0, 0.85), 1.5));
    // Half the 1.5 pen width is taken off each side, so the ring's outer edge lies on the circle
    // instead of beyond it.
    p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
}

AppKeyGrip::AppKeyGrip(std::function<void(double)> changed, std::function<void()> ended, QWidget* parent)
    : DesignWidget(parent), changed_(std::move(changed)), ended_(std::move(ended)) {
    setFixedSize(24, 36);
    setCursor(Qt::OpenHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new design::GripDots, 0, Qt::AlignCenter);
    // The dots only draw: the whole frame takes the gesture.
    for (auto* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// An ignored press goes on to the parent widget, so other buttons are left to the row.
void AppKeyGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Global coordinates are needed because the grip moves along with its row during a drag: a
    // local position would move with it and spoil the travel.
    pressedAt_ = event->globalPosition();
    dragging_ = false;
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void AppKeyGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) {
        event->ignore();
        return;
    }
    const QPointF travel = event->globalPosition() - *pressedAt_;
    // The distance counts in both directions: a travel of (1, 1) is about 1.4 and still waits, (0,
    // 2) starts the drag. Once started it keeps reporting, even when the pointer comes back to
    // within 2 points of the press.
    if (!dragging_ && std::hypot(travel.x(), travel.y()) < minimumDistance) {
        return;
    }
    dragging_ = true;
    changed_(travel.y());
}

void AppKeyGrip::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressedAt_ || event->button() != Qt::LeftButton) {
        return;
    }
    // The grip settles its own state before calling out, since the drop can lead the page to
    // replace the list that holds this grip. A plain click never set dragging_, so it ends without
    // a call.
    pressedAt_.reset();
    setCursor(Qt::OpenHandCursor);
    if (std::exchange(dragging_, false)) {
        ended_();
    }
}

namespace {

// The row's named actions for assistive technology.
class AppKeyRowAccessible : public QAccessibleWidget {
public:
    explicit AppKeyRowAccessible(AppKeyRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    QStringList actionNames() const override { return AppKeyRow::actionNames(); }
    // The cast holds because the constructor accepts nothing but an AppKeyRow. Unknown names are
    // turned away by perform().
    void doAction(const QString& action) override { static_cast<AppKeyRow*>(widget())->perform(action); }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QLabel* text(const QString& value, double size, const QColor& colour) {
    auto* label = new QLabel(value);
    label->setFont(design::macFont(size, 400));
    // HexArgb carries the alpha into the style sheet, so a translucent colour stays translucent.
    label->setStyleSheet(QString("color: %1; background: transparent").arg(colour.name(QColor::HexArgb)));
    return label;
}

}  // namespace

QAccessibleInterface* appKeyRowAccessible(const QString& className, QObject* object) {
    // Qt asks with each class name from the object's own up to QObject: a row answers
    // only for its own class, so a class derived from it keeps an interface of its own.
    if (className != QLatin1String(AppKeyRow::staticMetaObject.className())) {
        return nullptr;
    }
    if (auto* row = qobject_cast<AppKeyRow*>(object)) {
        return new AppKeyRowAccessible(row);
    }
    return nullptr;
}

AppKeyRow::AppKeyRow(QWidget* content, std::function<void(const QString&)> act, QWidget* parent)
    : MacTile({}, content, parent), act_(std::move(act)) {
    // A function static runs its initialiser once, so the first row made installs the factory and
    // later rows skip it.
    static const bool installed = [] {
        QAccessible::installFactory(appKeyRowAccessible);
        return true;
    }();
    (void)installed;
}

QStringList AppKeyRow::actionNames() {
    return {QStringLiteral("Move up"), QStringLiteral("Move down"), QStringLiteral("Remove")};
}

// The name is checked before the callback runs because the list's callback treats whatever is
// neither "Move up" nor "Move down" as a removal.
bool AppKeyRow::perform(const QString& action) {
    if (!actionNames().contains(action)) {
        return false;
    }
    act_(action);
    return true;
}

AppKeyList::AppKeyList(std::shared_ptr<CompanionModel> model, std::vector<settings::AppKey> apps,
                       QWidget* parent)
    : DesignWidget(parent), model_(std::move(model)), apps_(std::move(apps)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (std::size_t i = 0; i < apps_.size(); ++i) {
        const auto& app = apps_[i];
        auto* number = text(QString::number(i + 1), 12, design::MacColor::textTertiary());
        number->setFixedWidth(16);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* name = text(qs(app.name), 14, design::MacColor::text());
        // Ignoring the label's own width lets a long name be cut short instead of pushing the grip
        // and the minus button out of the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* grip =
            new AppKeyGrip([this, i](double dy) { dragChanged(i, dy); }, [this, i] { dragEnded(i); });
        grip->setObjectName("grip");
        auto* minus = new design::MacIconButton(design::Glyph::minus, qs(AppKeysTab::removeLabel(app)),
                                                [this, i] { this->remove(i); });
        minus->setObjectName("remove");
        auto* content = new QWidget;
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(number, 0, Qt::AlignVCenter);
        layout->addWidget(new AppSticker(qs(app.bundleID), qs(app.name), 30), 0, Qt::AlignVCenter);
        layout->addWidget(name, 1, Qt::AlignVCenter);
        layout->addWidget(grip, 0, Qt::AlignVCenter);
        layout->addWidget(minus, 0, Qt::AlignVCenter);
        auto* row = new AppKeyRow(
            content,
            [this, i](const QString& action) {
                // rows_.size() is read when the action runs, by which time every row exists, and
                // not while the list is still being filled.
                if (action == QLatin1String("Move up")) {
                    applyMove(AppKeysTab::moveUp(static_cast<std::int64_t>(i), rows_.size()));
                } else if (action == QLatin1String("Move down")) {
                    applyMove(AppKeysTab::moveDown(static_cast<std::int64_t>(i), rows_.size()));
                } else {
                    this->remove(i);
                }
            },
            this);
        row->setObjectName(qs(app.bundleID));
        row->setAccessibleName(qs(AppKeysTab::rowLabel(i, app)));
        row->setFixedHeight(rowHeight);
        rows_.push_back(row);
        // One empty slot per row keeps moves_ in step with rows_, which layOut() relies on when it
        // indexes both.
        moves_.emplace_back();
    }
    layOut(false);
}

AppKeyList::~AppKeyList() = default;

// Finds the grip by the object name given in the constructor. A position past the end throws, as
// at() does.
QWidget* AppKeyList::grip(std::size_t position) const {
    return rows_.at(position)->findChild<QWidget*>("grip");
}

QSize AppKeyList::sizeHint() const {
    const int count = static_cast<int>(rows_.size());
    const int pitch = static_cast<int>(settings::AppKeyDrag::rowPitch);
    // The last row has no gap after it. With rows 56 apart and 50 high, three rows take 3 * 56 - 6
    // = 162; no rows take 0.
    return {200, count == 0 ? 0 : count * pitch - (pitch - rowHeight)};
}

// The row's resting place plus the shift the drag state gives it: at 56 apart, position 2 rests at
// 112.
int AppKeyList::targetY(std::size_t position) const {
    const double base = static_cast<double>(position) * settings::AppKeyDrag::rowPitch;
    return static_cast<int>(
        std::lround(base + drag_.rowShift(static_cast<std::int64_t>(position), rows_.size())));
}

void AppKeyList::resizeEvent(QResizeEvent*) {
    // A resize places the rows at once, which also ends eases still running.
    layOut(false);
}

void AppKeyList::layOut(bool animate) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* row = rows_[i];
        row->setFixedWidth(width());
        const QPoint target(0, targetY(i));
        const bool dragged = drag_.dragging() == static_cast<std::int64_t>(i);
        // stop() merely schedules the ease's deletion, so it is deleted here at once and cannot
        // move the row again. An ease that ran to its end has already cleared its QPointer.
        if (moves_[i]) {
            moves_[i]->stop();
            delete moves_[i].data();
        }
        if (!animate || dragged || row->pos() == target) {
            // The dragged row follows the pointer as it goes.
            row->move(target);
            continue;
        }
        auto* ease = new QVariantAnimation(this);
        ease->setDuration(shiftMillis);
        ease->setEasingCurve(QEasingCurve::OutQuad);
        // Starting from where the row is now lets an interrupted ease carry on without a jump.
        ease->setStartValue(row->pos());
        ease->setEndValue(target);
        // With the row as context, the connection goes away when the row does.
        connect(ease, &QVariantAnimation::valueChanged, row,
                [row](const QVariant& at) { row->move(at.toPoint()); });
        moves_[i] = ease;
        ease->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AppKeyList::dragChanged(std::size_t position, double translationY) {
    drag_.changed(static_cast<std::int64_t>(position), translationY);
    auto* row = rows_.at(position);
    // The shadow is made on the first report of a drag; later reports find it in place.
    if (row->graphicsEffect() == nullptr) {
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 10);
        shadow->setColor(design::MacColor::rgb(0, 0, 0, 0.6));
        row->setGraphicsEffect(shadow);
    }
    // The dragged row overlaps its neighbours, so it has to be above them.
    row->raise();
    layOut(true);
}

// The drag state is asked for the move first, then the rows are placed without easing. The model
// is told last, because its notice can make the page replace this list. Clearing the effect also
// deletes the shadow, which the row owns.
void AppKeyList::dragEnded(std::size_t position) {
    const auto move = drag_.ended(static_cast<std::int64_t>(position), rows_.size());
    rows_.at(position)->setGraphicsEffect(nullptr);
    // The drop lands at once; the list is then built again in the new order.
    layOut(false);
    applyMove(move);
}

// An empty move leaves the model untouched, so callers pass on their result unchecked.
void AppKeyList::applyMove(const std::optional<settings::AppKeyMove>& move) {
    if (move) {
        model_->moveAppKeys(move->from, move->toOffset);
    }
}

// The app is passed to the model by bundle id, not by position. A position past the end does
// nothing.
void AppKeyList::remove(std::size_t position) {
    if (position < apps_.size()) {
        model_->removeAppKey(apps_[position].bundleID);
    }
}

AppKeysPage::AppKeysPage(std::shared_ptr<CompanionModel> model, QWidget* parent)
    : MacPageStack(parent), model_(std::move(model)) {
    // The rows live in a block of their own, so a rebuild leaves the picker below and its state
    // alone.
    listBlock_ = new QWidget;
    auto* layout = new QVBoxLayout(listBlock_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    addBlock(listBlock_);
    picker_ = new MacAppPicker(model_);
    addBlock(picker_);
    build();
    observer_ = model_->observe([this](Property property) {
        if (property == Property::allowlist) {
            build();
        }
    });
}

AppKeysPage::~AppKeysPage() {
    // The observer captures this page and the model is shared, so it may outlive the page; without
    // this call it could notify a deleted object.
    model_->unobserve(observer_);
}

void AppKeysPage::build() {
    auto* layout = static_cast<QVBoxLayout*>(listBlock_->layout());
    design::clearLayout(layout);
    const auto& allowlist = model_->allowlist();
    layout->addWidget(new design::MacCap(qs(AppKeysTab::caption), qs(AppKeysTab::note(allowlist))));
    // Cleared before the branch, so list() gives null for an empty allow list and not a pointer to
    // the list just removed.
    list_ = nullptr;
    if (allowlist.apps.empty()) {
        design::MacTitleRow::Options options;
        options.hint = qs(AppKeysTab::emptyHint);
        auto* empty = new design::MacTitleRow(qs(AppKeysTab::emptyTitle), options, nullptr);
        empty->setObjectName("noApps");
        empty->setAccessibleDescription(qs(AppKeysTab::emptyHint));
        layout->addWidget(empty);
    } else {
        list_ = new AppKeyList(model_, allowlist.apps);
        list_->setObjectName("appKeyList");
        layout->addWidget(list_);
        // Negative spacing draws the foot note up towards the rows.
        layout->addSpacing(-static_cast<int>(design::MacFoot::pullUp));
        layout->addWidget(new design::MacFoot(qs(AppKeysTab::reorderFoot)));
    }
    // These widgets are new on each build, so the page's environment has to be handed to them
    // again.
    DesignWidget::handDown(listBlock_, environment());
}

}  // namespace dirida_zurudidor::settings_views
