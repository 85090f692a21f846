#pragma once
// gui::ImageView: shows an image (and another one while highlighted).
#include "gui/Image.h"
#include "gui/View.h"

namespace gui {

class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    // A view of the image's size at the origin.
    explicit ImageView(Image image);
    const char* kind() const override { return "ImageView"; }

    const Image& image() const { return image_; }
    void setImage(Image image) { image_ = std::move(image); }
    const Image& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(Image image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    const Image& currentImage() const;

    Size sizeThatFits(Size size) const override;
    std::string summary() const override;
    void describeProperties(Json& properties) const override;

private:
    Image image_;
    Image highlightedImage_;
    bool highlighted_ = false;
};

} // namespace gui
