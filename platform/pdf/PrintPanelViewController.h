#pragma once
// PrintPanelViewController: the device's print panel on screen, for the job the shared print controller was given:
// the document's name, the number of copies and the page range (when the job shows them), and Print and Cancel,
// which end the controller's job as printed or cancelled. Print puts the document into the device's print queue, as
// many times as the copies asked; a document that cannot be queued ends the job with the reason. The one who
// presents it dismisses it when the job ends.
#include "gui/PrintInteractionController.h"
#include "gui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace gui {
class Label;
} // namespace gui

namespace pdf {

class PrintPanelViewController : public gui::ViewController {
public:
    explicit PrintPanelViewController(gui::PrintInteractionController::Job job);

    const gui::PrintInteractionController::Job& job() const { return job_; }
    int copies() const { return copies_; }

    // The buttons' actions.
    void print();
    void cancel();
    void addCopy();
    void removeCopy();

    void loadView() override;

    // The device's print queue: one file for each copy of each printed job, named by the job and its number.
    static std::string printQueueFolder();

private:
    void showCopies();
    std::string printedFile() const;
    // Puts the copies into the print queue; the reason when it could not.
    std::optional<std::string> queue() const;

    gui::PrintInteractionController::Job job_;
    int copies_ = 1;
    std::shared_ptr<gui::Label> copiesLabel_;
};

} // namespace pdf
