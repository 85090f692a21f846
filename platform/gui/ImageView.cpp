/*
 * Chooses between a normal and a highlighted image; sizing and the summary both go through
 * currentImage().
 */
#include "gui/ImageView.h"

#include "gui/DescribeHelpers.h"

namespace gui {

ImageView::ImageView() { setUserInteractionEnabled(false); }

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

// The frame comes from image.size() before the body moves the image into place.
ImageView::ImageView(Image image) : ImageView(Rect({0, 0}, image.size())) { image_ = std::move(image); }

const Image& ImageView::currentImage() const {
    // An empty highlighted image is passed over, so highlighting a view that has none still shows
    // the normal image.
    return highlighted_ && !highlightedImage_.isEmpty() ? highlightedImage_ : image_;
}

Size ImageView::sizeThatFits(Size size) const {
    (void)size;
    return currentImage().size();
}

std::string ImageView::summary() const {
    const Image& image = currentImage();
    return image.isEmpty() ? std::string() : "<image " + inQuotes(image.name()) + ">";
}

void ImageView::describeProperties(Json& properties) const {
    properties["image"] = imageJson(image_);
    properties["highlightedImage"] = imageJson(highlightedImage_);
    properties["highlighted"] = highlighted_;
    properties["currentImage"] = imageJson(currentImage());
}

} // namespace gui
