#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "DiridaZurudidor/Settings/AppKeysTab.h"
#include "DiridaZurudidorDesign/PageStack.h"
#include "DiridaZurudidorDesign/Tiles.h"

class QAccessibleInterface;
class QVariantAnimation;

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::settings_views {

class MacAppPicker;

// One application's icon as a round sticker with a hard shadow.
class AppSticker : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    AppSticker(QString bundleID, QString name, double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString bundleID_;
    QString name_;
    double size_;
};

// The grip of a row: the drag gesture starts once the pointer has moved 2
// points from the press and reports the vertical travel until release.
class AppKeyGrip : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr double minimumDistance = 2;
    AppKeyGrip(std::function<void(double)> changed, std::function<void()> ended, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 36}; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(double)> changed_;
    std::function<void()> ended_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

// One numbered row of the allow list. For assistive technology it is one
// element, "2. Krita", with the named actions "Move up", "Move down" and "Remove".
class AppKeyRow : public dirida_zurudidor_design::MacTile {
    Q_OBJECT
public:
    AppKeyRow(QWidget* content, std::function<void(const QString&)> act, QWidget* parent = nullptr);
    static QStringList actionNames();
    // Runs a named action; false for a name the row does not know.
    bool perform(const QString& action);

private:
    std::function<void(const QString&)> act_;
};

// The rows' accessibility factory: for a row asked for by its own class name, an element
// with the row's named actions; nothing for any other class name or object.
QAccessibleInterface* appKeyRowAccessible(const QString& className, QObject* object);

// The numbered rows of the allow list, 56 points apart. While a row is dragged
// it follows the pointer and the rows between it and the drop place make room,
// easing there; the drop is one move of the model.
class AppKeyList : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 50;
    static constexpr int shiftMillis = 220;

    AppKeyList(std::shared_ptr<CompanionModel> model, std::vector<settings::AppKey> apps,
               QWidget* parent = nullptr);
    ~AppKeyList() override;

    const settings::AppKeyDrag& drag() const { return drag_; }
    // The row of the app at a position, as laid out.
    QWidget* row(std::size_t position) const { return rows_.at(position); }
    QWidget* grip(std::size_t position) const;
    // Where the row at a position is being placed (its animation's end).
    int targetY(std::size_t position) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The drag gesture of the grip of row `position`.
    void dragChanged(std::size_t position, double translationY);
    void dragEnded(std::size_t position);
    void applyMove(const std::optional<settings::AppKeyMove>& move);
    void remove(std::size_t position);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut(bool animate);

    std::shared_ptr<CompanionModel> model_;
    std::vector<settings::AppKey> apps_;
    std::vector<AppKeyRow*> rows_;
    std::vector<QPointer<QVariantAnimation>> moves_;
    settings::AppKeyDrag drag_;
};

// The "App keys" page: the allow list with its count, the rows or the empty
// row, the reorder hint, then the application picker. Built again whenever
// the model publishes a new list.
class AppKeysPage : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    explicit AppKeysPage(std::shared_ptr<CompanionModel> model, QWidget* parent = nullptr);
    ~AppKeysPage() override;

    AppKeyList* list() const { return list_; }
    MacAppPicker* picker() const { return picker_; }

private:
    void build();

    std::shared_ptr<CompanionModel> model_;
    // The caption, the rows (or the empty row) and the hint, refilled on each build.
    QWidget* listBlock_ = nullptr;
    AppKeyList* list_ = nullptr;
    MacAppPicker* picker_ = nullptr;
    std::uint64_t observer_ = 0;
};

}  // namespace dirida_zurudidor::settings_views
