#pragma once
// The types behind the data manager's reports and sharing texts: the styled text of the printable package list and
// of the status summary, and the source the control centre's calendar entry reads.
#include "model/CydiaFileManager.h"

#include "core/OperationReportSource.h"
#include "gui/AttributedString.h"

#include <memory>
#include <utility>

namespace tessaly {

class CydiaFileManager::StyledText : public gui::AttributedString {
public:
    StyledText() = default;
    explicit StyledText(gui::AttributedString text) : gui::AttributedString(std::move(text)) {}
};

// The manager's texts for the calendar entry; holds the manager weakly and answers empty texts once it is gone.
class CydiaFileManager::ReportSource : public OperationReportSource {
public:
    explicit ReportSource(std::weak_ptr<CydiaFileManager> manager) : manager_(std::move(manager)) {}
    std::string packagesAsText() override;
    std::string twitterFeedData() override;
    std::optional<std::string> lastSessionTitle() override;
    std::optional<std::string> lastSessionDescription() override;

private:
    std::shared_ptr<BackupSession> lastSession() const;
    std::weak_ptr<CydiaFileManager> manager_;
};

} // namespace tessaly
