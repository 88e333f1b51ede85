#include "DiridaZurudidor/SettingsViews/SettingsRail.h"

#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor::settings_views {

namespace MacColor = dirida_zurudidor_design::MacColor;

namespace {
QColor colourOf(settings::Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }
}  // namespace

RailItemButton::RailItemButton(SettingsTab tab, std::function<void(SettingsTab)> select, QWidget* parent)
    : DesignWidget(parent), item_(settings::RailItem::make(tab, tab, Signal::waiting, "")), select_(std::move(select)) {
    setPressable(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(static_cast<int>(settings::SettingsWindowMetrics::railItemWidth),
                 static_cast<int>(settings::SettingsWindowMetrics::railItemHeight));
    setAccessibleName(QString::fromUtf8(settings::railEntry(tab).title.data(),
                                        static_cast<qsizetype>(settings::railEntry(tab).title.size())));
}

void RailItemButton::show(const settings::RailItem& item) {
    item_ = item;
    setAccessibleDescription(QString::fromStdString(item.status));
    update();
}

QSize RailItemButton::sizeHint() const {
    return {static_cast<int>(settings::SettingsWindowMetrics::railItemWidth),
            static_cast<int>(settings::SettingsWindowMetrics::railItemHeight)};
}

void RailItemButton::activated() { select_(item_.tab); }

void RailItemButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (item_.active) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(MacColor::white(0.10));
        painter.drawRoundedRect(box, 12, 12);
    } else if (hovering()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(MacColor::white(0.05));
        painter.drawRoundedRect(box, 12, 12);
    }
    const auto& entry = settings::railEntry(item_.tab);
    painter.setPen(colourOf(item_.foreground(hovering())));
    painter.setFont(dirida_zurudidor_design::macFont(11, item_.titleWeight()));
    painter.drawText(box, Qt::AlignCenter,
                     QString::fromUtf8(entry.title.data(), static_cast<qsizetype>(entry.title.size())));
    if (item_.signal) {
        const QColor dot = colourOf(settings::RailBadge::colour(*item_.signal));
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        painter.drawEllipse(QPointF(box.right() - 10, box.top() + 10), 3.5, 3.5);
    }
}

SettingsRail::SettingsRail(std::function<void(SettingsTab)> select, QWidget* parent) : DesignWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 44, 0, 16);
    layout->setSpacing(2);
    for (auto group : {settings::RailGroup::upper, settings::RailGroup::lower}) {
        if (group == settings::RailGroup::lower) {
            auto* line = new QFrame(this);
            line->setFixedSize(static_cast<int>(settings::SettingsWindowMetrics::railItemWidth) - 24, 1);
            line->setStyleSheet("background: rgba(255,255,255,0.08)");
            layout->addSpacing(6);
            layout->addWidget(line, 0, Qt::AlignHCenter);
            layout->addSpacing(6);
        }
        for (SettingsTab tab : settings::tabsOf(group)) {
            auto* button = new RailItemButton(tab, select, this);
            items_.push_back(button);
            layout->addWidget(button, 0, Qt::AlignHCenter);
        }
    }
    layout->addStretch(1);
    setFixedWidth(static_cast<int>(settings::SettingsWindowMetrics::railWidth));
}

void SettingsRail::show(SettingsTab selection, Signal ipadSignal, const std::string& ipadStatus) {
    for (auto* button : items_) {
        button->show(settings::RailItem::make(button->item().tab, selection, ipadSignal, ipadStatus));
    }
}

RailItemButton* SettingsRail::item(SettingsTab tab) const {
    for (auto* button : items_) {
        if (button->item().tab == tab) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace dirida_zurudidor::settings_views
