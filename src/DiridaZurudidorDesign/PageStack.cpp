#include "DiridaZurudidorDesign/PageStack.h"

#include "DiridaZurudidorDesign/Arrival.h"

namespace dirida_zurudidor_design {

MacPageStack::MacPageStack(QWidget* parent) : DesignWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    // No alignment on the layout itself: an aligned layout is squeezed to the height
    // of its size hint, which is measured at the widest text's single-line width, so
    // wrapped rows would be cut short. A stretch under the blocks keeps them at the top.
    layout_->addStretch(1);
}

QWidget* MacPageStack::block(int index) const {
    if (index < 0 || index >= blockCount()) {
        return nullptr;
    }
    return layout_->itemAt(index)->widget();
}

void MacPageStack::addBlock(QWidget* block) {
    block->setParent(this);
    layout_->insertWidget(blockCount(), block);
    const int index = layout_->indexOf(block);
    new MacArrival(block, std::max(index, 0), staggerCap, environment());
}

void MacPageStack::removeBlock(QWidget* block) {
    layout_->removeWidget(block);
    block->hide();
    block->deleteLater();
}

void MacPageStack::clearBlocks() {
    while (blockCount() > 0) {
        QWidget* first = block(0);
        removeBlock(first);
        first->setParent(nullptr);
    }
}

void MacPageStack::environmentChanged() {
    for (int i = 0; i < blockCount(); ++i) {
        if (auto* arrival = MacArrival::of(block(i))) {
            arrival->setEnvironment(environment());
        }
    }
    update();
}

}  // namespace dirida_zurudidor_design
