#include "storage/web/HistoryUpload.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "storage/CloudBackendSupport.h"
#include "storage/StorageLayout.h"

namespace tessaly {

namespace {

constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kCreateErrorFormat[] = "Error <%@> while creating file!";
constexpr uint32_t kHistoryFileMode = 0600;

} // namespace

fnd::Result<std::string> writeHistoryFileForUpload(const std::string& historyText, fnd::Date sessionDate) {
    FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
    const std::string local = cloudTemporaryPath(historyFileName(sessionDate));
    if (auto written = fnd::writeFileAtomically(local, historyText, kHistoryFileMode); !written.ok()) {
        return fnd::failure(fnd::format(kCreateErrorFormat, written.error().text));
    }
    return local;
}

} // namespace tessaly
