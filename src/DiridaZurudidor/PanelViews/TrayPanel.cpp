#include "DiridaZurudidor/PanelViews/TrayPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "DiridaZurudidor/DeepRecordingController.h"
#include "DiridaZurudidorDesign/Brand.h"

namespace dirida_zurudidor::panel_views {

using dirida_zurudidor_core::PairingSurfaces;

namespace {

panel::ScreenRect rectOf(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()), static_cast<double>(rect.width()),
            static_cast<double>(rect.height())};
}

// The mark on a light rounded ground: the item's highlight.
QImage litMark(const QImage& mark) {
    QImage lit(mark.size(), QImage::Format_ARGB32_Premultiplied);
    lit.setDevicePixelRatio(mark.devicePixelRatio());
    lit.fill(Qt::transparent);
    QPainter painter(&lit);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ground(QPointF(0, 0), QSizeF(mark.size()) / mark.devicePixelRatio());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.drawRoundedRect(ground, 5, 5);
    painter.drawImage(ground, mark);
    return lit;
}

}  // namespace

TrayPanel::TrayPanel(std::shared_ptr<CompanionModel> model, Hooks hooks,
                     std::unique_ptr<platform::pointer_monitor::ClickMonitor> clicks,
                     std::unique_ptr<HeightGlide> glide)
    : model_(std::move(model)) {
    std::weak_ptr<CompanionModel> weak = model_;
    MenuPanel::Parts parts;
    parts.clicks = std::move(clicks);
    parts.glide = std::move(glide);
    parts.read = [weak] { return PanelSnapshot::read(*weak.lock()); };
    parts.shownChanged = [this](bool shown) { shownChanged(shown); };
    parts.actions.answerWifi = [weak](const panel::WifiAnswer& answer) {
        if (auto model = weak.lock()) {
            model->answerWifiQuestion(answer.fingerprintHex, answer.code, answer.allow);
        }
    };
    parts.actions.answerCable = [weak](const panel::CableAnswer& answer) {
        if (auto model = weak.lock()) {
            if (answer.accept) {
                model->confirmCablePairing(answer.fingerprintHex);
            } else {
                model->declineCablePairing(answer.fingerprintHex);
            }
        }
    };
    parts.actions.setPaused = [weak](bool paused) {
        if (auto model = weak.lock()) {
            model->setPaused(paused);
        }
    };
    parts.actions.row = [weak, hook = hooks.row](panel::RowAction action) {
        auto model = weak.lock();
        if (model && action == panel::RowAction::requestAccessibility) {
            model->requestAccessibility();
        } else if (model && action == panel::RowAction::pauseDisplay) {
            model->pauseDisplay();
        } else if (model && action == panel::RowAction::resumeDisplay) {
            model->resumeDisplay();
        } else if (hook) {
            hook(action);
        }
    };
    parts.actions.footer = [this, weak, hook = hooks.footer](panel::FooterItem::Command command) {
        auto model = weak.lock();
        if (command != panel::FooterItem::Command::markMoment) {
            if (hook) {
                hook(command);
            }
            return;
        }
        // The panel closes first, so the mark's flash shows on the closed item.
        panel_->closePanel();
        // Marks only while a deep recording runs; the recording calls the flash.
        if (model && model->deepRecording()) {
            model->deepRecording()->markFromMenu();
        }
    };
    parts.actions.openDiagnostics = hooks.openDiagnostics;
    panel_ = std::make_unique<MenuPanel>(std::move(parts));

    const QImage mark =
        dirida_zurudidor_design::menuBarIcon(22, dirida_zurudidor_design::BrandAssets::drawn(), 2.0);
    plainIcon_ = QIcon(QPixmap::fromImage(mark));
    litIcon_ = QIcon(QPixmap::fromImage(litMark(mark)));
    item_.setIcon(plainIcon_);
    item_.setToolTip(dirida_zurudidor_design::appName);
    QObject::connect(&item_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                             toggleAt(item_.geometry());
                         }
                     });
    observer_ = model_->observe([this](CompanionModel::Property) { panel_->refresh(); });
}

TrayPanel::~TrayPanel() {
    model_->unobserve(observer_);
    panel_->closePanel();
}

bool TrayPanel::showItem() {
    // Shown even without a tray: Qt docks the item as soon as a tray starts
    // (a panel that comes up after the program at login).
    item_.show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayPanel::toggleAt(const QRect& item) {
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(item.isEmpty() ? cursor : item.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    std::optional<panel::ScreenRect> itemRect;
    if (!item.isEmpty()) {
        itemRect = rectOf(item);
    }
    std::optional<panel::ScreenRect> area;
    if (screen != nullptr) {
        area = rectOf(screen->availableGeometry());
    }
    panel_->toggle(itemRect, {static_cast<double>(cursor.x()), static_cast<double>(cursor.y())}, area);
}

void TrayPanel::setHighlighted(bool on) {
    if (highlighted_ == on) {
        return;
    }
    highlighted_ = on;
    item_.setIcon(on ? litIcon_ : plainIcon_);
}

void TrayPanel::flashMark() {
    if (!panel_->state().flashStarts()) {
        return;
    }
    setHighlighted(true);
    const auto ms = static_cast<int>(panel::PanelToggle::flashTime.inMilliseconds());
    // Bound to this item: gone with it. An opening meanwhile keeps the item lit.
    QTimer::singleShot(ms, this, [this] {
        if (panel_->state().flashEnds()) {
            setHighlighted(false);
        }
    });
}

void TrayPanel::shownChanged(bool shown) {
    setHighlighted(shown);
    const auto& key = *PairingSurfaces::menuKeys().begin();
    const auto change = shown ? model_->allowSurfaces().hold(true, key, surface_)
                              : model_->allowSurfaces().drop(PairingSurfaces::menuKeys());
    if (change) {
        model_->setPairingVisible(*change);
    }
}

}  // namespace dirida_zurudidor::panel_views
