#pragma once
// gui::TableViewCell: one row of a table, made by the data source under a reuse identifier and handed out again
// (after prepareForReuse) once it has scrolled out of sight. Styles default, subtitle, value 1 and value 2 place
// the text, detail text and image; the accessory is a standard mark or a view of the program's.
#include <memory>
#include <optional>
#include <string>

#include "gui/Button.h"
#include "gui/ImageView.h"
#include "gui/IndexPath.h"
#include "gui/Label.h"
#include "gui/View.h"

namespace gui {

class TableView;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
const char* accessoryTypeName(TableViewCellAccessoryType type);

class TableViewCell : public View {
public:
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);
    const char* kind() const override { return "TableViewCell"; }

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    std::shared_ptr<View> contentView() const { return contentView_; }
    std::shared_ptr<Label> textLabel() const { return textLabel_; }
    // None for the default style.
    std::shared_ptr<Label> detailTextLabel() const { return detailTextLabel_; }
    std::shared_ptr<ImageView> imageView() const { return imageView_; }

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    // A view of the program's in the accessory's place (it replaces the standard mark).
    std::shared_ptr<View> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { selectionStyle_ = style; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    // Called when the table hands the cell out again; the default clears the selection and highlight.
    virtual void prepareForReuse();

    // The red Delete button a left swipe over an editable row shows at the cell's right edge; a tap on it deletes
    // the row through the table.
    bool showsDeleteConfirmation() const { return deleteButton_ && deleteButton_->superview().get() == this; }
    void setShowsDeleteConfirmation(bool shown);
    static constexpr char kDeleteConfirmationTitle[] = "Delete";

    // The row the cell shows while it is in sight, and its table.
    std::optional<IndexPath> indexPath() const { return indexPath_; }
    std::shared_ptr<TableView> tableView() const { return table_.lock(); }

    void layoutSubviews() override;
    void touchesBegan(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    std::string displayText() const override { return textLabel_->text(); }
    std::string summary() const override;
    bool summarizesSubviews() const override { return true; }
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

    static constexpr double defaultHeight = 44;

private:
    friend class TableView;
    std::shared_ptr<View> standardAccessory();

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<Button> detailButton_;
    std::shared_ptr<Button> deleteButton_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool selected_ = false;
    bool highlighted_ = false;
    std::optional<IndexPath> indexPath_;
    std::weak_ptr<TableView> table_;
};

// A section's header or footer with a title.
class TableViewHeaderFooterView : public View {
public:
    explicit TableViewHeaderFooterView(std::string reuseIdentifier = {});
    const char* kind() const override { return "TableViewHeaderFooterView"; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    std::shared_ptr<View> contentView() const { return contentView_; }
    std::shared_ptr<Label> textLabel() const { return textLabel_; }
    // A view behind the content (colour the header here).
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);

    void layoutSubviews() override;
    std::string displayText() const override { return textLabel_->text(); }
    std::string summary() const override;
    bool summarizesSubviews() const override { return true; }

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
};

} // namespace gui
