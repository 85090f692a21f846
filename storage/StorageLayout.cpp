/*
 * Turns session dates into folder and history file names and back through one shared date
 * formatter, so a change of its pattern affects both directions. Also checks relative paths piece
 * by piece and keeps lists of names sorted.
 */
#include "storage/StorageLayout.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"

#include <algorithm>

namespace tessaly {

std::string sessionFolderName(fnd::Date sessionDate) {
    return sessionDateFormatter().stringFromDate(sessionDate);
}

std::string historyFileName(fnd::Date sessionDate) {
    return sessionFolderName(sessionDate) + kHistoryFileExtension;
}

bool isHistoryFileName(std::string_view name) {
    const std::string_view extension = kHistoryFileExtension;
    // Strictly longer, so a bare ".tessarc" is not a history file name.
    return name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension;
}

std::optional<fnd::Date> sessionDateFromHistoryFileName(std::string_view name) {
    if (!isHistoryFileName(name)) return std::nullopt;
    return sessionDateFormatter().dateFromString(name.substr(0, name.size() - std::string_view(kHistoryFileExtension).size()));
}

bool isPlainRelativePath(std::string_view path) {
    if (path.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        // For "a/" the last turn hands an empty component to the check; substr allows a start
        // equal to the size.
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!dev::isPlainPathComponent(component)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

void insertHistoryFileName(std::vector<std::string>& names, const std::string& name) {
    // The binary search needs the list sorted on entry.
    const auto position = std::lower_bound(names.begin(), names.end(), name);
    if (position != names.end() && *position == name) return;
    names.insert(position, name);
}

} // namespace tessaly
