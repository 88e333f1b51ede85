#pragma once

#include <QLineEdit>
#include <memory>

#include "DiridaZurudidor/Settings/AppPicker.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::settings_views {

// One app of the picker's grid: its icon with a plus badge and its name; a
// click adds it, unless the wheel is full (then it is faded and inert).
class PickerCell : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr int height = 60;
    PickerCell(settings::AppKey app, bool full, std::function<void()> action, QWidget* parent = nullptr);
    const settings::AppKey& app() const { return app_; }
    bool full() const { return full_; }
    // The icon's scale now: 1.06 under the pointer unless the wheel is full.
    double iconScale() const;
    QSize sizeHint() const override { return {64, height}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    settings::AppKey app_;
    bool full_;
    std::function<void()> action_;
};

// The round previous and next buttons of the pager.
class PagerButton : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    PagerButton(bool next, bool enabled, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    bool next_;
    std::function<void()> action_;
};

// One dot a page, the shown one bright; a tap on a dot shows its page.
class PageDots : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr double dot = 6;
    static constexpr double gap = 7;
    static constexpr double reach = 4;
    PageDots(std::size_t count, std::size_t shown, std::function<void(std::int64_t)> choose,
             QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The page whose dot (enlarged by 4 points every side) holds the point.
    std::optional<std::int64_t> dotAt(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF dotRect(std::size_t index) const;
    std::size_t count_;
    std::size_t shown_;
    std::function<void(std::int64_t)> choose_;
};

// The search field in its capsule, with the magnifier before it.
class SearchCapsule : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr int height = 36;
    explicit SearchCapsule(std::function<void(const QString&)> changed, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
};

// The application picker under the allow list: a search over the installed
// apps not on the list yet, a row of suggestions, the results in pages of 24
// and the wheel-full state. Asks for a scan each time it is made (each time
// its page is shown) and is drawn again when the list, the scan or the search
// changes.
class MacAppPicker : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    explicit MacAppPicker(std::shared_ptr<CompanionModel> model, QWidget* parent = nullptr);
    ~MacAppPicker() override;

    const settings::AppPickerInput& input() const { return input_; }
    const settings::AppPickerView& view() const { return view_; }
    SearchCapsule* search() const { return search_; }
    // The cells shown now, suggestions first.
    std::vector<PickerCell*> cells() const;
    void setQuery(const QString& query);
    void showPage(std::int64_t page);

private:
    void build();
    QWidget* grid(const std::vector<settings::AppKey>& apps, int rows, const QString& name);
    QWidget* pager();

    std::shared_ptr<CompanionModel> model_;
    settings::AppPickerInput input_;
    settings::AppPickerView view_;
    SearchCapsule* search_;
    QWidget* cap_ = nullptr;
    QWidget* results_ = nullptr;
    QWidget* foot_ = nullptr;
    std::uint64_t observer_ = 0;
};

}  // namespace dirida_zurudidor::settings_views
