#pragma once

#include <QVBoxLayout>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

// The blocks of a page one under the other, 12 points apart, each arriving in its turn
// (positions capped at 4) when the page is shown while its container says it arrives.
// Blocks whose texts wrap get the height their text needs at the page's width; room
// left over below the last block stays empty.
class MacPageStack : public DesignWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 12;
    static constexpr int staggerCap = 4;
    explicit MacPageStack(QWidget* parent = nullptr);

    // Adds a block at the end; its position is where it stands among the blocks.
    void addBlock(QWidget* block);
    // Takes a block out; the others keep their arrival.
    void removeBlock(QWidget* block);
    // Takes every block out at once (a page built again); each is deleted once the
    // event that led here has returned.
    void clearBlocks();
    int blockCount() const { return layout_->count() - 1; }
    // The block at a position, or null.
    QWidget* block(int index) const;

protected:
    void environmentChanged() override;

private:
    QVBoxLayout* layout_;
};

}  // namespace dirida_zurudidor_design
