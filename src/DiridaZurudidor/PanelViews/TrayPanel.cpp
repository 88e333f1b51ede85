#include "DiridaZurudidor/PanelViews/TrayPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "DiridaZurudidorDesign/Brand.h"

namespace dirida_zurudidor::panel_views {

using dirida_zurudidor_core::PairingSurfaces;

namespace {

panel::ScreenRect rectOf(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()), static_cast<double>(rect.width()),
            static_cast<double>(rect.height())};
}

}  // namespace

TrayPanel::TrayPanel(std::shared_ptr<CompanionModel> model, Hooks hooks,
                     std::unique_ptr<platform::pointer_monitor::ClickMonitor> clicks)
    : model_(std::move(model)) {
    std::weak_ptr<CompanionModel> weak = model_;
    MenuPanel::Parts parts;
    parts.clicks = std::move(clicks);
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
    parts.actions.footer = [weak, hook = hooks.footer](panel::FooterItem::Command command) {
        auto model = weak.lock();
        if (model && command == panel::FooterItem::Command::markMoment) {
            model->toggleSessionRecording();
        } else if (hook) {
            hook(command);
        }
    };
    parts.actions.openDiagnostics = hooks.openDiagnostics;
    panel_ = std::make_unique<MenuPanel>(std::move(parts));

    item_.setIcon(QIcon(QPixmap::fromImage(
        dirida_zurudidor_design::menuBarIcon(22, dirida_zurudidor_design::BrandAssets::drawn(), 2.0))));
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
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    item_.show();
    return true;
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

void TrayPanel::shownChanged(bool shown) {
    const auto& key = *PairingSurfaces::menuKeys().begin();
    const auto change = shown ? model_->allowSurfaces().hold(true, key, surface_)
                              : model_->allowSurfaces().drop(PairingSurfaces::menuKeys());
    if (change) {
        model_->setPairingVisible(*change);
    }
}

}  // namespace dirida_zurudidor::panel_views
