#pragma once
// GDriveTransfers: what moves contents to and from Google Drive, and what removes them: uploads (resumable, in
// chunks streamed from the file, going on where the service stopped after a broken chunk), downloads (streamed into
// a file beside the target), the deletion of sessions and device folders, and the transfer bar. The folders and
// records come from GDriveFolders. Each hands back its own outcome. Called with the client's lock held.
#include "storage/TransferBar.h"
#include "storage/googledrive/GDriveFolders.h"
#include "storage/googledrive/GDriveRequests.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class GDriveTransfers {
public:
    static constexpr char kFileMimeType[] = "binary/octet-stream";
    // Resumable uploads send chunks of a multiple of 256 KiB.
    static constexpr uint64_t kDefaultChunkSize = uint64_t{8} << 20;

    GDriveTransfers(GDriveRequests& requests, GDriveFolders& folders);

    // Into this device's folder, or the folder at `folderPath` ("<date>" or "<date>/<sub-folder>"); a file of the
    // same name there gets the new contents.
    GDriveOutcome<void> uploadFromPath(const std::string& localPath, const std::optional<std::string>& folderPath);
    // The file at `path` below this device's folder into `destination`.
    GDriveOutcome<void> getFile(const std::string& path, const std::string& destination);
    // The session's history file, then its folder; `historyGone` tells whether the history file is gone (or was never
    // there), whichever step failed.
    GDriveOutcome<void> deleteDataAtPath(const std::string& sessionFolder, bool& historyGone);
    // The folder of the device of that name (the phone's name, as the device list gives it).
    GDriveOutcome<void> deleteDeviceBackup(const std::string& deviceName);

    void showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }
    void hideProgress() { transferBar_.hide(); }
    // "UP: 42% @ 02Mb/s" for a fraction and a rate in KiB/s.
    static std::string progressText(bool downloading, double fraction, double kibPerSecond);
    void setChunkSizeForTesting(uint64_t bytes) { chunkSize_ = bytes; }
    // The last byte the service holds of a resumable upload ("bytes=0-1048575" in "Range"; none when it holds none).
    static std::optional<uint64_t> lastByteHeld(const std::optional<std::string>& range);

private:
    GDriveOutcome<RemoteItem> uploadContent(const std::string& localPath, const std::string& name,
                                            const std::string& parentId, const std::optional<std::string>& existingId);
    // The service's final answer to the chunks of the upload session `session`.
    GDriveOutcome<net::HttpResponse> sendChunks(const std::string& session, const std::string& localPath, uint64_t size);
    GDriveOutcome<void> deleteFile(const std::string& id);
    void updateProgress(bool downloading, double fraction, double bytesPerSecond);

    GDriveRequests& requests_;
    GDriveFolders& folders_;
    std::atomic<uint64_t> chunkSize_{kDefaultChunkSize};
    TransferBar transferBar_;
};

} // namespace tessaly
