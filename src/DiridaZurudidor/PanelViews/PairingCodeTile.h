#pragma once

#include <optional>
#include <string>

#include "DiridaZurudidor/Panel/PairingCode.h"
#include "DiridaZurudidorDesign/Tiles.h"

class QLabel;

namespace dirida_zurudidor::panel_views {

// The QR code of a pairing offer on a white rounded square: whole modules at an integer
// number of device pixels, the 4-module quiet zone kept, sharp at any scale.
class PairingQrView : public QWidget {
    Q_OBJECT
public:
    // The square's side and the part of it the symbol may take, in points.
    static constexpr int tileSide = 160;
    static constexpr int frameSide = 140;
    static constexpr double cornerRadius = 12;

    PairingQrView(panel::QrSymbol symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {tileSide, tileSide}; }
    // Where the symbol is drawn at a device pixel ratio (in device pixels).
    std::optional<panel::QrPlacement> placement(double devicePixelRatio) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    panel::QrSymbol symbol_;
};

// An open pairing offer: the QR code to scan, the instruction, the code to type instead,
// and once wrong codes were entered, how many more the offer takes. Beside the QR code, or
// under it where the tile is narrow (stacked).
class PairingCodeTile : public dirida_zurudidor_design::MacTile {
    Q_OBJECT
public:
    PairingCodeTile(const std::string& code, const std::optional<std::string>& qrText,
                    std::optional<std::int64_t> attemptsLeft, bool stacked, QWidget* parent = nullptr);
    PairingQrView* qr() const { return qr_; }

private:
    PairingQrView* qr_ = nullptr;
};

}  // namespace dirida_zurudidor::panel_views
