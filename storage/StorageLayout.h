#pragma once
// The backup layout every storage shares: under the program's root folder one folder per device, and in it, per
// session, the history file "<session date>.tessarc" beside the session folder "<session date>". The local folder has
// no device level. Also the one rule by which names become parts of storage paths.
#include "fnd/text/Date.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The program's folder on a service.
inline constexpr char kStorageRootFolderName[] = "Tessaly";
inline constexpr char kHistoryFileExtension[] = ".tessarc";

// The session date as the shared formatter writes it: the name of the session folder.
std::string sessionFolderName(fnd::Date sessionDate);
std::string historyFileName(fnd::Date sessionDate);
bool isHistoryFileName(std::string_view name);
// The date a history file name stands for (the name without ".tessarc"); none for any other name.
std::optional<fnd::Date> sessionDateFromHistoryFileName(std::string_view name);

// Whether a name may become part of a storage path: one or more plain components (no ".", "..", "\", NUL, CR or
// LF, nothing empty) joined by "/". A file name such as "APPLICATIONS_DATA/Notes.tbz" passes; "../x" does not.
bool isPlainRelativePath(std::string_view path);

// Puts a history file name into a list kept in ascending order (newest last), unless the list has it already.
void insertHistoryFileName(std::vector<std::string>& names, const std::string& name);

} // namespace tessaly
