#pragma once
// SelectableOptionsTableViewCell: the row of every selection list. Its state button shows whether the row's item is
// chosen (in the mode's images), and each switch of state is posted as "SelectableOptionsCellStateSwitched" so
// that the tab rebuilds its status line.
#include "gui/Button.h"
#include "gui/TableViewCell.h"

#include <memory>
#include <string>

namespace tessaly {

class SelectableOptionsTableViewCell : public gui::TableViewCell {
public:
    // A cell of a kind, with its button bound (targets need the shared owner).
    template <class Cell, class... Args> static std::shared_ptr<Cell> create(Args&&... args) {
        auto cell = std::make_shared<Cell>(std::forward<Args>(args)...);
        cell->bindActions();
        return cell;
    }

    SelectableOptionsTableViewCell(gui::TableViewCellStyle style, std::string reuseIdentifier);

    bool fSelected() const { return fSelected_; }
    void setFSelected(bool selected) { fSelected_ = selected; }
    const std::shared_ptr<gui::Button>& stateButton() const { return stateButton_; }

    void prepareForReuse() override;
    // Every row's title in the list's one size: a title too long for its row is cut to fit, never shrunk.
    void layoutSubviews() override;
    void setStateButtonActive();
    void setStateButtonInactive();
    void setStateButton(bool active);
    // The base only tells the tab; kinds change their item first and then call it.
    virtual void switchState();

    // Called once the cell is owned: binds the state button (kinds add their own controls).
    virtual void bindActions();

protected:
    // After the base's layout: the row's picture takes a slot of `slot` at its place, centred in the row's height,
    // and the texts start after the slot, so that every row of a list lines up whatever its picture's own size.
    // `keepAspect` fits the picture into the slot as a whole; otherwise it fills the slot.
    void placeImageInSlot(gui::Size slot, bool keepAspect);
    // The title cut to the label's width as it is now (layoutSubviews and placeImageInSlot end with it).
    void fitTitle();

private:
    bool fSelected_ = false;
    std::shared_ptr<gui::Button> stateButton_;
    // The title as the row's kind set it, and as the label shows it cut.
    std::string fullTitle_;
    std::string shownTitle_;
};

} // namespace tessaly
