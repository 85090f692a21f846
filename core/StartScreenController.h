#pragma once
// The screen the delegate shows when no main screen is registered: the program's name and nothing else.
#include "gui/ViewController.h"

#include <memory>

namespace gui {
class Label;
}

namespace tessaly {

class StartScreenController : public gui::ViewController {
public:
    void loadView() override;
    std::shared_ptr<gui::Label> nameLabel() const { return nameLabel_; }

private:
    std::shared_ptr<gui::Label> nameLabel_;
};

} // namespace tessaly
