#pragma once
// gui::PrintInteractionController: the device's print panel. It is handed the print info and the item to print (a
// "file:" URL), and is presented; no printer is reached: the job is recorded, and the panel ends when the user
// (the display, a test) finishes or cancels it, or when a failure is reported. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gui {

enum class PrintOutputType { General, Photo, Grayscale };

struct PrintInfo {
    PrintOutputType outputType = PrintOutputType::General;
    std::string jobName;
};

class PrintInteractionController {
public:
    // The panel's end: whether the job was printed, and the error that stopped it.
    using Completion = std::function<void(bool completed, const std::optional<std::string>& error)>;

    struct Job {
        PrintInfo info;
        std::string printingItem;
        bool showsNumberOfCopies = false;
        bool showsPageRange = false;
    };

    static PrintInteractionController& shared();

    void setPrintInfo(PrintInfo info) { info_ = std::move(info); }
    void setPrintingItem(std::string url) { item_ = std::move(url); }
    void setShowsNumberOfCopies(bool shows) { copies_ = shows; }
    void setShowsPageRange(bool shows) { range_ = shows; }

    // Shows the panel with what it was given; a panel already up is ended as cancelled first.
    void presentAnimated(bool animated, Completion completion);
    bool isPresented() const { return static_cast<bool>(completion_); }
    // The jobs the panel was presented with, oldest first.
    const std::vector<Job>& presentedJobs() const { return jobs_; }

    // The user's or printer's answer.
    void finish(bool completed, const std::optional<std::string>& error = std::nullopt);
    void resetForTesting();

private:
    PrintInteractionController() = default;
    PrintInfo info_;
    std::string item_;
    bool copies_ = false;
    bool range_ = false;
    std::vector<Job> jobs_;
    Completion completion_;
};

} // namespace gui
