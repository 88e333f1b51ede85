/*
 * Shows how the displays are arranged and which mapping the iPad chose, without a way to change
 * either. The page keeps its own copy of the model's screens and mapping and refreshes them from
 * one observer. New screens only feed the existing picture, while a new mapping rebuilds the whole
 * page. The picture stores no geometry: tiles and outline are worked out from its current size
 * each time they are asked for, so painting and the public getters agree.
 */
#include "DiridaZurudidor/SettingsViews/MappingPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
namespace paint = dirida_zurudidor_design::paint;
using design::MacColor::rgb;
using settings::DisplayArrangement;
using settings::MappingTab;
using Property = CompanionModel::Property;

namespace {

constexpr double tileRadius = 6;
constexpr double menuBarHeight = 7;
constexpr double outlineRadius = 4;

QRectF toQt(const DisplayArrangement::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// Paints from back to front: body, menu bar strip, border, label. The border comes after the strip
// so that the strip does not cover its top edge.
void paintTile(QPainter& p, const QRectF& r, const QString& label) {
    paint::fillRounded(p, r, tileRadius, rgb(16, 16, 19));
    // The display's menu bar: a strip with rounded top corners only.
    QPainterPath strip;
    // Limited to the tile's height, so the bar of a tile lower than 7 points does not hang out
    // below it.
    const QRectF bar(r.left(), r.top(), r.width(), std::min(menuBarHeight, r.height()));
    // The rounded shape is made 6 points taller than the bar, which puts its lower round corners
    // below the bar. Cutting it with the bar's rectangle then leaves round corners above and a
    // straight edge below: 13 points high, cut to 7.
    strip.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width(), bar.height() + tileRadius), tileRadius,
                         tileRadius);
    QPainterPath cut;
    cut.addRect(bar);
    p.fillPath(strip.intersected(cut), design::MacColor::white(0.06));
    paint::strokeRoundedInside(p, r, tileRadius, 1.5, rgb(52, 52, 59));
    const QFont font = design::macFont(11, 400);
    // 10 points are kept free at the left and 8 at the right. A tile 18 points wide or less has no
    // room left and goes without a label.
    const double width = r.width() - 10 - 8;
    if (width <= 0) {
        return;
    }
    const QFont fitted = paint::scaled(font, paint::fitScale(font, label, width, 0.7));
    // Measured on the fitted font, so a shrunken label still ends 8 points above the tile's bottom
    // edge.
    const double line = paint::lineHeight(fitted);
    paint::text(p, QRectF(r.left() + 10, r.bottom() - 8 - line, width, line), label, fitted,
                design::MacColor::textSecondary());
}

void paintOutline(QPainter& p, const settings::MappingOutline& outline) {
    const QRectF r = toQt(outline.rect);
    QPen pen(design::MacColor::white(outline.dim ? 0.4 : 0.75), 1.5);
    // Qt counts dashes in pen widths, so the lengths are divided by the width of 1.5 to come out
    // as 4 points drawn and 3 left open.
    pen.setDashPattern({4 / 1.5, 3 / 1.5});
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, which keeps the whole stroke inside the outline's
    // rectangle.
    p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), outlineRadius, outlineRadius);
    p.restore();
    paint::text(p, r, QStringLiteral("iPad"), design::macFont(12, 500),
                outline.dim ? design::MacColor::textSecondary() : design::MacColor::text(), Qt::AlignHCenter);
}

// A row that repeats one setting of the iPad: a grey title over an optional
// wrapping caption, and the value at the right.
QWidget* mappingRow(const settings::MappingRow& shown) {
    const design::TextBlock::Style style{14, design::MacColor::textSecondary(), 1, 0, 3,
                                         design::MacColor::textSecondary(), 0, 2};
    std::optional<QString> caption;
    if (shown.caption) {
        caption = qs(*shown.caption);
    }
    auto* text = new design::TextBlock(qs(shown.title), caption, std::nullopt, style);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the layout ask for the height at the width it gives, which a caption that wraps onto a
    // second line needs.
    policy.setHeightForWidth(true);
    text->setSizePolicy(policy);
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(text, 1, Qt::AlignVCenter);
    if (shown.value) {
        auto* value = lineText(qs(*shown.value), 14, 400, design::MacColor::text());
        value->setContentsMargins(0, 0, 12, 0);
        value->setObjectName("value");
        layout->addWidget(value, 0, Qt::AlignVCenter);
    }
    design::MacTile::Flags flags;
    // Only a row with a caption asks for the tall tile.
    flags.tall = shown.caption.has_value();
    auto* tile = new design::MacTile(flags, content);
    tile->setAccessibleName(qs(shown.title));
    tile->setAccessibleDescription(qs(shown.hint));
    return tile;
}

}  // namespace

ArrangementPicture::ArrangementPicture(QWidget* parent)
    : DesignWidget(parent), chip_(new design::MacChip(qs(MappingTab::chip), design::MacColor::silver(), this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(qs(MappingTab::pictureLabel));
}

// The arguments are moved or copied into the members first, and the description is then built from
// the members, since screens may be empty after the move.
void ArrangementPicture::setArrangement(Screens screens, std::optional<settings::Mapping> mapping) {
    screens_ = std::move(screens);
    mapping_ = mapping;
    setAccessibleDescription(qs(MappingTab::accessibilityValue(screens_.size(), mapping_)));
    update();
}

// Worked out anew on every call, so a resize leaves nothing stale. Before the widget has its final
// size, the result fits the size of that moment.
std::vector<DisplayArrangement::Placed> ArrangementPicture::placed() const {
    return DisplayArrangement::place(screens_, width(), height(), MappingTab::inset);
}

std::optional<settings::MappingOutline> ArrangementPicture::outline() const {
    return MappingTab::outline(placed(), mapping_);
}

void ArrangementPicture::resizeEvent(QResizeEvent* event) {
    // The chip is in no layout and must be placed by hand on each resize, 14 points from the right
    // edge and 12 from the top. A chip 150 wide in a picture 400 wide stands at x = 236.
    chip_->move(width() - 14 - chip_->width(), 12);
    DesignWidget::resizeEvent(event);
}

void ArrangementPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto tiles = placed();
    for (const auto& display : tiles) {
        paintTile(p, toQt(display.rect), qs(MappingTab::tileLabel(display, mapping_)));
    }
    // Reuses the tiles just painted instead of calling outline(), which would place them a second
    // time. It is drawn after the loop so that no tile covers it.
    if (const auto area = MappingTab::outline(tiles, mapping_)) {
        paintOutline(p, *area);
    }
}

MappingPage::MappingPage(std::shared_ptr<CompanionModel> model, QWidget* parent)
    : MacPageStack(parent), model_(std::move(model)) {
    screens_ = model_->screens();
    mapping_ = model_->status().mapping;
    observer_ = model_->observe([this](Property property) {
        // Rows and footnote depend on the mapping alone, so new screens need no rebuild.
        if (property == Property::screens) {
            screens_ = model_->screens();
            picture_->setArrangement(screens_, mapping_);
        } else if (property == Property::status && model_->status().mapping != mapping_) {
            mapping_ = model_->status().mapping;
            build();
        }
    });
    build();
}

// The observer captures this and must not stay with the shared model after the page is gone.
MappingPage::~MappingPage() { model_->unobserve(observer_); }

// Replaces every block, the picture included, so a pointer taken from picture() must be fetched
// again afterwards. The new picture gets the stored screens at once, because no screens report
// need follow a mapping change.
void MappingPage::build() {
    clearBlocks();
    picture_ = new ArrangementPicture;
    picture_->setArrangement(screens_, mapping_);
    auto* preview = new design::MacPreview(static_cast<int>(MappingTab::previewHeight), picture_);
    addBlock(preview);
    auto* rows = column({}, 6);
    for (const auto& shown : MappingTab::rows(mapping_)) {
        rows->layout()->addWidget(mappingRow(shown));
    }
    addBlock(rows);
    addBlock(new design::MacFoot(qs(MappingTab::footnote(mapping_))));
}

}  // namespace dirida_zurudidor::settings_views
