#pragma once
// Where the cloud clients present their own screens (a sign-up page, the server screen): over the controller in
// front of the key window. Main thread only.
#include <memory>

namespace gui {
class ViewController;
}

namespace tessaly {

// The controller in front of the key window (the last one presented), or none without a window.
std::shared_ptr<gui::ViewController> frontViewController();

} // namespace tessaly
