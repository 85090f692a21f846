#pragma once
// gui::BarButtonItem: a button of a navigation bar or toolbar: a title, an image, one of the system's kinds (action,
// done, ...) or a view of the program's. It is a view of its bar while the bar shows it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/Image.h"
#include "gui/Target.h"
#include "gui/View.h"

namespace gui {

enum class BarButtonSystemItem {
    Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize, Bookmarks, Search,
    Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo
};
enum class BarButtonItemStyle { Plain, Bordered, Done };
const char* systemItemName(BarButtonSystemItem item);
// The word a system item is drawn as ("Cancel", "Done"), empty for one drawn as a sign.
std::string systemItemWord(BarButtonSystemItem item);

class BarButtonItem : public View {
public:
    using Action = std::function<void(BarButtonItem& item)>;

    static std::shared_ptr<BarButtonItem> withTitle(std::string title,
                                                    BarButtonItemStyle style = BarButtonItemStyle::Plain);
    static std::shared_ptr<BarButtonItem> withImage(Image image, BarButtonItemStyle style = BarButtonItemStyle::Plain);
    static std::shared_ptr<BarButtonItem> withSystemItem(BarButtonSystemItem item);
    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
    BarButtonItem();
    const char* kind() const override { return "BarButtonItem"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const Image& image() const { return image_; }
    void setImage(Image image) { image_ = std::move(image); }
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style) { style_ = style; }
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    std::shared_ptr<View> customView() const { return customView_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Space the item takes in its bar.
    double width() const;

    void setAction(Action action) { action_ = std::move(action); }
    template <class T> void setTarget(T* target, void (T::*method)()) {
        auto call = bindWeak(target, method);
        action_ = [call](BarButtonItem&) { call(); };
    }
    template <class T> void setTarget(T* target, void (T::*method)(BarButtonItem&)) { action_ = bindWeak(target, method); }
    bool hasAction() const { return static_cast<bool>(action_); }
    // A user's tap: the action runs when the item is enabled.
    void userTap();

    bool acceptsTouches() const override { return View::acceptsTouches() && enabled_; }
    void touchesEnded(const Touch& touch) override;
    std::string displayText() const override;
    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

private:
    std::string title_;
    Image image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    std::shared_ptr<View> customView_;
    bool enabled_ = true;
    Action action_;
};

} // namespace gui
