#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DiridaZurudidor/Settings/MappingTab.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/PageStack.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::settings_views {

using Screens = std::vector<settings::DisplayArrangement::Display>;

// The picture of the displays: a tile per display, scaled into the picture
// 36 points in from its edges, and the dashed outline of where the Pencil lands
// (none in mouse mode), with the chip that says where the mapping is chosen.
class ArrangementPicture : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    explicit ArrangementPicture(QWidget* parent = nullptr);
    void setArrangement(Screens screens, std::optional<settings::Mapping> mapping);

    // Where the tiles and the outline stand at the current size.
    std::vector<settings::DisplayArrangement::Placed> placed() const;
    std::optional<settings::MappingOutline> outline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Screens screens_;
    std::optional<settings::Mapping> mapping_;
    QWidget* chip_;
};

// The Mapping page: the arrangement picture, the rows that repeat the mapping
// the iPad chose, and the sentence that says it in words. It changes nothing;
// it reads the model's displays again whenever the model says they changed.
class MappingPage : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    explicit MappingPage(std::shared_ptr<CompanionModel> model, QWidget* parent = nullptr);
    ~MappingPage() override;

    const Screens& screens() const { return screens_; }
    ArrangementPicture* picture() const { return picture_; }

private:
    void build();

    std::shared_ptr<CompanionModel> model_;
    Screens screens_;
    std::optional<settings::Mapping> mapping_;
    ArrangementPicture* picture_ = nullptr;
    std::uint64_t observer_ = 0;
};

}  // namespace dirida_zurudidor::settings_views
