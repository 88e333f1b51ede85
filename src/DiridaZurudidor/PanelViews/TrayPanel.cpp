#include "DiridaZurudidor/PanelViews/TrayPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "DiridaZurudidor/DeepRecordingController.h"
#include "DiridaZurudidor/PanelViews/TrayColours.h"
#include "DiridaZurudidorDesign/Brand.h"
#include "DiridaZurudidorDesign/DesktopLook.h"
#include "DiridaZurudidorDesign/MacColor.h"

namespace dirida_zurudidor::panel_views {

using dirida_zurudidor_core::PairingSurfaces;

namespace {

// The mark where the tray names no colour: light, with a dark rim around it.
QColor lightMark() {
    return dirida_zurudidor_design::MacColor::text();
}
// The rim around a mark of `ink`: dark, or light around a dark mark.
QColor rimAround(const QColor& ink) {
    const QColor dark(29, 29, 31);
    const QColor light = lightMark();
    return contrastRatio(ink, dark) >= contrastRatio(ink, light) ? dark : light;
}

std::optional<QColor> colourOf(const std::optional<platform::tray_dock::Rgb>& rgb) {
    if (!rgb) {
        return std::nullopt;
    }
    return QColor(rgb->red, rgb->green, rgb->blue);
}

}  // namespace

TrayPanel::TrayPanel(std::shared_ptr<CompanionModel> companion, Hooks hooks,
                     std::unique_ptr<platform::pointer_monitor::ClickMonitor> clicks,
                     std::unique_ptr<HeightGlide> glide, dirida_zurudidor_design::DesktopLookFeed* desktop,
                     std::unique_ptr<platform::tray_dock::TrayDock> dock)
    : model_(std::move(companion)),
      dock_(dock ? std::move(dock) : std::make_unique<platform::tray_dock::NoTrayDock>()),
      desktop_(desktop != nullptr ? desktop : &dirida_zurudidor_design::DesktopLookFeed::shared()) {
    std::weak_ptr<CompanionModel> weak = model_;
    MenuPanel::Parts parts;
    parts.clicks = std::move(clicks);
    parts.glide = std::move(glide);
    parts.translucent = [this] { return MenuPanel::translucentBeside(*dock_); };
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
    parts.actions.answerKey = [weak](const duroro_daved_core::KeyChord& chord, bool allow) {
        if (auto model = weak.lock()) {
            allow ? model->allowKeyRequest(chord) : model->dismissKeyRequest(chord);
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
        } else if (model && action == panel::RowAction::retryLinkKey) {
            model->retryLinkKey();
        } else if (model && action == panel::RowAction::useFoundPairingKey) {
            model->useFoundPairingKey();
        } else if (model && action == panel::RowAction::goOnWithoutLockedCopy) {
            model->goOnWithoutLockedCopy();
        } else if (model && action == panel::RowAction::useKeyFoundElsewhere) {
            model->useKeyFoundElsewhere();
        } else if (model && action == panel::RowAction::keepKeyInUse) {
            model->keepKeyInUse();
        } else if (hook) {
            hook(action);
        }
    };
    parts.actions.newPairingKey = [weak](std::optional<morvit_receiver::ReceiverStatus::KeychainLock> shown) {
        if (auto model = weak.lock()) {
            model->makeNewPairingKey(shown);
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

    ink_ = inkFor(colourOf(dock_->iconColour()), groundBehind());
    QObject::connect(desktop_, &dirida_zurudidor_design::DesktopLookFeed::changed, this,
                     [this] { refreshInk(); });
    // A tray that sets or changes its colours after the item docked, or another tray taking
    // over, is followed at once, not at the next opening of the panel.
    dock_->watch([this] { refreshInk(); });
    // The ground behind the item can be read only once the tray has docked it, which may be
    // after its colours were last read: the item's window (Qt's own, for an XEmbed tray) is
    // watched for being shown, placed and sized by the tray. Which window that is, the
    // display server tells: the one a tray holds.
    QCoreApplication::instance()->installEventFilter(this);
    applyIcon();
    item_.setToolTip(dirida_zurudidor_design::appName);
    QObject::connect(&item_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                             toggleAtItem();
                         }
                     });
    observer_ = model_->observe([this](CompanionModel::Property) { panel_->refresh(); });
}

TrayPanel::~TrayPanel() {
    model_->unobserve(observer_);
    panel_->closePanel();
}

bool TrayPanel::showItem() {
    refreshInk();
    // Shown even without a tray: Qt docks the item as soon as a tray starts
    // (a panel that comes up after the program at login).
    item_.show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

namespace {

panel::ArrowSide sideOf(platform::tray_dock::Edge edge) {
    using platform::tray_dock::Edge;
    switch (edge) {
        case Edge::left:
            return panel::ArrowSide::left;
        case Edge::right:
            return panel::ArrowSide::right;
        case Edge::top:
            return panel::ArrowSide::top;
        case Edge::bottom:
            break;
    }
    return panel::ArrowSide::bottom;
}

// The shape of the tray the display server told of, in points of a screen of this pixel ratio.
panel::TrayShape shapeOf(const std::optional<platform::tray_dock::Dock>& dock, double ratio) {
    panel::TrayShape shape;
    if (!dock) {
        return shape;
    }
    if (dock->reserved) {
        shape.reserved = sideOf(*dock->reserved);
    }
    if (!dock->frame.empty()) {
        shape.frame = panel::ScreenRect{dock->frame.x / ratio, dock->frame.y / ratio,
                                        dock->frame.width / ratio, dock->frame.height / ratio};
    }
    return shape;
}

double ratioOf(const QScreen* screen) {
    return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

void TrayPanel::toggleAtItem() {
    if (itemWindow_.isNull() || !itemWindow_->testAttribute(Qt::WA_WState_Created)) {
        toggleAt(item_.geometry());
        return;
    }
    // The item where the display server has it at the click, not where Qt last heard it
    // was: a tray that moves its own window after docking the item moves the item unannounced.
    const auto dock = dock_->dockOf(static_cast<std::uint32_t>(itemWindow_->winId()));
    const double ratio = ratioOf(itemWindow_->screen());
    QRect item = item_.geometry();
    if (dock && !dock->item.empty()) {
        item = QRect(static_cast<int>(std::lround(dock->item.x / ratio)),
                     static_cast<int>(std::lround(dock->item.y / ratio)),
                     static_cast<int>(std::lround(dock->item.width / ratio)),
                     static_cast<int>(std::lround(dock->item.height / ratio)));
    }
    toggleAt(item, item.isEmpty() ? panel::TrayShape{} : shapeOf(dock, ratio));
}

void TrayPanel::toggleAt(const QRect& item, std::optional<panel::TrayShape> tray) {
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(item.isEmpty() ? cursor : item.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    std::optional<panel::ScreenRect> itemRect;
    if (!item.isEmpty()) {
        itemRect = screenRectOf(item);
    }
    std::optional<panel::ScreenRect> area;
    if (screen != nullptr) {
        area = screenRectOf(screen->availableGeometry());
    }
    if (!tray) {
        tray = !itemWindow_.isNull() && !item.isEmpty() && itemWindow_->testAttribute(Qt::WA_WState_Created)
                   ? shapeOf(dock_->dockOf(static_cast<std::uint32_t>(itemWindow_->winId())), ratioOf(screen))
                   : panel::TrayShape{};
    }
    panel_->toggle(itemRect, {static_cast<double>(cursor.x()), static_cast<double>(cursor.y())}, area, *tray);
}

TrayPanel::Ink TrayPanel::inkFor(const std::optional<QColor>& trayColour,
                                 const std::optional<QColor>& ground) {
    if (trayColour && trayColour->isValid()) {
        const QColor colour(trayColour->red(), trayColour->green(), trayColour->blue());
        // A tray may name a colour close to the ground it paints (a theme that sets one and
        // not the other): the mark then keeps its rim, or it would not be seen at all.
        const bool faint = ground && ground->isValid() && contrastRatio(colour, *ground) < plainContrast;
        return {colour, faint};
    }
    return {lightMark(), true};
}

QImage TrayPanel::itemImage(const Ink& inkOf, bool lit, double size, double scale) {
    namespace design = dirida_zurudidor_design;
    const QColor ink = inkOf.colour;
    // Drawn in device pixels, every edge and pen on whole ones, so the picture is as sharp at
    // 1.5x as at 1x and 2x. The rim: a device pixel or so wide, under the mark or around the
    // capsule.
    const QColor rim = rimAround(ink);
    const int rimWidth = std::max(1, static_cast<int>(std::lround(scale)));
    const int side = std::max(1, static_cast<int>(std::lround(size * scale)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark a little inside the item, as the desktop's own tray icons sit.
    const int inset = static_cast<int>(std::lround(side * (lit ? 0.2 : 0.1)));
    const QRect markBox(inset, inset, side - 2 * inset, side - 2 * inset);
    if (lit) {
        // A rounded ground of the ink with the mark cut out of it: it reads as on at a glance.
        const double half = inkOf.rimmed ? rimWidth / 2.0 : 0;
        painter.setPen(inkOf.rimmed ? QPen(rim, rimWidth) : QPen(Qt::NoPen));
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(0, 0, side, side).adjusted(half, half, -half, -half), side * 0.22,
                                side * 0.22);
        if (inkOf.rimmed) {
            // The tray's ground may be as the ink (unknown, or close to it): it would fill a
            // cut-out mark and hide it. The mark takes the rim's colour on the ground instead.
            design::drawMarkOnPixels(painter, markBox, rim);
        } else {
            painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            design::drawMarkOnPixels(painter, markBox, Qt::black);
        }
    } else {
        if (inkOf.rimmed) {
            // The same mark in the rim's colour, its pens wider by the rim on each side, under it.
            design::drawMarkOnPixels(painter, markBox, rim, rimWidth);
        }
        design::drawMarkOnPixels(painter, markBox, ink);
    }
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}

namespace {

// The item's picture made afresh at each size and pixel ratio it is asked for: a picture made
// for 1x or 2x and scaled to another ratio (1.5x) blurs its edges into grey bands.
class ItemIconEngine final : public QIconEngine {
public:
    ItemIconEngine(TrayPanel::Ink ink, bool lit) : ink_(std::move(ink)), lit_(lit) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        // As many whole device pixels as the place holds, at most the item's own size, in
        // its middle on whole pixels.
        const auto pixels = [ratio](double points) {
            return static_cast<int>(std::floor(points * ratio + 1e-6));
        };
        const int side = std::min({pixels(rect.width()), pixels(rect.height()), pixels(TrayPanel::itemSize)});
        if (side <= 0) {
            return;
        }
        const QImage image = TrayPanel::itemImage(ink_, lit_, side / ratio, ratio);
        const QPoint origin(pixels(rect.x()) + (pixels(rect.width()) - side) / 2,
                            pixels(rect.y()) + (pixels(rect.height()) - side) / 2);
        painter->drawImage(QPointF(origin) / ratio, image);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min({size.width(), size.height(), static_cast<int>(TrayPanel::itemSize)});
        return {side, side};
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const int side = std::min(size.width(), size.height());
        return QPixmap::fromImage(TrayPanel::itemImage(ink_, lit_, side, scale));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }
    QIconEngine* clone() const override { return new ItemIconEngine(ink_, lit_); }
    QString key() const override { return QStringLiteral("VeskTrayItem"); }

private:
    TrayPanel::Ink ink_;
    bool lit_;
};

}  // namespace

void TrayPanel::applyIcon() {
    item_.setIcon(QIcon(new ItemIconEngine(ink_, highlighted_)));
}

bool TrayPanel::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes here: the cheap tests first.
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) ||
        !watched->isWidgetType() || ordinary_.contains(watched)) {
        return false;
    }
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || window == panel_.get()) {
        return false;
    }
    // Looked at once, after the burst of them a docking brings, when the tray has mapped the item.
    if (placed_.empty()) {
        QTimer::singleShot(0, this, [this] { windowsPlaced(); });
    }
    if (std::find(placed_.begin(), placed_.end(), window) == placed_.end()) {
        placed_.emplace_back(window);
    }
    return false;
}

void TrayPanel::windowsPlaced() {
    using platform::tray_dock::Embedding;
    const auto placed = std::exchange(placed_, {});
    bool itemPlaced = false;
    for (const QPointer<QWidget>& window : placed) {
        if (window.isNull() || window->internalWinId() == 0) {
            continue;
        }
        if (window == itemWindow_) {
            itemPlaced = true;
            continue;
        }
        const Embedding embedding = dock_->embeddingOf(static_cast<std::uint32_t>(window->internalWinId()));
        if (embedding == Embedding::managed) {
            // Placed by the window manager from now on too: not asked about again.
            ordinary_.insert(window.data());
            QObject::connect(window.data(), &QObject::destroyed, this,
                             [this](QObject* gone) { ordinary_.erase(gone); });
        } else if (embedding == Embedding::docked && itemWindow_.isNull()) {
            itemWindow_ = window;
            itemPlaced = true;
        }
    }
    if (itemPlaced) {
        refreshInk();
    }
}

std::optional<QColor> TrayPanel::groundBehind() {
    // Where the display server has the item now, once a tray holds it: the place Qt heard
    // of last may be stale.
    if (!itemWindow_.isNull() && itemWindow_->internalWinId() != 0) {
        if (const auto dock = dock_->dockOf(static_cast<std::uint32_t>(itemWindow_->internalWinId()))) {
            return colourOf(dock_->groundAt(dock->item));
        }
    }
    const QRect item = item_.geometry();
    if (item.isEmpty()) {
        return std::nullopt;
    }
    const QScreen* screen = QGuiApplication::screenAt(item.center());
    const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    const auto pixels = [ratio](int value) { return static_cast<int>(std::lround(value * ratio)); };
    return colourOf(
        dock_->groundAt({pixels(item.x()), pixels(item.y()), pixels(item.width()), pixels(item.height())}));
}

void TrayPanel::refreshInk() {
    const Ink ink = inkFor(colourOf(dock_->iconColour()), groundBehind());
    if (ink == ink_) {
        return;
    }
    ink_ = ink;
    applyIcon();
}

void TrayPanel::setHighlighted(bool on) {
    if (highlighted_ == on) {
        return;
    }
    highlighted_ = on;
    applyIcon();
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
    if (shown) {
        // The tray may have changed its colours, or another tray taken over, since.
        refreshInk();
    }
    setHighlighted(shown);
    const auto& key = *PairingSurfaces::menuKeys().begin();
    const auto change = shown ? model_->allowSurfaces().hold(true, key, surface_)
                              : model_->allowSurfaces().drop(PairingSurfaces::menuKeys());
    if (change) {
        model_->setPairingVisible(*change);
    }
}

}  // namespace dirida_zurudidor::panel_views
