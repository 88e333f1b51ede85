#pragma once

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

// A piece whose text is selected and copied only whole: a double-click or Select All
// selects it, Copy (the key or the context menu's "Copy") puts it on the clipboard
// exactly as given, and the selection goes when the piece loses focus.
class SelectableText : public DesignWidget {
    Q_OBJECT
public:
    explicit SelectableText(QWidget* parent = nullptr);
    bool selected() const { return selected_; }
    void copy() const;

protected:
    // The text Copy puts on the clipboard.
    virtual QString copiedText() const = 0;
    void selectAll();

    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool selected_ = false;
};

}  // namespace dirida_zurudidor_design
