#pragma once
// The copy of a session's history file that a web backend uploads: written to the program's temporary folder under
// the session's history file name, readable by the program alone (mode 0600), in one step.
#include "fnd/Result.h"
#include "fnd/text/Date.h"

#include <string>
#include <vector>

namespace tessaly {

// The path of the copy, or the error text ("Error <...> while creating file!").
fnd::Result<std::string> writeHistoryFileForUpload(const std::string& historyText, fnd::Date sessionDate);
// Logs the history files a backend holds: "2 existingFiles: (a.tessarc, b.tessarc)".
void logHistoryFileNames(const std::vector<std::string>& names);

} // namespace tessaly
