#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>

#include "Base/Time.h"
#include "DiridaZurudidor/Panel/CableOfferRow.h"
#include "DiridaZurudidor/Panel/ChangedRowPause.h"
#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/PanelStatus.h"
#include "DiridaZurudidor/Panel/WifiAllowRow.h"
#include "DiridaZurudidor/PanelViews/PanelSnapshot.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

class QLabel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace dirida_zurudidor_design {
class MacStats;
class MacToggleRow;
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor::panel_views {

// The graph of the link's packet rate beside its text under "Link activity".
class Sparkline : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 44;
    static constexpr int maximumWidth = 76;
    static constexpr int graphHeight = 20;

    explicit Sparkline(QWidget* parent = nullptr);
    void setRates(std::vector<double> rates, bool idle);
    QSize sizeHint() const override { return {maximumWidth, graphHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> rates_;
    bool idle_ = true;
};

// The panel's content: the header, the settings file's notice while settings are not kept,
// then (in a region that scrolls once the panel would leave the screen) the status rows, the
// statistics, the pairing tile, the other attention rows in their order and the footnote,
// then the divider and the footer commands. A model
// change updates what is shown in place; only a row that comes, goes or changes is made
// anew, so a press, a hover or a selection survives the model's frequent notices. Rows
// that come and go move in and out. Clicks are refused while the rows move, and for a moment
// by whatever a part made anew at another height moved (the rows under it, the footer); the answer
// buttons of a cable offer and of a Wi-Fi question wait for their gates, and a question
// that comes while the panel is open is scrolled into view, as the settings window does.
class PanelContent : public dirida_zurudidor_design::DesignWidget {
public:
    // The column's one set of measures: its padding, the gap between its parts, the
    // header's height, and the divider's and the footer's gaps, which draw the divider 2
    // and the footer 6 closer to what is above them.
    static constexpr int padding = 16;
    static constexpr int spacing = 12;
    static constexpr int headerHeight = 34;
    static constexpr int dividerGap = spacing - 2;
    static constexpr int footerGap = spacing - 6;

    PanelContent(PanelActions actions, QWidget* parent = nullptr);
    ~PanelContent() override;

    // now: the monotonic time of the change (the guards' clock).
    void show(const PanelSnapshot& snapshot, base::Instant now, bool reduceMotion);
    // The panel closed: pending gate waits never open.
    void reset();
    // The most the content may be tall; beyond it the middle scrolls. None: no limit.
    void setHeightLimit(std::optional<int> limit);
    QScrollArea* scrollArea() const { return scroll_; }
    // How tall the content is once rows on their way out have gone (while they close, it is
    // taller by what they still take).
    int restHeight() const { return restHeight_; }

    bool takesClicks() const { return guard_.takesClicks(); }
    bool wifiAnswerOpen() const { return wifi_ && wifi_->gate.isOpen(); }
    bool cableAnswerOpen() const { return cable_ && cable_->answerOpen(); }
    // The pairing key's row takes clicks (not within its pause after it changed).
    bool keyRowTakesClicks() const { return keyPause_.takesClicks(now_); }
    // The "Pause input" row takes clicks: not while the rows move, nor within the pause after
    // a part above it was made anew at another height and moved it.
    bool pauseRowTakesClicks() const;
    // Wakes due at or before now, as the timers would (tests call it with their clock).
    void wake(base::Instant now);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        QPointer<QWidget> widget;
        panel::PanelRow row;
    };

    void updateHeader(const PanelSnapshot& snapshot);
    void updateStatus(const PanelSnapshot& snapshot);
    void updatePairing(const PanelSnapshot& snapshot);
    void updateRows(const PanelSnapshot& snapshot, bool moving);
    void updateFootnote(const PanelSnapshot& snapshot);
    void updateFooter(const PanelSnapshot& snapshot, bool moving);
    QWidget* makeRow(const panel::PanelRow& row, const PanelSnapshot& snapshot);
    // A question row: its code, then "Not now" and "Allow", which call answer(allow).
    QWidget* makeQuestionRow(const dirida_zurudidor_core::PairingQuestion& question, const QString& rowName,
                             const QString& buttonPrefix, std::vector<QPointer<QWidget>>& buttons,
                             std::function<void(bool)> answer);
    // Takes a widget out: with the exit motion while rows move, else at once.
    void retire(QWidget* widget, bool moving);
    // Scrolls the pairing question being revealed into view whole, its answers included: its
    // bottom edge at the bottom edge of the visible middle when it lay below, its top at the
    // top when it lay above or is taller than the middle. Asked again whenever the middle or
    // the question is laid out anew, until the user scrolls or the question goes, so no order
    // of the layout's passes leaves it below the fold.
    void reveal();
    // Makes `row` the question to keep in view.
    void keepInView(QWidget* row);
    struct Heights {
        int outside = 0;  // padding, header, divider and footer
        int body = 0;     // the middle without rows on their way out
        int leaving = 0;  // what rows on their way out still take of it
        int room = 0;     // what the limit leaves the middle
    };
    Heights measure();
    // The width the column lays its parts out at.
    static int columnWidth() { return static_cast<int>(panel::PanelPlacement::width) - 2 * padding; }
    void fitHeight();
    dirida_zurudidor_design::DesignEnvironment motionEnvironment() const;
    // What a pending wake opens.
    enum class Waiter : std::uint8_t { rowsGuard, wifiGate, cableGate, keyPause, moved };
    void schedule(std::uint64_t token, base::Instant at, base::Instant now, Waiter waiter);
    // A question left: its gate's pending waits go with it.
    void dropWaits(Waiter waiter);
    void applyGates();
    // A part ranked `rank` was made anew in place of `before` (none: it came, or goes). Once the
    // new pieces have the panel's look, what lies under it is taken as moved when its height
    // changed, and takes no click for the pause.
    void remade(int rank, QWidget* before, QWidget* made);
    void measureRemade();
    // How tall the column lays a part out (0: none).
    static int laidOutHeight(QWidget* part);
    void applyMoved();

    PanelActions actions_;
    bool reduceMotion_ = false;
    std::optional<int> heightLimit_;
    int restHeight_ = 0;
    QVBoxLayout* layout_;
    // Header: its line holds the disc, the title and the link state.
    QWidget* headerBar_;
    QHBoxLayout* headerLine_;
    QLabel* title_;
    QWidget* headerStatus_ = nullptr;
    std::optional<panel::PanelHeader> header_;
    // Rows the owner must see whatever the middle holds (settings that are not kept): between
    // the header and the middle, never scrolled away; hidden while empty.
    QWidget* pinned_;
    QVBoxLayout* pinnedLayout_;
    // Middle.
    QScrollArea* scroll_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    // The status block: the device row, then the link activity row.
    QVBoxLayout* statusLayout_;
    QWidget* deviceRow_ = nullptr;
    std::optional<panel::DeviceRow> device_;
    QLabel* rateText_ = nullptr;
    Sparkline* sparkline_ = nullptr;
    dirida_zurudidor_design::MacStats* stats_ = nullptr;
    QWidget* pairing_ = nullptr;
    std::optional<std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>>> pairingShown_;
    QWidget* rowsBlock_;
    QVBoxLayout* rowsLayout_;
    std::map<panel::PanelRow::Kind, Slot> rows_;
    // The "Pause input" row among them, whose switch follows the model in place.
    QPointer<dirida_zurudidor_design::MacToggleRow> pauseRow_;
    QWidget* footnote_ = nullptr;
    std::optional<std::string> footnoteShown_;
    // Footer.
    QWidget* footerBox_;
    QVBoxLayout* footerLayout_;
    std::map<panel::FooterItem::Command, std::pair<QPointer<QWidget>, panel::FooterItem>> footer_;
    // Pieces taken out at once, waiting for the event loop to delete them.
    std::vector<QPointer<QWidget>> retired_;
    // Widgets on their way out (their height still counts until they go).
    std::vector<QPointer<QWidget>> leaving_;
    // The pairing question to keep in view (one that came while the panel was open, or was
    // waiting when it opened) until the user scrolls.
    QPointer<QWidget> revealing_;

    panel::RowsGuard guard_;
    std::optional<panel::WifiAllowRow> wifi_;
    std::vector<QPointer<QWidget>> wifiButtons_;
    std::optional<panel::CableOfferRow> cable_;
    std::vector<QPointer<QWidget>> cableButtons_;
    panel::ChangedRowPause keyPause_;
    std::vector<QPointer<QWidget>> keyButtons_;
    // What a part made anew at another height moved; not counted as the panel opens.
    panel::MovedPartsPause moved_;
    bool opening_ = true;
    struct Remade {
        int rank = 0;
        int before = 0;
        QPointer<QWidget> made;
    };
    std::vector<Remade> remade_;
    // The time of the last show or wake (the guards' clock).
    base::Instant now_;
    struct Pending {
        std::uint64_t token;
        base::Instant at;
        Waiter waiter;
    };
    std::vector<Pending> pending_;
};

}  // namespace dirida_zurudidor::panel_views
