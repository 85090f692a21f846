// The transfers of the FTP client: uploads and downloads with the transfer bar.
#include "storage/ftp/FTPWrapper.h"
#include "storage/web/WebTexts.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

// For the log only; the second path is the folder on the server, not the full name of the stored
// file.
constexpr char kUploadFormat[] = "%@ -> %@";
// Also the message for a missing path or a folder, since store() takes a size from a regular file
// only.
constexpr char kUnreadableFormat[] = "Can't read the size of <%@>";

} // namespace

// Runs one attempt and keeps the bar in step with it. The progress handler refers to this call's
// locals, so run must not keep it after returning. The result is handed back only on success;
// after a failure the bar's progress stays where the last step put it, as clear() is not reached.
FtpOutcome<FTPResult> FTPWrapper::transfer(
    bool downloading, const std::function<ftp::Outcome<void>(ftp::Session&, const ftp::Session::ProgressHandler&)>& run,
    int64_t size, ftp::Session& session, FTPResult result) {
    const auto bar = transferBar_;
    ftp::TransferCounters last;
    const auto progress = [&](const ftp::TransferCounters& counters) {
        last = counters;
        bar->update(counters, size, downloading, false);
    };
    auto moved = run(session, progress);
    // Repeats the last counters as the final step, after a failure too: an earlier step may have
    // been held back by the bar's interval, and a final one is forced through and empties the
    // text.
    bar->update(last, size, downloading, true);
    if (!moved.ok()) return fnd::failure(failed(moved.error()));
    bar->clear();
    return result;
}

FtpOutcome<FTPResult> FTPWrapper::store(const std::string& localPath, const std::string& folder) {
    // An empty file has size 0, which is still a value, so it is uploaded. Without a size the
    // upload fails here, before any attempt is made.
    const std::optional<uint64_t> size = fnd::isRegularFile(localPath) ? fnd::fileSize(localPath) : std::nullopt;
    if (!size) return fnd::failure(failed(fnd::format(kUnreadableFormat, localPath)));
    const std::string remote = fnd::joinPath(folder, fnd::lastPathComponent(localPath));
    return repeating<FTPResult>([&]() -> FtpOutcome<FTPResult> {
        // Asked for inside the lambda, so a repeated attempt asks for a session again instead of
        // holding on to the one that failed.
        FND_TRY_ASSIGN(const SessionPtr session, this->session());
        return transfer(
            false,
            [&](ftp::Session& used, const ftp::Session::ProgressHandler& progress) {
                return used.store(localPath, remote, progress);
            },
            static_cast<int64_t>(*size), *session, {});
    });
}

void FTPWrapper::uploadFromPath(const std::string& localPath, const std::optional<std::string>& to,
                                const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    setErrorMessage(std::nullopt);
    transferBar_->clear();
    std::string folder = ftpHomeDirectory();
    // A given folder lies below the home directory: "/Tessaly/Phone" and "7" give
    // "/Tessaly/Phone/7".
    if (to) folder = fnd::joinPath(folder, *to);
    FND_LOG(fnd::format(kUploadFormat, localPath, folder));
    // The device's folder is made by the first thing stored in it, and again when the server lost it before the
    // backup stored there.
    const auto stored = remakingFolder(folder, [&] { return store(localPath, folder); });
    // The history file ends the backup.
    if (!to) runFolders_.clear();
    finish(stored, onSuccess, onFailure);
}

FtpOutcome<FTPResult> FTPWrapper::fetch(const std::string& remote, const std::string& localPath) {
    return repeating<FTPResult>([&]() -> FtpOutcome<FTPResult> {
        FND_TRY_ASSIGN(const SessionPtr session, this->session());
        // The bar needs the total before the first byte moves. Without a size the attempt fails
        // and nothing is retrieved.
        auto size = session->size(remote);
        if (!size.ok()) return fnd::failure(failed(size.error()));
        FTPResult result;
        result.path = localPath;
        return transfer(
            true,
            [&](ftp::Session& used, const ftp::Session::ProgressHandler& progress) {
                return used.retrieve(remote, localPath, progress);
            },
            size.value(), *session, result);
    });
}

void FTPWrapper::getFile(const std::string& name, const std::optional<std::string>& folder,
                         const std::string& localPath, const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    setErrorMessage(std::nullopt);
    // Unlike in uploadFromPath(), a given folder replaces the home directory instead of being
    // joined to it.
    const std::string remote = fnd::joinPath(folder ? *folder : ftpHomeDirectory(), name);
    FND_LOG(fnd::format(kLoadingIntoFormat, remote, localPath));
    transferBar_->clear();
    finish(fetch(remote, localPath), onSuccess, onFailure);
}

void FTPWrapper::showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_->showOnView(view); }

// A running transfer goes on: its progress value is still delivered, only its text has no bar to
// go to.
void FTPWrapper::hideProgress() { transferBar_->hide(); }

} // namespace tessaly
