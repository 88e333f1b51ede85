#include "DiridaZurudidorDesign/SelectableText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace dirida_zurudidor_design {

SelectableText::SelectableText(QWidget* parent) : DesignWidget(parent) {}

void SelectableText::copy() const {
    QApplication::clipboard()->setText(copiedText());
}

void SelectableText::selectAll() {
    selected_ = true;
    update();
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent*) {
    selectAll();
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    DesignWidget::keyPressEvent(event);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    // The menu pops up and returns at once: its owner may retire this piece while the
    // menu is open (a permission given meanwhile), and a blocking exec() would then
    // run on inside a deleted widget. Owned by the piece, the menu goes with it.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Copy"), this, [this] { copy(); });
    menu->popup(event->globalPos());
}

void SelectableText::focusOutEvent(QFocusEvent* event) {
    selected_ = false;
    update();
    DesignWidget::focusOutEvent(event);
}

}  // namespace dirida_zurudidor_design
