#include "DiridaZurudidor/PanelViews/PanelContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "DiridaZurudidor/Panel/PairingCode.h"
#include "DiridaZurudidor/PanelViews/PulseChipView.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::panel_views {

namespace design = dirida_zurudidor_design;
using panel::PanelRow;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* label(const QString& text, QWidget* parent, int pointSize = 0, bool bold = false) {
    auto* result = new QLabel(text, parent);
    result->setWordWrap(true);
    QFont font = result->font();
    if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    font.setBold(bold);
    result->setFont(font);
    return result;
}

// The QR picture with a white border of its own.
QLabel* qrTile(const std::string& text, QWidget* parent) {
    const auto image = panel::pairingQRImage(text);
    if (!image) {
        return nullptr;
    }
    QImage picture(image->gray.data(), image->size, image->size, image->size, QImage::Format_Grayscale8);
    auto* tile = new QLabel(parent);
    tile->setObjectName("pairingQR");
    tile->setPixmap(QPixmap::fromImage(picture.copy()));
    tile->setStyleSheet("background: white; padding: 8px; border-radius: 10px;");
    tile->setAlignment(Qt::AlignCenter);
    tile->setAccessibleName(q(panel::PairingCodeTexts::qrAccessibilityLabel));
    return tile;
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

}  // namespace

Sparkline::Sparkline(std::vector<double> rates, QWidget* parent) : QWidget(parent), rates_(std::move(rates)) {
    setObjectName("sparkline");
    setMinimumSize(sizeHint());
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
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.drawPath(path);
}

PanelContent::PanelContent(PanelActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), layout_(new QVBoxLayout(this)) {
    setObjectName("panelContent");
    layout_->setContentsMargins(12, 12, 12, 12);
}

void PanelContent::show(const PanelSnapshot& snapshot, base::Instant now, bool reduceMotion) {
    if (const auto wake = guard_.observe(panel::PanelRows::make(snapshot.rows), now, reduceMotion)) {
        schedule(wake->token, wake->at, now, Waiter::rowsGuard);
    }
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
    rebuild(snapshot);
    setAttribute(Qt::WA_TransparentForMouseEvents, !guard_.takesClicks());
}

void PanelContent::reset() {
    wifi_.reset();
    cable_.reset();
    pending_.clear();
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

void PanelContent::applyGates() {
    for (QWidget* button : wifiButtons_) {
        button->setEnabled(wifiAnswerOpen());
    }
    for (QWidget* button : cableButtons_) {
        button->setEnabled(cableAnswerOpen());
    }
}

PanelContent::~PanelContent() {
    // Without an event loop (tests) the retired controls are still here.
    for (const auto& old : retired_) {
        delete old.data();
    }
}

void PanelContent::retireBody() {
    if (body_ == nullptr) {
        return;
    }
    // A control of the old body may be the one running: its action changed the model,
    // and the model's change rebuilt the panel. It is deleted once it has returned.
    std::erase_if(retired_, [](const QPointer<QWidget>& old) { return old.isNull(); });
    // Without a parent the old body is hidden.
    layout_->removeWidget(body_);
    body_->setParent(nullptr);
    body_->deleteLater();
    retired_.emplace_back(body_);
    body_ = nullptr;
}

void PanelContent::rebuild(const PanelSnapshot& snapshot) {
    retireBody();
    wifiButtons_.clear();
    cableButtons_.clear();
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    layout_->addWidget(body_);
    addHeader(snapshot);
    addStatus(snapshot);
    addPairing(snapshot);
    for (const auto& row : panel::PanelRowList::make(snapshot.rows)) {
        addRow(row, snapshot);
    }
    if (const auto footnote = panel::panelFootnote(snapshot.noReceiverMessage)) {
        column->addWidget(new design::MacFoot(q(*footnote), body_));
    }
    addFooter(snapshot);
    // A layout shows a widget added to a visible parent only from the event loop; the
    // window's size is taken before that.
    body_->show();
    applyGates();
    adjustSize();
}

void PanelContent::addHeader(const PanelSnapshot& snapshot) {
    auto* header = new QWidget(body_);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    const auto made = panel::PanelHeader::make(snapshot.companion, snapshot.status());
    line->addWidget(label(q(panel::PanelHeader::title), header, 15, true));
    line->addStretch();
    if (made.chip) {
        line->addWidget(new PulseChipView(
            panel::PulseChipLabel::make(*made.chip),
            [this] {
                if (actions_.openDiagnostics) {
                    actions_.openDiagnostics();
                }
            },
            header));
    } else {
        auto* status = new design::MacStatus(q(made.statusText), made.signal, true, header);
        status->setObjectName("statusCapsule");
        line->addWidget(status);
    }
    body_->layout()->addWidget(header);
}

void PanelContent::addStatus(const PanelSnapshot& snapshot) {
    const auto device = panel::DeviceRow::make(snapshot.companion);
    design::MacTitleRow::Options options;
    options.subtitle = device.subtitle ? std::optional<QString>(q(*device.subtitle)) : std::nullopt;
    auto* trailing = device.trailing ? label(q(*device.trailing), nullptr) : nullptr;
    body_->layout()->addWidget(new design::MacTitleRow(q(device.title), options, trailing, body_));

    const auto activity = panel::LinkActivity::make(snapshot.status().packets, snapshot.currentRate);
    auto* graph = new QWidget();
    auto* graphLine = new QHBoxLayout(graph);
    graphLine->setContentsMargins(0, 0, 0, 0);
    graphLine->addWidget(new Sparkline(snapshot.rates, graph));
    auto* rate = label(q(activity.text), graph);
    rate->setObjectName("activityText");
    graphLine->addWidget(rate);
    body_->layout()->addWidget(new design::MacTitleRow(q(panel::LinkActivity::label), {}, graph, body_));

    std::vector<design::MacStats::Item> items;
    for (const auto& stat : panel::panelStats(snapshot.companion, snapshot.status(), snapshot.allowedApps)) {
        items.push_back({q(stat.title), q(stat.value), std::nullopt});
    }
    body_->layout()->addWidget(new design::MacStats(std::move(items), body_));
}

void PanelContent::addPairing(const PanelSnapshot& snapshot) {
    const auto& status = snapshot.status();
    if (!status.pairingCode) {
        return;
    }
    auto* tile = new QWidget(body_);
    tile->setObjectName("pairingTile");
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    if (status.pairingQR) {
        if (auto* qr = qrTile(*status.pairingQR, tile)) {
            column->addWidget(qr, 0, Qt::AlignHCenter);
        }
    }
    column->addWidget(label(q(panel::PairingCodeTexts::instruction), tile));
    column->addWidget(
        new design::MacCode(q(*status.pairingCode), q(panel::PairingCodeTexts::codeSpokenPrefix), tile));
    if (const auto wrong = panel::PairingCodeTexts::wrongCodesLine(status.pairingAttemptsLeft)) {
        auto* line = label(q(*wrong), tile);
        line->setObjectName("wrongCodes");
        column->addWidget(line);
    }
    body_->layout()->addWidget(tile);
}

void PanelContent::addRow(const PanelRow& row, const PanelSnapshot& snapshot) {
    design::MacTitleRow::Options options;
    if (row.subtitle) {
        options.subtitle = q(*row.subtitle);
    }
    if (row.signal != PanelRow::Signal::none) {
        options.signal = row.signal == PanelRow::Signal::on ? design::Signal::on : design::Signal::failed;
    }
    options.stacked = row.stacked;
    if (row.hint) {
        options.hint = q(*row.hint);
    }
    if (row.kind == PanelRow::Kind::pauseInput) {
        auto* toggle = new design::MacToggleRow(
            q(row.title), options.subtitle, options.hint, false, std::nullopt, snapshot.paused,
            [this](bool on) {
                if (actions_.setPaused) {
                    actions_.setPaused(on);
                }
            },
            body_);
        toggle->setObjectName("pauseInput");
        body_->layout()->addWidget(toggle);
        return;
    }
    if (row.kind == PanelRow::Kind::wifiAllow && wifi_) {
        addAnswerRow(q(wifi_->title()), panel::WifiAllowRow::subtitle(), wifi_->question.code, "wifiAllowRow",
                     "wifi", wifiButtons_, [this](bool allow) {
                         if (!wifi_ || !actions_.answerWifi) {
                             return;
                         }
                         if (const auto answer = wifi_->press(allow)) {
                             actions_.answerWifi(*answer);
                         }
                     });
        return;
    }
    if (row.kind == PanelRow::Kind::cableOffer && cable_) {
        addAnswerRow(q(cable_->title()), panel::CableOfferRow::subtitle(), cable_->offer.code,
                     "cableOfferRow", "cable", cableButtons_, [this](bool accept) {
                         if (!cable_ || !actions_.answerCable) {
                             return;
                         }
                         if (const auto answer = cable_->press(accept)) {
                             actions_.answerCable(*answer);
                         }
                     });
        return;
    }
    auto* trailing = new QWidget();
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    for (const auto& button : row.buttons) {
        const auto action = button.action;
        auto* view = new design::MacButton(
            q(button.title), kindOf(button.kind), false, true,
            [this, action] {
                if (actions_.row) {
                    actions_.row(action);
                }
            },
            trailing);
        view->setObjectName(buttonName(action));
        line->addWidget(view);
    }
    if (row.showMeHow) {
        const auto action = *row.showMeHow;
        auto* link = new design::MacLinkButton(
            q(panel::PanelRowList::showMeHowTitle),
            [this, action] {
                if (actions_.row) {
                    actions_.row(action);
                }
            },
            trailing);
        link->setToolTip(q(panel::PanelRowList::showMeHowHint));
        line->addWidget(link);
    }
    auto* view = new design::MacTitleRow(q(row.title), options, trailing, body_);
    view->setObjectName(QString("row%1").arg(static_cast<int>(row.kind)));
    body_->layout()->addWidget(view);
}

void PanelContent::addAnswerRow(const QString& title, std::string_view subtitle, const std::string& code,
                                const QString& rowName, const QString& buttonPrefix,
                                std::vector<QWidget*>& buttons, std::function<void(bool)> answer) {
    design::MacTitleRow::Options options;
    options.subtitle = q(subtitle);
    // The answers go under the texts, and under the code: the code is what the user
    // compares with the iPad's screen, so it keeps the row's whole width.
    options.stacked = true;
    auto* trailing = new QWidget();
    auto* column = new QVBoxLayout(trailing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const auto& piece : panel::codeLines(code)) {
        auto* codePiece = new design::MacCode(q(piece), q(panel::WifiAllowRow::codeSpokenPrefix), trailing);
        codePiece->setObjectName(buttonPrefix + "Code");
        column->addWidget(codePiece, 0, Qt::AlignLeft);
    }
    // The buttons' line takes the column's spacing.
    auto* line = new QHBoxLayout();
    column->addLayout(line);
    for (const bool allow : {false, true}) {
        using Welcome = dirida_zurudidor_core::MacWelcome;
        auto* button = new design::MacButton(
            q(allow ? Welcome::allow : Welcome::notNow),
            allow ? design::MacButton::Kind::primary : design::MacButton::Kind::secondary, false, true,
            [answer, allow] { answer(allow); }, trailing);
        button->setObjectName(buttonPrefix + (allow ? "Allow" : "NotNow"));
        buttons.push_back(button);
        line->addWidget(button);
    }
    line->addStretch();
    auto* view = new design::MacTitleRow(title, options, trailing, body_);
    view->setObjectName(rowName);
    body_->layout()->addWidget(view);
}

void PanelContent::addFooter(const PanelSnapshot& snapshot) {
    auto* footer = new QWidget(body_);
    footer->setObjectName("footer");
    auto* line = new QHBoxLayout(footer);
    line->setContentsMargins(0, 0, 0, 0);
    for (const auto& item : panel::panelFooter(snapshot.rows.deepRecordingOn, snapshot.markShortcutWorks)) {
        const auto command = item.command;
        auto run = [this, command] {
            if (actions_.footer) {
                actions_.footer(command);
            }
        };
        line->addWidget(new design::MacLinkButton(q(item.title + "  " + item.shortcutText), run, footer));
        if (item.keyboardShortcut) {
            // Answered while the panel is the active window.
            auto* shortcut = new QShortcut(QKeySequence(q(*item.keyboardShortcut)), footer);
            connect(shortcut, &QShortcut::activated, this, run);
        }
    }
    body_->layout()->addWidget(footer);
}

}  // namespace dirida_zurudidor::panel_views
