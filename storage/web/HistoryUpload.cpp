/*
 * Prepares a session's history for a web backend by writing its text to a temporary local file and
 * returning the path, and logs the names a backend holds. Sending the file is left to the caller.
 */
#include "storage/web/HistoryUpload.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "storage/CloudBackendSupport.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebTexts.h"

namespace tessaly {

namespace {

constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kCreateErrorFormat[] = "Error <%@> while creating file!";
constexpr uint32_t kHistoryFileMode = 0600;

} // namespace

void logHistoryFileNames(const std::vector<std::string>& names) {
    std::string list = "(";
    // The list begins as "(", so a length above 1 means that a name is already in it and a comma
    // is due. No names give "()".
    for (const std::string& name : names) list += (list.size() > 1 ? ", " : "") + name;
    FND_LOG(fnd::format(kHistoryFilesLogFormat, static_cast<uint64_t>(names.size()), list + ")"));
}

fnd::Result<std::string> writeHistoryFileForUpload(const std::string& historyText, fnd::Date sessionDate) {
    // 1536 bytes are logged as "1.50Kb".
    FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
    const std::string local = cloudTemporaryPath(historyFileName(sessionDate));
    if (auto written = fnd::writeFileAtomically(local, historyText, kHistoryFileMode); !written.ok()) {
        return fnd::failure(fnd::format(kCreateErrorFormat, written.error().text));
    }
    return local;
}

} // namespace tessaly
