/*
 * Draws a pairing QR code as crisp black modules on a white rounded square, and builds the tile
 * that shows it with the instruction, the code to type and a line about wrong codes. The tile
 * turns the QR text into a symbol once, in its constructor, and hands it to the view, which keeps
 * it. Each paint then works out the placement again from the painter's current scale, so nothing
 * cached goes stale when that scale changes.
 */
#include "DiridaZurudidor/PanelViews/PairingCodeTile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::panel_views {

namespace design = dirida_zurudidor_design;

namespace {

QString q(std::string_view text) {
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* smallText(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(design::macFont(12, 400));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

int devicePixels(double points, double ratio) {
    // Rounds to the nearest pixel: 140 points at a ratio of 1.33 is 186.2, so 186.
    return static_cast<int>(std::lround(points * ratio));
}

}  // namespace

PairingQrView::PairingQrView(panel::QrSymbol symbol, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)) {
    setObjectName("pairingQR");
    setFixedSize(tileSide, tileSide);
    setAccessibleName(q(panel::PairingCodeTexts::qrAccessibilityLabel));
}

std::optional<panel::QrPlacement> PairingQrView::placement(double devicePixelRatio) const {
    return panel::QrPlacement::make(symbol_.width, devicePixels(tileSide, devicePixelRatio),
                                    devicePixels(frameSide, devicePixelRatio));
}

void PairingQrView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(0, 0, tileSide, tileSide), cornerRadius, cornerRadius);
    // Points to device pixels as this painter maps them (the screen's ratio, or the scale of
    // a picture the panel is rendered into).
    const double ratio = std::max(painter.deviceTransform().m11(), painter.device()->devicePixelRatioF());
    const auto place = placement(ratio);
    // Without a placement the white square stays blank.
    if (!place) {
        return;
    }
    // Modules on whole device pixels: no smoothing, no partly covered pixel.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::black);
    for (int row = 0; row < symbol_.width; ++row) {
        for (int column = 0; column < symbol_.width; ++column) {
            if (!symbol_.darkAt(column, row)) {
                continue;
            }
            // The row's run of dark modules as one rectangle.
            int end = column;
            while (end + 1 < symbol_.width && symbol_.darkAt(end + 1, row)) {
                ++end;
            }
            // Positions are whole device pixels until the division by ratio turns them back into
            // the painter's points. With offset 22, scale 4 and ratio 2, a run over columns 3 to 5
            // starts at pixel 34, drawn at 17 points, and is 12 pixels or 6 points wide.
            const int x = place->offset + column * place->scale;
            const int y = place->offset + row * place->scale;
            painter.drawRect(QRectF(x / ratio, y / ratio, (end - column + 1) * place->scale / ratio,
                                    place->scale / ratio));
            // The loop's own increment then steps past the run: after columns 0 to 6 it goes on at
            // 7.
            column = end;
        }
    }
}

PairingCodeTile::PairingCodeTile(const std::string& code, const std::optional<std::string>& qrText,
                                 std::optional<std::int64_t> attemptsLeft, bool stacked, QWidget* parent)
    : MacTile(Flags{.stacked = true}, new QWidget, parent) {
    setObjectName("pairingTile");
    // The casts give both branches one type, so the code below serves either direction.
    auto* line = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(content()))
                         : static_cast<QBoxLayout*>(new QHBoxLayout(content()));
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(18);
    if (qrText) {
        // Without a QR text, or when no symbol comes of it, qr_ stays null and the texts have the
        // tile to themselves; callers of qr() must expect that.
        if (auto symbol = panel::pairingQRSymbol(*qrText)) {
            qr_ = new PairingQrView(std::move(*symbol), content());
            line->addWidget(qr_, 0, stacked ? Qt::AlignHCenter : Qt::AlignVCenter);
        }
    }
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Stretch 1 against the QR view's 0 gives the texts the spare room.
    line->addLayout(column, 1);
    column->addWidget(smallText(q(panel::PairingCodeTexts::instruction), design::MacColor::textSecondary(), content()));
    column->addWidget(new design::MacCode(QString::fromStdString(code),
                                          q(panel::PairingCodeTexts::codeSpokenPrefix), content()));
    if (const auto wrong = panel::PairingCodeTexts::wrongCodesLine(attemptsLeft)) {
        auto* label = smallText(QString::fromStdString(*wrong), design::MacColor::text(), content());
        label->setObjectName("wrongCodes");
        column->addWidget(label);
    }
}

}  // namespace dirida_zurudidor::panel_views
