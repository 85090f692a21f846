// The transfers of the FTP client: uploads and downloads with the transfer bar.
#include "storage/ftp/FTPWrapper.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kUploadFormat[] = "%@ -> %@";
constexpr char kLoadingFormat[] = "Loading <%@> into <%@>...";
constexpr char kErrorFormat[] = "error: %@";
constexpr char kUnreadableFormat[] = "Can't read the size of <%@>";

} // namespace

void FTPWrapper::transfer(bool downloading,
                          const std::function<fnd::Result<void>(ftp::Session&, const ftp::Session::ProgressHandler&)>& run,
                          int64_t size, ftp::Session& session, const SuccessBlock& onSuccess,
                          const FailureBlock& onFailure, FTPResult result) {
    const auto bar = transferBar_;
    ftp::TransferCounters last;
    const auto progress = [&](const ftp::TransferCounters& counters) {
        last = counters;
        bar->update(counters, size, downloading, false);
    };
    auto moved = run(session, progress);
    bar->update(last, size, downloading, true);
    if (!moved.ok()) {
        terminateFTPServer(moved.error(), onFailure);
        return;
    }
    bar->clear();
    terminateFTPServer(std::nullopt, onFailure);
    if (onSuccess) onSuccess(result);
}

void FTPWrapper::uploadFromPath(const std::string& localPath, const std::optional<std::string>& to,
                                const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    setErrorMessage(std::nullopt);
    transferBar_->clear();
    std::string folder = ftpHomeDirectory();
    if (to) folder = fnd::joinPath(folder, *to);
    FND_LOG(fnd::format(kUploadFormat, localPath, folder));
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    if (const auto failed = ensureHomeDirectory()) {
        terminateFTPServer(*failed, onFailure);
        return;
    }
    const std::optional<uint64_t> size = fnd::isRegularFile(localPath) ? fnd::fileSize(localPath) : std::nullopt;
    if (!size) {
        const std::string report = fnd::format(kUnreadableFormat, localPath);
        FND_LOG(fnd::format(kErrorFormat, report));
        terminateFTPServer(report, onFailure);
        return;
    }
    const std::string remote = fnd::joinPath(folder, fnd::lastPathComponent(localPath));
    transfer(
        false,
        [&](ftp::Session& used, const ftp::Session::ProgressHandler& progress) {
            return used.store(localPath, remote, progress);
        },
        static_cast<int64_t>(*size), *session, onSuccess, onFailure, {});
}

void FTPWrapper::getFile(const std::string& name, const std::optional<std::string>& folder,
                         const std::string& localPath, const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    setErrorMessage(std::nullopt);
    const std::string remote = fnd::joinPath(folder ? *folder : ftpHomeDirectory(), name);
    FND_LOG(fnd::format(kLoadingFormat, remote, localPath));
    transferBar_->clear();
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    auto size = session->size(remote);
    if (!size.ok()) {
        terminateFTPServer(size.error(), onFailure);
        return;
    }
    FTPResult result;
    result.path = localPath;
    transfer(
        true,
        [&](ftp::Session& used, const ftp::Session::ProgressHandler& progress) {
            return used.retrieve(remote, localPath, progress);
        },
        size.value(), *session, onSuccess, onFailure, result);
}

void FTPWrapper::showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_->showOnView(view); }

void FTPWrapper::hideProgress() { transferBar_->hide(); }

} // namespace tessaly
