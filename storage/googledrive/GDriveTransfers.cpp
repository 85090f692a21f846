// Google Drive's transfers: resumable uploads, downloads and deletions, with the transfer bar.
#include "storage/googledrive/GDriveTransfers.h"

#include "storage/AbstractStorageWrapper.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/Json.h"
#include "gui/NoticeBar.h"
#include "net/HttpClient.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/Repeats.h"
#include "storage/web/WebRequest.h"
#include "storage/StorageLayout.h"
#include "storage/googledrive/GDriveAuthorization.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr const char* kFilesPath = GDriveRequests::kFilesPath;
constexpr char kUploadPath[] = "/upload/drive/v3/files";
constexpr char kNoUploadFileErrorFormat[] = "No Upload File Found. Path: %@";
constexpr char kUploadErrorFormat[] = "Error <%@> while uploading <%@> to <%@>";
constexpr char kDownloadErrorFormat[] = "Error <%@> while downloading <%@>";
constexpr char kDeletingFormat[] = "Deleting <%@>...";
constexpr char kDeletedFormat[] = "<%@> deleted!";
constexpr char kDeletionErrorFormat[] = "Error <%@> while deleting <%@>";
constexpr char kNoSession[] = "The upload session was not given";
constexpr long kResumeIncomplete = 308;
constexpr char kNoUploadProgress[] = "Google Drive kept none of the upload's last part: try again later.";

} // namespace

GDriveTransfers::GDriveTransfers(GDriveRequests& requests, GDriveFolders& folders)
    : requests_(requests), folders_(folders) {}

std::optional<uint64_t> GDriveTransfers::lastByteHeld(const std::optional<std::string>& range) {
    if (!range) return std::nullopt;
    const size_t dash = range->find('-');
    if (dash == std::string::npos) return std::nullopt;
    try {
        return std::stoull(range->substr(dash + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

GDriveOutcome<void> GDriveTransfers::deleteFile(const std::string& id) {
    FND_TRY(requests_.send(
        requests_.request("DELETE", GDriveRequests::apiUrl(kFilesPath) + "/" + net::percentEncoded(id))));
    return {};
}

GDriveOutcome<void> GDriveTransfers::uploadFromPath(const std::string& localPath,
                                                    const std::optional<std::string>& folderPath) {
    const std::string name = fnd::lastPathComponent(localPath);
    const bool history = !folderPath && isHistoryFileName(name);
    if (history) folders_.forgetSessionListings();
    if (!fnd::isRegularFile(localPath)) {
        return fnd::failure(notFoundFailure(fnd::format(kNoUploadFileErrorFormat, localPath)));
    }
    FND_TRY_ASSIGN(const RemoteItem parent, folders_.requiredFolder(folderPath));
    FND_TRY_ASSIGN(const auto existing, folders_.findChild(parent.id, name, false));
    const auto uploaded = uploadContent(localPath, name, parent.id,
                                        existing ? std::optional<std::string>(existing->id) : std::nullopt);
    if (!uploaded.ok()) {
        FND_LOG(fnd::format(kUploadErrorFormat, uploaded.error().logText, localPath, folderPath.value_or("")));
        return fnd::failure(uploaded.error());
    }
    folders_.putRecord(joinedRemotePath(folderPath, name), uploaded.value());
    if (history) folders_.historyStored(name);
    return {};
}

GDriveOutcome<RemoteItem> GDriveTransfers::uploadContent(const std::string& localPath, const std::string& name,
                                                         const std::string& parentId,
                                                         const std::optional<std::string>& existingId) {
    const uint64_t size = fnd::fileSize(localPath).value_or(0);
    const std::string api = GDriveAuthorization::apiHost();
    net::HttpRequest begin = requests_.request(existingId ? "PATCH" : "POST",
                                               api + kUploadPath +
                                                   (existingId ? "/" + net::percentEncoded(*existingId) : "") +
                                                   "?uploadType=resumable");
    begin.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                     {"X-Upload-Content-Type", kFileMimeType},
                     {"X-Upload-Content-Length", std::to_string(size)}};
    fnd::Value metadata = fnd::Value::dictionary();
    if (!existingId) {
        metadata.set("name", fnd::Value(name));
        metadata.set("mimeType", fnd::Value(kFileMimeType));
        metadata.set("parents", fnd::Value::array({fnd::Value(parentId)}));
    }
    begin.body = fnd::writeJson(metadata);
    FND_TRY_ASSIGN(const net::HttpResponse started, requests_.send(begin));
    const auto session = started.header("Location");
    // The session must be the API's own: the token goes nowhere else.
    if (!session || net::originOf(*session) != net::originOf(api)) return fnd::failure(refusedFailure(kNoSession));
    FND_TRY_ASSIGN(const net::HttpResponse finished, sendChunks(*session, localPath, size));
    const auto body = net::jsonObject(finished.body);
    auto item = body ? GDriveRequests::itemOf(*body) : std::nullopt;
    if (!item) return fnd::failure(refusedFailure(kGDriveUnreadableAnswer));
    return *item;
}

GDriveOutcome<net::HttpResponse> GDriveTransfers::sendChunks(const std::string& session, const std::string& localPath,
                                                             uint64_t size) {
    uint64_t offset = 0;
    const double started = fnd::Clock::shared().now();
    const auto putAt = [&](std::optional<uint64_t> length) {
        net::HttpRequest put = requests_.request("PUT", session);
        put.redirects = net::RedirectRule::None;
        if (!length) {
            // Asks how much the service holds.
            put.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
        } else {
            put.bodyFile = localPath;
            put.bodyFileOffset = offset;
            put.bodyFileLength = *length;
            put.headers = {{"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                 std::to_string(offset + *length - 1) + "/" + std::to_string(size)}};
            const uint64_t base = offset;
            put.onProgress = [this, base, size, started](const net::TransferProgress& transfer) {
                if (!transfer.upload || size == 0) return;
                const double seconds = std::max(fnd::Clock::shared().now() - started, 0.001);
                updateProgress(false, static_cast<double>(base + transfer.done) / size, (base + transfer.done) / seconds);
            };
        }
        return requests_.exchange(put, GDriveRequests::Repeats::None);
    };
    // What one attempt came to: the service's final answer, or a chunk it took (the upload goes on); else a failure
    // whose cause tells the one loop whether to repeat it.
    enum class Step { Done, Taken };
    std::optional<net::HttpResponse> last;
    // What ended the upload without a repeat: an exchange that got no answer of the service's (its own failure), or
    // the service's refusal.
    std::optional<StorageFailure> endedBy;
    // After an attempt that may have arrived in part, the service says first where to go on.
    bool askWhereToGoOn = false;
    const auto notAnswering = [](const std::string& words) -> fnd::Result<Step, StorageFailure> {
        return fnd::failure(StorageFailure::of(StorageFailureCause::NotAnswering,
                                               fnd::localizedFormat("STORAGE_NOT_REACHED", kGDriveServiceName), words));
    };
    const auto busy = [&] { return notAnswering(last->answered() ? last->statusMessage : last->error); };
    // Never repeated: the loop is told a failure that cannot pass later, the upload's is `endedBy`.
    const auto ended = [&](StorageFailure failure) -> fnd::Result<Step, StorageFailure> {
        endedBy = std::move(failure);
        return fnd::failure(StorageFailure::of(StorageFailureCause::Other, {}));
    };
    // Sends one request of the upload; false when it got no answer of the service's.
    const auto put = [&](std::optional<uint64_t> length) {
        auto answer = putAt(length);
        if (!answer.ok()) {
            endedBy = answer.error();
            last.reset();
            return false;
        }
        last = std::move(answer).value();
        return true;
    };
    // The offset after the last byte the service says it holds (its 308's Range).
    const auto heldUpTo = [&](const net::HttpResponse& answer) {
        const auto held = lastByteHeld(answer.header("Range"));
        return std::min<uint64_t>(held ? *held + 1 : 0, size);
    };
    const auto attempt = [&](RepeatRequest&) -> fnd::Result<Step, StorageFailure> {
        if (askWhereToGoOn) {
            if (!put(std::nullopt)) return ended(*endedBy);
            if (last->isTransient()) return busy();
            if (last->succeeded()) return Step::Done;
            if (last->status != kResumeIncomplete) return ended(GDriveRequests::failureOf(*last));
            askWhereToGoOn = false;
            const uint64_t next = heldUpTo(*last);
            const bool took = next > offset;
            offset = next;
            if (took) return Step::Taken;
        }
        const uint64_t chunk = std::min<uint64_t>(chunkSize_, size - offset);
        if (!put(size == 0 ? std::nullopt : std::optional<uint64_t>(chunk))) return ended(*endedBy);
        if (last->isTransient()) {
            askWhereToGoOn = true;
            return busy();
        }
        if (last->succeeded()) return Step::Done;
        if (last->status != kResumeIncomplete) return ended(GDriveRequests::failureOf(*last));
        const uint64_t next = heldUpTo(*last);
        // The service kept nothing of the chunk: repeated as a request that may pass later is.
        if (next <= offset) return notAnswering(kNoUploadProgress);
        offset = next;
        return Step::Taken;
    };
    const auto observe = [&](int, double wait) {
        GDriveRequests::logRepeat(wait, !last                ? std::string(kNoUploadProgress)
                                        : last->answered() ? last->statusMessage
                                                           : last->error);
    };
    // Each chunk the service takes starts the one rule's count again.
    while (true) {
        const auto step = repeatWhileMayPassLater<Step>(attempt, RepeatRule{}, observe);
        if (step.ok() && step.value() == Step::Done) return *last;
        if (step.ok()) continue;
        StorageFailure failure = step.error();
        // A cancel during a wait; the failure of an exchange or the refusal that ended the upload; the failure of a
        // service that stayed busy; or of one that kept nothing of the chunks.
        if (failure.cause != StorageFailureCause::Canceled) {
            if (endedBy) {
                failure = *endedBy;
            } else if (last && last->isTransient()) {
                failure = GDriveRequests::failureOf(*last);
            }
        }
        FND_LOG(failure.logText);
        return fnd::failure(std::move(failure));
    }
}

GDriveOutcome<void> GDriveTransfers::getFile(const std::string& path, const std::string& destination) {
    FND_TRY_ASSIGN(const RemoteItem file, folders_.fileAt(path));
    net::HttpRequest fetched = requests_.request(
        "GET", GDriveRequests::apiUrl(kFilesPath) + "/" + net::percentEncoded(file.id) + "?alt=media");
    fetched.downloadFile = destination;
    // The transport's own resume of a broken download from where it stopped, not a repeat of the exchange.
    fetched.transientRetries = kDownloadResumes;
    // A content link elsewhere does not see the token.
    fetched.redirects = net::RedirectRule::AnyOriginWithoutCredential;
    const double started = fnd::Clock::shared().now();
    fetched.onProgress = [this, started](const net::TransferProgress& transfer) {
        if (transfer.upload || transfer.fraction < 0) return;
        const double seconds = std::max(fnd::Clock::shared().now() - started, 0.001);
        updateProgress(true, transfer.fraction, transfer.done / seconds);
    };
    if (const auto answer = requests_.send(fetched); !answer.ok()) {
        FND_LOG(fnd::format(kDownloadErrorFormat, answer.error().logText, path));
        return fnd::failure(answer.error());
    }
    return {};
}

GDriveOutcome<void> GDriveTransfers::deleteDeviceBackup(const std::string& deviceName) {
    FND_TRY_ASSIGN(const RemoteItem device, folders_.deviceFolderNamed(deviceName));
    FND_LOG(fnd::format(kDeletingFormat, device.name));
    if (const auto deleted = deleteFile(device.id); !deleted.ok()) {
        FND_LOG(fnd::format(kDeletionErrorFormat, deleted.error().logText, device.name));
        return deleted;
    }
    FND_LOG(fnd::format(kDeletedFormat, device.name));
    folders_.deviceRemoved(device.name);
    return {};
}

GDriveOutcome<void> GDriveTransfers::deleteDataAtPath(const std::string& sessionFolder, bool& historyGone) {
    historyGone = false;
    const std::string history = sessionFolder + kHistoryFileExtension;
    const auto home = folders_.homeDirectory();
    auto file = folders_.record(history);
    if (!file && home) {
        FND_TRY_ASSIGN(file, folders_.findChild(home->id, history, false));
    }
    // The history file is stored last, so a failed or killed backup left its folder without one: the folder
    // goes all the same.
    if (!file) {
        FND_LOG(fnd::format(kCantFindFormat, history));
    } else {
        FND_LOG(fnd::format(kDeletingFormat, history));
        if (const auto deleted = deleteFile(file->id); !deleted.ok()) {
            FND_LOG(fnd::format(kDeletionErrorFormat, deleted.error().logText, history));
            return deleted;
        }
    }
    folders_.historyRemoved(history);
    historyGone = true;
    FND_TRY_ASSIGN(const auto folder, folders_.folderAt(sessionFolder));
    if (folder) {
        FND_LOG(fnd::format(kDeletingFormat, sessionFolder));
        // The service deletes a folder with everything in it; the deletion is over only when the folder is gone.
        if (const auto deleted = deleteFile(folder->id); !deleted.ok()) {
            FND_LOG(fnd::format(kDeletionErrorFormat, deleted.error().logText, sessionFolder));
            return deleted;
        }
        FND_LOG(fnd::format(kDeletedFormat, sessionFolder));
    }
    folders_.sessionRemoved(sessionFolder);
    return {};
}

std::string GDriveTransfers::progressText(bool downloading, double fraction, double kibPerSecond) {
    return TransferBar::progressText(downloading, fraction, kibPerSecond * 1024, TransferBar::RateDigits::Whole);
}

void GDriveTransfers::updateProgress(bool downloading, double fraction, double bytesPerSecond) {
    if (!transferBar_.isNewStep(fraction)) return;
    // Nothing moves before the first byte and once the transfer is whole: no bar then.
    const std::string text = fraction > 0 && fraction < 1 ? progressText(downloading, fraction, bytesPerSecond / 1024)
                                                          : std::string();
    transferBar_.whenShown([text](gui::NoticeBar& bar) { TransferBar::showText(bar, text); });
    Supervisor::sharedSupervisor().notifyProgress(std::min(fraction, 0.99999), std::nullopt);
}

} // namespace tessaly
