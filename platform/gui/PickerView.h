#pragma once
// gui::PickerView: spinning wheels of rows, one per component. Row views come from the delegate, which gets the
// view of a row that went out of sight back to fill again. A finger turns a wheel: the rows follow a drag and settle
// on the row nearest the selection line when it lets go; a tap on a row above or below the line turns the wheel to
// that row. Either way the delegate hears of the row the wheel stopped on, when it is another than before.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/View.h"

namespace gui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerView& picker) { (void)picker; return 1; }
    virtual int numberOfRowsInComponent(PickerView& picker, int component) = 0;
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    // The view of a row; `reusingView` is a view given out before for a row now out of sight, or null.
    virtual std::shared_ptr<View> viewForRow(PickerView& picker, int row, int component,
                                             std::shared_ptr<View> reusingView) {
        (void)picker, (void)row, (void)component, (void)reusingView;
        return nullptr;
    }
    // A row's title, when the delegate gives no view.
    virtual std::optional<std::string> titleForRow(PickerView& picker, int row, int component) {
        (void)picker, (void)row, (void)component;
        return std::nullopt;
    }
    // The user has spun a wheel to a row (not called for selectRow).
    virtual void didSelectRow(PickerView& picker, int row, int component) { (void)picker, (void)row, (void)component; }
    virtual std::optional<double> rowHeightForComponent(PickerView& picker, int component) {
        (void)picker, (void)component;
        return std::nullopt;
    }
};

class PickerView : public View {
public:
    explicit PickerView(const Rect& frame = {});
    const char* kind() const override { return "PickerView"; }

    std::shared_ptr<PickerViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<PickerViewDataSource> source);
    std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PickerViewDelegate> delegate);
    bool showsSelectionIndicator() const { return showsSelectionIndicator_; }
    void setShowsSelectionIndicator(bool shows) { showsSelectionIndicator_ = shows; }

    void reloadAllComponents();
    void reloadComponent(int component);
    int numberOfComponents() const;
    int numberOfRowsInComponent(int component) const;
    // The row on the selection line; -1 when the wheel has no rows.
    int selectedRowInComponent(int component) const;
    // Turns the wheel to a row (kept inside the rows) without telling the delegate.
    void selectRow(int row, int component, bool animated = false);
    // Turns the wheel as a user does: the delegate hears of the row.
    void userSelectRow(int row, int component);
    // The view shown for a row, while the row is in sight.
    std::shared_ptr<View> viewForRow(int row, int component) const;
    double rowHeight(int component) const;

    // Rows in sight on each side of the selected one.
    static constexpr int rowsAroundSelection = 2;

    void layoutSubviews() override;
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    std::string summary() const override;
    std::vector<std::string> inputActions() const override { return {"spin"}; }
    void describeProperties(Json& properties) const override;

private:
    struct Wheel {
        int rows = 0;
        int selected = -1;
        double dragOffset = 0; // how far a finger holds the rows off the selection line, less than half a row
        std::map<int, std::shared_ptr<View>> shown; // row -> view in sight
        std::vector<std::shared_ptr<View>> reusable;
    };
    void ensureLoaded() const;
    void loadWheel(int component, bool reuseShown);
    void fillWheel(int component);
    std::string rowText(int row, int component) const;
    int componentAt(Point point) const;
    // Where a finger is on the wheel it touched: the wheel, the row on the line when it came down, its first point
    // and whether it has moved far enough to be a drag.
    struct Drag {
        int component = 0;
        int startRow = 0;
        Point start;
        bool dragging = false;
    };
    bool dragStillFits();
    void follow(Point point);
    void settle();
    std::optional<Drag> drag_;

    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    bool showsSelectionIndicator_ = true;
    mutable bool needsReload_ = true;
    std::vector<Wheel> wheels_;
};

} // namespace gui
