#pragma once

#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "DiridaZurudidor/Panel/ChangedRowPause.h"
#include "DiridaZurudidor/Settings/IPadTab.h"
#include "DiridaZurudidorDesign/PageStack.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "MorvitReceiver/ReceiverRoute.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor_design {
class MacChip;
class MacLinkArtView;
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor::settings_views {

// The picture of the link: the desk art for the route the pen arrives on (the
// rings of waiting without one), and the link chip over its bottom-leading
// corner. The iPad page sets it in a preview well.
class LinkPicture : public QWidget {
    Q_OBJECT
public:
    static constexpr double pictureHeight = 170;
    static constexpr double chipMaxWidth = 360;
    static constexpr double chipLeading = 14;
    static constexpr double chipBottom = 12;

    LinkPicture(std::optional<morvit_receiver::ReceiverRoute> route, const QString& chipText, QWidget* parent = nullptr);
    dirida_zurudidor_design::MacLinkArtView* art() const { return art_; }
    dirida_zurudidor_design::MacChip* chip() const { return chip_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    dirida_zurudidor_design::MacLinkArtView* art_;
    dirida_zurudidor_design::MacChip* chip_;
};

// The iPad page: which iPad holds the pen and over which route, the cable and
// Wi-Fi switches, who may ask to pair, the pairing state, the Wi-Fi question,
// the cable offer, this computer's fingerprint and the trusted iPads. Every
// button is one call of the model; the rows are built again only when what
// they show changed, so a gated answer keeps its wait across status ticks.
class IPadPage : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    explicit IPadPage(std::shared_ptr<CompanionModel> model, QWidget* parent = nullptr);
    ~IPadPage() override;

    // The confirmation of the remove-all control.
    const settings::RemoveAllFlow& removeAll() const { return removeAll_; }
    int builds() const { return builds_; }
    // The pairing key's row takes clicks: not within its pause after what it asks changed.
    bool keyRowTakesClicks() const;
    // Ends the key row's pause once its time has come by the clock (its timer calls it;
    // tests call it with their clock).
    void poll();

private:
    void refresh();
    void build();
    // The texts and choices the rows show, as one comparable value.
    std::string signature() const;
    // The "Pairing" caption's note: the time left while an offer runs.
    std::optional<QString> timeLeft() const;

    void applyKeyPause();

    std::shared_ptr<CompanionModel> model_;
    panel::ChangedRowPause keyPause_;
    std::vector<QPointer<QWidget>> keyButtons_;
    QTimer keyPauseTimer_;
    // The "Pairing" caption, whose note follows the time left without a rebuild.
    QPointer<dirida_zurudidor_design::MacCap> pairingCaption_;
    settings::RemoveAllFlow removeAll_;
    std::int64_t trustedCount_ = 0;
    std::string shown_;
    std::uint64_t observer_ = 0;
    int builds_ = 0;
};

}  // namespace dirida_zurudidor::settings_views
