/*
 * Builds the content of the two how-to windows and keeps it in step with the permission it
 * describes. A concrete window constructs HowToWindowView first and then passes its guide card to
 * start(), which reads the state and lays everything out. Later model notifications and returns to
 * the application lead to refresh(), which compares the permission and the route note with what is
 * on show and calls rebuild() only when one of them differs. rebuild() makes the header, tile,
 * notes and Done button again around the same card.
 */
#include "DiridaZurudidor/GuideViews/HowToWindows.h"

#include <QGuiApplication>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::guide_views {

namespace design = dirida_zurudidor_design;
using panel::GuideCard;
using panel::HowToWindow;
using dirida_zurudidor_core::GuideStage;

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// sizeHint() and paintEvent() of the header both use this font, so the height asked for matches
// the title drawn.
QFont titleFont() {
    QFont font = design::macFont(16, 500);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
    return font;
}

// The header's parts: brand disc, title, status; 12 points apart.
constexpr double headerSpacing = 12;
// Also stands in for the disc's edge when paintEvent() finds no disc.
constexpr double headerInset = 4;

// Around the window's content. The desktop's own title bar sits above it, so
// the top is as narrow as the sides.
constexpr int edge = 16;
constexpr int stackSpacing = 12;
// The foot note sits 4 points further from the tile.
constexpr int footGap = 4;

}  // namespace

// The title is no child widget: the layout holds only the disc, a stretch and the status, and
// paintEvent() draws the title between them.
HowToHeader::HowToHeader(QString title, QString statusText, bool statusOn, QWidget* parent)
    : DesignWidget(parent),
      title_(std::move(title)),
      status_(new design::MacStatus(std::move(statusText), statusOn ? design::Signal::on : design::Signal::failed,
                                    true, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(static_cast<int>(headerInset), 0, static_cast<int>(headerInset), 0);
    row->setSpacing(static_cast<int>(headerSpacing));
    auto* disc = new design::BrandCircle(true, false, this);
    row->addWidget(disc, 0, Qt::AlignVCenter);
    // The title is painted in the gap the stretch leaves.
    row->addStretch(1);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    // Painted text is invisible to assistive technology, so the title is also given as the
    // accessible name.
    setAccessibleName(title_);
}

QSize HowToHeader::sizeHint() const {
    const QSize base = DesignWidget::sizeHint();
    // The layout knows nothing of the painted title, so its line height is taken into account
    // here; otherwise a tall title could be cut off.
    return {base.width(), std::max(base.height(), static_cast<int>(std::ceil(design::paint::lineHeight(titleFont()))))};
}

void HowToHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto* disc = findChild<design::BrandCircle*>();
    // QRect::right() is one less than the true edge, hence the + 1: a disc 28 wide at x = 4
    // reports 31, so the title starts at 32 + 12 = 44.
    const double left = (disc != nullptr ? disc->geometry().right() + 1 : headerInset) + headerSpacing;
    const double right = status_->geometry().left() - headerSpacing;
    design::paint::text(painter, QRectF(left, 0, std::max(0.0, right - left), height()), title_, titleFont(),
                        design::MacColor::text());
}

HowToDoneButton::HowToDoneButton(bool primary, std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      button_(new design::MacButton(qs(HowToWindow::doneTitle),
                                    primary ? design::MacButton::Kind::primary : design::MacButton::Kind::secondary,
                                    true, false, std::move(close), this)) {
    button_->setObjectName(QStringLiteral("doneButton"));
    button_->setFixedWidth(buttonWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(button_);
}

// The base class is initialised before the members, so the glass preference is read from the model
// before the pointer is moved into model_. The model must not be null. Nothing is laid out yet,
// because allowed() is pure virtual here and cannot be called until the derived constructor runs.
HowToWindowView::HowToWindowView(std::shared_ptr<CompanionModel> model, HowToWindow::Permission permission,
                                 std::function<void()> close, QWidget* parent)
    : WindowSurface(model->preferences().menuGlass, parent),
      model_(std::move(model)),
      permission_(permission),
      close_(std::move(close)),
      stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(edge, edge, edge, edge);
    stack_->setSpacing(stackSpacing);
    setFixedWidth(width);
    // Escape presses Done, whichever state the window shows.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        // Calling an empty std::function throws, so a window without a close function ignores
        // Escape.
        if (close_) {
            close_();
        }
    });
    observer_ = model_->observe([this](CompanionModel::Property property) {
        if (property == CompanionModel::Property::preferences) {
            setGlass(model_->preferences().menuGlass);
        }
        // Runs for each property the model reports; refresh() returns early when nothing on show
        // has changed, or when start() has not yet run.
        refresh();
    });
}

// The observer captures this, so it has to be removed before the view goes.
HowToWindowView::~HowToWindowView() { model_->unobserve(observer_); }

void HowToWindowView::start(HowToGuide* guide) {
    guide_ = guide;
    // followCard() is not called here: the card arrives already built for the current state.
    shownAllowed_ = allowed();
    rebuild();
}

void HowToWindowView::refresh() {
    if (guide_ == nullptr) {
        return;
    }
    const bool nowAllowed = allowed();
    // A changed permission updates the card first and then rebuilds. With the permission
    // unchanged, a different route note still causes a rebuild; if both are the same, the widgets
    // are left alone.
    if (nowAllowed != shownAllowed_) {
        shownAllowed_ = nowAllowed;
        followCard(shownAllowed_);
    } else if (routeNote() == shownNote_) {
        return;
    }
    rebuild();
}

void HowToWindowView::rebuild() {
    shown_ = HowToWindow::make(permission_, shownAllowed_);
    // The card stays (its picture keeps its loop); everything around it is made anew.
    guide_->setParent(nullptr);
    // The card was detached first because deleting the old tile would delete its children too.
    // takeAt() gives up ownership of the item, so both item and widget are deleted here; the
    // spacer has no widget, and deleting null does nothing. The old header, tile, foot and button
    // pointers must not be read until they are assigned again below.
    while (QLayoutItem* item = stack_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    header_ = new HowToHeader(qs(shown_.title), qs(shown_.statusText), shown_.statusOn);
    tile_ = new design::MacTile({.lifted = shown_.tileLifted, .tall = false, .stacked = true, .stackedRow = false},
                                guide_);
    foot_ = new design::MacFoot(qs(shown_.footNote));
    shownNote_ = routeNote();
    routeFoot_ = shownNote_ ? new design::MacFoot(qs(*shownNote_)) : nullptr;
    // The button's lambda keeps its own copy of the function and does not reach back into the
    // view.
    auto close = close_;
    done_ = new HowToDoneButton(shown_.donePrimary, [close] {
        if (close) {
            close();
        }
    });
    // The new widgets have no parent until the layout adds them to this view, which then owns
    // them.
    stack_->addWidget(header_);
    stack_->addWidget(tile_);
    // Added to the normal spacing, this puts the foot note 12 + 4 = 16 points under the tile.
    stack_->addSpacing(footGap);
    stack_->addWidget(foot_);
    if (routeFoot_ != nullptr) {
        stack_->addWidget(routeFoot_);
    }
    stack_->addWidget(done_);
    handDown(this, environment());
    updateGeometry();
    // A window that follows its content takes the new height.
    if (QWidget* top = window(); top != this && top->layout() != nullptr) {
        // The layout is activated first so that adjustSize() works from the new size hints and not
        // from those of the deleted widgets.
        top->layout()->activate();
        top->adjustSize();
    }
}

QSize HowToWindowView::sizeHint() const { return {width, stack_->heightForWidth(width)}; }

AccessibilityHowToWindow::AccessibilityHowToWindow(std::shared_ptr<CompanionModel> model, std::function<void()> close,
                                                   std::optional<double> frozenAt, QWidget* parent,
                                                   Appearance* appearance)
    : HowToWindowView(model, HowToWindow::Permission::input, std::move(close), parent) {
    // Asking would only show this window again: the card here has no button.
    start(new AccessibilityGuideView(this->model(), frozenAt, nullptr, appearance, false));
    // The way input is posted can change while the permission stays (a rule saved,
    // a group joined): read it again when the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only the change to active matters; passing this as the context ends the connection when
        // the window is destroyed.
        if (state == Qt::ApplicationActive) {
            refresh();
        }
    });
}

bool AccessibilityHowToWindow::allowed() const { return inputAllowed(*model()); }

// refresh() compares this text with the one on show, so a new route or group can replace the note
// while the permission stays as it was.
std::optional<std::string> AccessibilityHowToWindow::routeNote() const {
    return panel::inputAccessNote(model()->postingRoute(), model()->uinputGroup());
}

ScreenRecordingHowToWindow::ScreenRecordingHowToWindow(std::shared_ptr<CompanionModel> model,
                                                       std::function<void()> close, std::optional<double> frozenAt,
                                                       QWidget* parent, Appearance* appearance)
    : HowToWindowView(std::move(model), HowToWindow::Permission::screenRecording, std::move(close), parent),
      frozenAt_(frozenAt) {
    // The parameter was moved into the base class and is now empty, so the model is read through
    // this->model(). The card's action holds it weakly and does not prolong its life.
    const std::weak_ptr<CompanionModel> weak = this->model();
    QPointer<ScreenRecordingHowToWindow> self(this);
    auto* card = new HowToGuide(GuideCard::screenRecording(allowed(), frozenAt_),
                                [weak, self] {
                                    if (auto held = weak.lock()) {
                                        held->requestScreenRecording();
                                    }
                                    // The window may be gone once the request returns, so it is
                                    // checked before it is refreshed.
                                    if (self) {
                                        self->refresh();
                                    }
                                },
                                nullptr, appearance);
    start(card);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            // The model is brought up to date first, so that refresh() compares against the new
            // stage.
            this->model()->refreshScreenRecording();
            refresh();
        }
    });
}

// Every stage other than allowed counts as not given.
bool ScreenRecordingHowToWindow::allowed() const { return model()->screenRecordingStage() == GuideStage::allowed; }

// refresh() calls this before rebuild(), so the kept card already has its new state when it goes
// into the new tile. The same frozenAt_ is passed as for the first card.
void ScreenRecordingHowToWindow::followCard(bool allowed) {
    guide()->setCard(GuideCard::screenRecording(allowed, frozenAt_));
}

}  // namespace dirida_zurudidor::guide_views
