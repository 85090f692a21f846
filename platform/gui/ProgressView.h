/*
 * Holds the style, fraction and optional colours of a bar that takes no touches. Its setters just
 * store their values, which summary() and describeProperties() read back.
 */
#pragma once
// gui::ProgressView: a bar showing progress from 0 to 1.
#include <optional>

#include "gui/View.h"

namespace gui {

enum class ProgressViewStyle { Default, Bar };

class ProgressView : public View {
public:
    // The style comes first, so a caller who gives a frame has to name a style too.
    explicit ProgressView(ProgressViewStyle style = ProgressViewStyle::Default, const Rect& frame = {});
    const char* kind() const override { return "ProgressView"; }

    ProgressViewStyle progressViewStyle() const { return style_; }
    void setProgressViewStyle(ProgressViewStyle style) { style_ = style; }
    double progress() const { return progress_; }
    // Kept between 0 and 1 (a value that is not a number counts as 0).
    void setProgress(double progress, bool animated = false);
    std::optional<Color> progressTintColor() const { return progressTint_; }
    void setProgressTintColor(std::optional<Color> color) { progressTint_ = color; }
    std::optional<Color> trackTintColor() const { return trackTint_; }
    void setTrackTintColor(std::optional<Color> color) { trackTint_ = color; }

    std::string summary() const override;
    void describeProperties(Json& properties) const override;

private:
    ProgressViewStyle style_;
    // Stays within 0 to 1 because setProgress() is its one writer; summary() counts on that for
    // its percentage.
    double progress_ = 0;
    std::optional<Color> progressTint_;
    std::optional<Color> trackTint_;
};

} // namespace gui
