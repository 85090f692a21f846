#pragma once
// OperationReportSource: the texts of the data manager that the calendar entry of a finished operation carries.
// The data manager lives above the core; the composition root hands it in (Supervisor::setOperationReportSource).
#include <optional>
#include <string>

namespace tessaly {

class OperationReportSource {
public:
    virtual ~OperationReportSource() = default;

    // The package list of the mode as text; empty when there is nothing to list.
    virtual std::string packagesAsText() = 0;
    // The short feed text of the operation.
    virtual std::string twitterFeedData() = 0;
    // The title and the quick description of the last session of the list; none when it has none.
    virtual std::optional<std::string> lastSessionTitle() = 0;
    virtual std::optional<std::string> lastSessionDescription() = 0;
};

} // namespace tessaly
