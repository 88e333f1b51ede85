/*
 * Shows the installed apps that can be added to the allow list, and draws them again from one
 * computed view whenever something changes. Typing, a page choice and the model's reports all end
 * in build(), which makes view_ from the model's lists and input_, then replaces the caption, the
 * results and the footnote. The search field stays in place meanwhile, so its text and cursor
 * survive. A click on a cell only calls the model; the grid follows once the model reports a
 * changed allow list. Cells, buttons and dots know no model, just the callbacks handed to them.
 */
#include "DiridaZurudidor/SettingsViews/MacAppPicker.h"

#include <QGridLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/SettingsViews/AppIcon.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Retire.h"
#include "DiridaZurudidorDesign/Glyphs.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using settings::AppPickerView;
using Property = CompanionModel::Property;

namespace {
constexpr double iconSide = 38;
constexpr double badgeSide = 16;
constexpr double hoverScale = 1.06;
// Tied to the page size: three rows of eight hold the 24 apps of a page. With fewer columns a full
// page would need a fourth row, which the well's fixed height has no room for.
constexpr int columns = 8;
}  // namespace

PickerCell::PickerCell(settings::AppKey app, bool full, std::function<void()> action, QWidget* parent)
    : DesignWidget(parent), app_(std::move(app)), full_(full), action_(std::move(action)) {
    setPressable(true);
    setEnabled(!full_);
    setFixedHeight(height);
    setMinimumWidth(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(qs(app_.name));
    setAccessibleName(qs(AppPickerView::cellLabel(app_, full_)));
    // iconScale() reads the hover state while painting, so a hover change needs a repaint to show.
    connect(this, &DesignWidget::hoverChanged, this, [this] { update(); });
}

double PickerCell::iconScale() const { return hovering() && !full_ ? hoverScale : 1.0; }

// The opacity is set before anything is drawn, so a full wheel fades icon, badge and name alike.
// Only the icon and the badge are drawn inside the scaled part.
void PickerCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (full_) {
        p.setOpacity(0.5);
    }
    const QFont nameFont = design::macFont(10.5, 400);
    const double nameHeight = QFontMetricsF(nameFont).height();
    // Centred, but never so high that the badge is cut at the cell's top.
    const double top = std::max((height - (iconSide + 4 + nameHeight)) / 2, 4.0);
    const QPointF centre(width() / 2.0, top + iconSide / 2);
    p.save();
    // With the origin at the icon's centre, the hover scale grows the icon evenly to all sides.
    // The icon then runs from -19 to 19 and the badge from 7 to 23 across and from -23 to -7 down.
    p.translate(centre);
    p.scale(iconScale(), iconScale());
    const QRectF icon(-iconSide / 2, -iconSide / 2, iconSide, iconSide);
    drawAppIcon(p, icon, qs(app_.bundleID), qs(app_.name));
    // Over the icon's top trailing corner, moved 4 points right and 4 up.
    const QRectF badge(icon.right() - badgeSide + 4, icon.top() - 4, badgeSide, badgeSide);
    p.setPen(Qt::NoPen);
    p.setBrush(design::MacColor::bright());
    p.drawEllipse(badge);
    design::glyphs::draw(p, design::Glyph::plus, badge, 10, design::MacColor::dark(), true);
    // Back to plain widget coordinates before the name, which keeps its size and place under the
    // pointer.
    p.restore();
    const QRectF nameBox((width() - 64.0) / 2, top + iconSide + 4, 64, nameHeight);
    const QString shown = QFontMetricsF(nameFont).elidedText(qs(app_.name), Qt::ElideRight, 64);
    p.setFont(nameFont);
    p.setPen(design::MacColor::textSecondary());
    p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop, shown);
}

// An empty callback is allowed and does nothing. Adding the app can make the picker rebuild and
// retire this very cell, so nothing here uses the cell after the call.
void PickerCell::activated() {
    if (!full_ && action_) {
        action_();
    }
}

PagerButton::PagerButton(bool next, bool enabled, std::function<void()> action, QWidget* parent)
    : DesignWidget(parent), next_(next), action_(std::move(action)) {
    setPressable(true);
    setFixedSize(28, 28);
    setEnabled(enabled);
    setAccessibleName(next ? QStringLiteral("Next page") : QStringLiteral("Previous page"));
}

void PagerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.35);
    p.setPen(Qt::NoPen);
    p.setBrush(design::MacTone::raised(environment().menuGlass));
    p.drawEllipse(QRectF(rect()));
    design::glyphs::draw(p, next_ ? design::Glyph::chevronRight : design::Glyph::chevronLeft, QRectF(rect()), 11,
                         design::MacColor::textSecondary(), true);
}

// The action shows another page, which rebuilds the pager and retires this button, so the call
// stays the last step.
void PagerButton::activated() {
    if (isEnabled() && action_) {
        action_();
    }
}

PageDots::PageDots(std::size_t count, std::size_t shown, std::function<void(std::int64_t)> choose, QWidget* parent)
    : DesignWidget(parent), count_(count), shown_(shown), choose_(std::move(choose)) {
    setFixedSize(sizeHint());
    setAccessibleName(qs("Page " + std::to_string(shown + 1) + " of " + std::to_string(count)));
}

// The dots and the gaps between them, plus the reach on both sides so that the outer dots keep
// their full tap area. Three pages give 3 * 6 + 2 * 7 + 2 * 4 = 40 wide and 6 + 2 * 4 = 14 high.
// The count is unsigned, so zero pages must be caught before one is subtracted.
QSize PageDots::sizeHint() const {
    const double width = static_cast<double>(count_) * dot + static_cast<double>(count_ > 0 ? count_ - 1 : 0) * gap;
    return {static_cast<int>(std::ceil(width + 2 * reach)), static_cast<int>(dot + 2 * reach)};
}

// Dots start 13 points apart, after the reach: dot 0 at x = 4, dot 1 at 17, dot 2 at 30.
QRectF PageDots::dotRect(std::size_t index) const {
    return {reach + static_cast<double>(index) * (dot + gap), reach, dot, dot};
}

// The tap areas are 14 points wide but only 13 apart, so neighbours share a strip of one point;
// there the lower page wins, because it is tested first. Dot 0 takes x from 0 to 14 and dot 1 from
// 13 to 27, so x = 13.5 gives page 0. Indexes count from 0.
std::optional<std::int64_t> PageDots::dotAt(const QPointF& point) const {
    for (std::size_t i = 0; i < count_; ++i) {
        if (dotRect(i).adjusted(-reach, -reach, reach, reach).contains(point)) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

void PageDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < count_; ++i) {
        p.setBrush(i == shown_ ? design::MacColor::bright() : design::MacColor::white(0.22));
        p.drawEllipse(dotRect(i));
    }
}

void PageDots::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (auto index = dotAt(event->position())) {
            // Choosing a page rebuilds the results, and this widget is retired with them; no
            // member may be used after this call.
            choose_(*index);
        }
    }
}

SearchCapsule::SearchCapsule(std::function<void(const QString&)> changed, QWidget* parent)
    : DesignWidget(parent), field_(new QLineEdit(this)) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field_->setObjectName("search");
    field_->setFrame(false);
    field_->setFont(design::macFont(14, 400));
    field_->setPlaceholderText(qs(AppPickerView::placeholder));
    field_->setStyleSheet("QLineEdit { background: transparent; color: rgb(243,243,245); border: none; }");
    auto* layout = new QHBoxLayout(this);
    // 16 points before the magnifier (13) and 8 after it; 12 after the field.
    layout->setContentsMargins(16 + 13 + 8, 0, 12, 0);
    layout->addWidget(field_);
    // Runs on each change of the text, also one made by code through field(), so the results
    // follow without Return being pressed.
    connect(field_, &QLineEdit::textChanged, this, [changed = std::move(changed)](const QString& text) {
        changed(text);
    });
}

void SearchCapsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    design::paint::fillCapsule(p, QRectF(rect()), design::MacTone::raised(environment().menuGlass));
    // The magnifier: a ring and its handle, 13 points.
    const QPointF centre(16 + 5.5, height / 2.0 - 1);
    p.setPen(QPen(design::MacColor::textSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 4.6, 4.6);
    // The handle starts about 4.8 points from the centre on the diagonal, just outside the ring's
    // radius of 4.6, so the two strokes meet.
    p.drawLine(centre + QPointF(3.4, 3.4), centre + QPointF(6.8, 6.8));
}

// The order matters. The layout and the search field must stand before build(), which inserts
// around them, and the observer is registered before the scan is asked for, so that changes the
// scan causes are not missed.
MacAppPicker::MacAppPicker(std::shared_ptr<CompanionModel> model, QWidget* parent)
    : DesignWidget(parent),
      model_(std::move(model)),
      search_(new SearchCapsule([this](const QString& text) { setQuery(text); })) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(search_);
    build();
    // These three properties are what build() reads from the model; others leave the grid alone.
    // If build() comes to read another one, it must be added here.
    observer_ = model_->observe([this](Property property) {
        if (property == Property::allowlist || property == Property::installed || property == Property::isScanning) {
            build();
        }
    });
    model_->scanInstalledApps();
}

// The observer captures this, and the shared model can outlive the picker, so it must be taken off
// first.
MacAppPicker::~MacAppPicker() { model_->unobserve(observer_); }

void MacAppPicker::setQuery(const QString& query) {
    input_.setQuery(query.toStdString());
    build();
}

// The page is stored as given. The dots and the buttons go by what view_ makes of it,
// view_.shownPage, and not by input_.page.
void MacAppPicker::showPage(std::int64_t page) {
    input_.page = page;
    build();
}

// Searches the current results at any depth, since the cells sit inside the wells. The pointers
// serve only until the next build(), which replaces the cells.
std::vector<PickerCell*> MacAppPicker::cells() const {
    std::vector<PickerCell*> found;
    if (results_ != nullptr) {
        for (auto* cell : results_->findChildren<PickerCell*>()) {
            found.push_back(cell);
        }
    }
    return found;
}

QWidget* MacAppPicker::grid(const std::vector<settings::AppKey>& apps, int rows, const QString& name) {
    struct Well : design::DesignWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            design::paint::fillRounded(p, QRectF(rect()), 22, design::MacTone::sunken(environment().menuGlass));
        }
    };
    auto* well = new Well;
    well->setObjectName(name);
    // The height follows the rows asked for, not the number of apps, so a short last page keeps
    // the well as tall as a full one. The 24 are the layout's margins of 12 above and 12 below.
    well->setFixedHeight(static_cast<int>(AppPickerView::gridHeight(rows)) + 24);
    auto* layout = new QGridLayout(well);
    layout->setContentsMargins(4, 12, 4, 12);
    layout->setHorizontalSpacing(0);
    layout->setVerticalSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    // Each column gets an equal share even when no app falls into it, so three apps stand as wide
    // apart as eight would.
    for (int column = 0; column < columns; ++column) {
        layout->setColumnStretch(column, 1);
        layout->setColumnMinimumWidth(column, 10);
    }
    for (std::size_t i = 0; i < apps.size(); ++i) {
        // A copy for the click's callback: the vector belongs to view_, which the next build()
        // overwrites.
        const auto app = apps[i];
        auto* cell = new PickerCell(app, view_.full, [this, app] { model_->addAppKey(app.bundleID, app.name); });
        cell->setObjectName(qs(app.bundleID));
        // Fills row by row: app 10 goes to row 1, column 2.
        layout->addWidget(cell, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    return well;
}

QWidget* MacAppPicker::pager() {
    auto* row = new QWidget;
    row->setObjectName("pager");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addStretch(1);
    // The target page is worked out at the click, from the view_ of that moment.
    auto* previous = new PagerButton(false, view_.previousEnabled(), [this] { showPage(view_.previousPage()); });
    previous->setObjectName("previousPage");
    auto* next = new PagerButton(true, view_.nextEnabled(), [this] { showPage(view_.nextPage()); });
    next->setObjectName("nextPage");
    auto* dots = new PageDots(view_.pageCount, view_.shownPage, [this](std::int64_t page) { showPage(page); });
    dots->setObjectName("pageDots");
    layout->addWidget(previous, 0, Qt::AlignVCenter);
    layout->addWidget(dots, 0, Qt::AlignVCenter);
    layout->addWidget(next, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// Must run after the constructor has set the layout, whose type the cast relies on. view_ is made
// first, because the rest reads only from it.
void MacAppPicker::build() {
    view_ = AppPickerView::make(model_->allowlist(), model_->installed(), model_->isScanning(), input_);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // All three are null on the first build. search_ is left out on purpose, as replacing it would
    // take the focus away in the middle of typing.
    for (QWidget* old : {cap_, results_, foot_}) {
        if (old != nullptr) {
            layout->removeWidget(old);
            design::retire(old);
        }
    }
    cap_ = new design::MacCap(qs(AppPickerView::caption), qs(view_.note));
    cap_->setObjectName("pickerCaption");
    // Index 0 puts the caption above the search field; results and footnote are appended below it.
    layout->insertWidget(0, cap_);

    results_ = new QWidget;
    auto* results = new QVBoxLayout(results_);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(10);
    if (view_.looking) {
        auto* looking = new design::MacFoot(qs(AppPickerView::lookingText));
        looking->setObjectName("looking");
        results->addWidget(looking);
    } else {
        if (!view_.suggested.empty()) {
            results->addWidget(new design::MacCap(qs(AppPickerView::suggestedCaption), std::nullopt));
            results->addWidget(grid(view_.suggested, 1, "suggested"));
        }
        auto* listCaption = new design::MacCap(qs(view_.listCaption), std::nullopt);
        listCaption->setObjectName("listCaption");
        results->addWidget(listCaption);
        if (view_.emptyText) {
            auto* empty = new design::MacFoot(qs(*view_.emptyText));
            empty->setObjectName("emptyText");
            results->addWidget(empty);
        } else {
            results->addWidget(grid(view_.page, 3, "results"));
            if (view_.showsPager()) {
                results->addWidget(pager());
            }
        }
    }
    layout->addWidget(results_);
    foot_ = new design::MacFoot(qs(view_.footnote));
    foot_->setObjectName("pickerFoot");
    layout->addWidget(foot_);
    // The new wells and pager buttons read environment() when they paint, so this widget's
    // environment is passed down once they are all in place.
    DesignWidget::handDown(this, environment());
}

}  // namespace dirida_zurudidor::settings_views
