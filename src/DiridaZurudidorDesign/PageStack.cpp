#include "DiridaZurudidorDesign/PageStack.h"

#include "DiridaZurudidorDesign/Arrival.h"

namespace dirida_zurudidor_design {

MacPageStack::MacPageStack(QWidget* parent) : DesignWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}

void MacPageStack::addBlock(QWidget* block) {
    block->setParent(this);
    layout_->addWidget(block);
    const int index = layout_->indexOf(block);
    new MacArrival(block, std::max(index, 0), staggerCap, environment());
}

void MacPageStack::removeBlock(QWidget* block) {
    layout_->removeWidget(block);
    block->hide();
    block->deleteLater();
}

void MacPageStack::environmentChanged() {
    for (int i = 0; i < layout_->count(); ++i) {
        if (auto* arrival = MacArrival::of(layout_->itemAt(i)->widget())) {
            arrival->setEnvironment(environment());
        }
    }
    update();
}

}  // namespace dirida_zurudidor_design
