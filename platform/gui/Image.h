#pragma once
// Images by name from the bundle's resources, or from a file. No pixel is decoded: an image knows its name, file
// and size in points, which is all layout and the description need. An unknown name gives an empty image.
#include <string>

#include "gui/Geometry.h"

namespace fnd {
class Bundle;
}

namespace gui {

class Image {
public:
    Image() = default;

    // Looks in the bundle's "images" folder, then at its top, for "<name>@2x.png" (scale 2) and "<name>.png";
    // a name with its own extension is taken as it is.
    static Image named(const std::string& name);
    static Image named(const std::string& name, const fnd::Bundle& bundle);
    // An image file (PNG, JPEG or GIF); empty when the file is missing or not an image. A "@2x" file has scale 2.
    static Image fromFile(const std::string& path);

    bool isEmpty() const { return path_.empty(); }
    explicit operator bool() const { return !isEmpty(); }
    // The name asked for (or the file name of an image from a file).
    const std::string& name() const { return name_; }
    // The name the display fetches the image by: a bundle image's own name; for an image from a file, a key that
    // named() answers with this image from then on ("file-<n>"), so that only files the program has shown as images
    // are ever served.
    std::string displayName() const;
    const std::string& path() const { return path_; }
    Size size() const { return size_; }
    double scale() const { return scale_; }

    friend bool operator==(const Image& a, const Image& b) { return a.path_ == b.path_ && a.name_ == b.name_; }

private:
    std::string name_;
    std::string path_;
    Size size_;
    double scale_ = 1;
    bool fromBundle_ = false;
};

} // namespace gui
