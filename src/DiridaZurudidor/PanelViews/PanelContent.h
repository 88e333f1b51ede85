#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "Base/Time.h"
#include "DiridaZurudidor/Panel/CableOfferRow.h"
#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/WifiAllowRow.h"
#include "DiridaZurudidor/PanelViews/PanelSnapshot.h"

class QVBoxLayout;
class QPushButton;

namespace dirida_zurudidor::panel_views {

// The graph of the link's packet rate under "Link activity".
class Sparkline : public QWidget {
public:
    Sparkline(std::vector<double> rates, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {120, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> rates_;
};

// The panel's content, rebuilt from a snapshot: header, status rows, activity and
// statistics, the pairing tile, the attention rows in their order, the footnote and the
// footer. Clicks are refused while the rows move; the answer buttons of a cable offer and
// of a Wi-Fi question wait for their gates.
class PanelContent : public QWidget {
public:
    PanelContent(PanelActions actions, QWidget* parent = nullptr);
    ~PanelContent() override;

    // now: the monotonic time of the change (the guards' clock).
    void show(const PanelSnapshot& snapshot, base::Instant now, bool reduceMotion);
    // The panel closed: pending gate waits never open.
    void reset();

    bool takesClicks() const { return guard_.takesClicks(); }
    bool wifiAnswerOpen() const { return wifi_ && wifi_->gate.isOpen(); }
    bool cableAnswerOpen() const { return cable_ && cable_->gate.isOpen(); }
    // Wakes due at or before now, as the timers would (tests call it with their clock).
    void wake(base::Instant now);

private:
    void rebuild(const PanelSnapshot& snapshot);
    // Takes the old controls out of the panel; they are deleted from the event loop.
    void retireBody();
    void addHeader(const PanelSnapshot& snapshot);
    void addStatus(const PanelSnapshot& snapshot);
    void addPairing(const PanelSnapshot& snapshot);
    void addRow(const panel::PanelRow& row, const PanelSnapshot& snapshot);
    // A question row: its code, then "Not now" and "Allow", which call answer(allow).
    void addAnswerRow(const QString& title, std::string_view subtitle, const std::string& code,
                      const QString& rowName, const QString& buttonPrefix, std::vector<QWidget*>& buttons,
                      std::function<void(bool)> answer);
    void addFooter(const PanelSnapshot& snapshot);
    // What a pending wake opens.
    enum class Waiter : std::uint8_t { rowsGuard, wifiGate, cableGate };
    void schedule(std::uint64_t token, base::Instant at, base::Instant now, Waiter waiter);
    // A question left: its gate's pending waits go with it.
    void dropWaits(Waiter waiter);
    void applyGates();

    PanelActions actions_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    std::vector<QPointer<QWidget>> retired_;
    panel::RowsGuard guard_;
    std::optional<panel::WifiAllowRow> wifi_;
    std::vector<QWidget*> wifiButtons_;
    std::optional<panel::CableOfferRow> cable_;
    std::vector<QWidget*> cableButtons_;
    struct Pending {
        std::uint64_t token;
        base::Instant at;
        Waiter waiter;
    };
    std::vector<Pending> pending_;
};

}  // namespace dirida_zurudidor::panel_views
