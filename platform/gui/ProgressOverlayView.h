#pragma once
// gui::ProgressOverlayView: the cancellable overlay of long work. It covers a view and takes every touch on it,
// with a box in the middle holding an activity indicator (or a progress bar), a title and a detail text. The
// program extends it: a tap on it reaches touchesEnded (or the tap handler), which the program turns into its cancel
// confirmation. Hiding runs the completion and tells the delegate once the fade is over.
#include <functional>
#include <memory>
#include <string>

#include "gui/ActivityIndicatorView.h"
#include "gui/Label.h"
#include "gui/ProgressView.h"
#include "gui/View.h"

namespace gui {

class ProgressOverlayView;

enum class ProgressOverlayMode { Indeterminate, Determinate, Text };

class ProgressOverlayDelegate {
public:
    virtual ~ProgressOverlayDelegate() = default;
    // The overlay has been hidden (after the fade).
    virtual void hudWasHidden(ProgressOverlayView& overlay) { (void)overlay; }
};

class ProgressOverlayView : public View {
public:
    // An overlay covering the view, not yet added to it.
    static std::shared_ptr<ProgressOverlayView> create(const std::shared_ptr<View>& view);
    // An overlay added to the view and shown.
    static std::shared_ptr<ProgressOverlayView> showOnView(const std::shared_ptr<View>& view, bool animated);
    explicit ProgressOverlayView(const Rect& frame = {});
    const char* kind() const override { return "ProgressOverlay"; }

    ProgressOverlayMode mode() const { return mode_; }
    void setMode(ProgressOverlayMode mode);
    const std::string& labelText() const { return label_->text(); }
    void setLabelText(std::string text) { label_->setText(std::move(text)); }
    const std::string& detailsLabelText() const { return details_->text(); }
    void setDetailsLabelText(std::string text) { details_->setText(std::move(text)); }
    double progress() const { return bar_->progress(); }
    void setProgress(double progress) { bar_->setProgress(progress); }
    std::shared_ptr<Label> label() const { return label_; }
    std::shared_ptr<Label> detailsLabel() const { return details_; }
    bool removeFromSuperViewOnHide() const { return removeOnHide_; }
    void setRemoveFromSuperViewOnHide(bool removes) { removeOnHide_ = removes; }

    std::shared_ptr<ProgressOverlayDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ProgressOverlayDelegate> delegate) { delegate_ = std::move(delegate); }
    // What a tap on the overlay does, when touchesEnded is not overridden.
    void setTapHandler(std::function<void(ProgressOverlayView&)> handler) { tapHandler_ = std::move(handler); }

    void show(bool animated);
    void hide(bool animated);
    void hide(bool animated, double afterDelay);
    void hideWithCompletion(bool animated, std::function<void()> completion);
    bool isShowing() const { return showing_; }

    void touchesBegan(const Touch& touch) override { (void)touch; }
    void touchesEnded(const Touch& touch) override;
    void layoutSubviews() override;
    std::string displayText() const override { return labelText(); }
    std::string summary() const override;
    bool summarizesSubviews() const override { return true; }
    std::vector<std::string> inputActions() const override { return {"tap"}; }
    void describeProperties(Json& properties) const override;

private:
    std::shared_ptr<View> box_;
    std::shared_ptr<ActivityIndicatorView> indicator_;
    std::shared_ptr<ProgressView> bar_;
    std::shared_ptr<Label> label_;
    std::shared_ptr<Label> details_;
    ProgressOverlayMode mode_ = ProgressOverlayMode::Indeterminate;
    bool removeOnHide_ = false;
    bool showing_ = false;
    unsigned generation_ = 0;
    std::weak_ptr<ProgressOverlayDelegate> delegate_;
    std::function<void(ProgressOverlayView&)> tapHandler_;
};

} // namespace gui
