#pragma once
// gui::ActivityViewController and gui::Activity: the activity sheet. It offers the activities that can act on its
// items, carries a user-information dictionary for them (an activity may have its own), and, when the user picks
// one, goes away and lets the activity show its own screen or do its work; the completion hears how it ended.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/values/Value.h"
#include "gui/Image.h"
#include "gui/ViewController.h"

namespace gui {

class ActivityViewController;

class Activity : public std::enable_shared_from_this<Activity> {
public:
    virtual ~Activity() = default;
    virtual std::string activityType() const = 0;
    virtual std::string activityTitle() const = 0;
    virtual Image activityImage() const { return {}; }
    virtual bool canPerformWithActivityItems(const fnd::Value& items) const { (void)items; return true; }
    virtual void prepareWithActivityItems(const fnd::Value& items) { (void)items; }
    // A screen of the activity's own, presented where the sheet was; none performs at once.
    virtual std::shared_ptr<ViewController> activityViewController() { return nullptr; }
    // The default finishes at once.
    virtual void performActivity() { activityDidFinish(true); }
    // Called by the activity when its work is over; its screen, if any, is dismissed.
    void activityDidFinish(bool completed);

    // The activity's own user information, or the sheet's when it has none.
    fnd::Value userInfo() const;
    void setUserInfo(fnd::Value info) { ownUserInfo_ = std::move(info); }
    // The controller that presented the sheet, once the sheet has closed for this activity (none before).
    std::shared_ptr<ViewController> presenter() const { return presenter_.lock(); }

private:
    friend class ActivityViewController;
    std::weak_ptr<ActivityViewController> sheet_;
    std::weak_ptr<ViewController> presenter_;
    fnd::Value ownUserInfo_;
    std::shared_ptr<ViewController> shownController_;
};

class ActivityViewController : public ViewController {
public:
    using Completion = std::function<void(const std::string& activityType, bool completed)>;
    static constexpr const char* cancelTitle = "Cancel";

    ActivityViewController(fnd::Value activityItems, std::vector<std::shared_ptr<Activity>> activities);

    const fnd::Value& activityItems() const { return items_; }
    const fnd::Value& userInfo() const { return userInfo_; }
    void setUserInfo(fnd::Value info) { userInfo_ = std::move(info); }
    const std::vector<std::shared_ptr<Activity>>& activities() const { return activities_; }
    // The activities offered: those that can act on the items and are not excluded.
    std::vector<std::shared_ptr<Activity>> availableActivities() const;
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    void setCompletionHandler(Completion completion) { completion_ = std::move(completion); }

    // The user's choice of an offered activity (by its place in availableActivities), or Cancel.
    void userChoose(size_t index);
    void userCancel();

    void loadView() override;

private:
    friend class Activity;
    void closeSheet(std::function<void(std::shared_ptr<ViewController> presenter)> then);
    void finished(Activity& activity, bool completed);

    fnd::Value items_;
    fnd::Value userInfo_;
    std::vector<std::shared_ptr<Activity>> activities_;
    std::vector<std::string> excluded_;
    Completion completion_;
};

} // namespace gui
