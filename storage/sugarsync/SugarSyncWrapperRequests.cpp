// The SugarSync client's requests: the exchange with its repeat rule, the reading of answers, the user record and
// the folder set-up, listings, creations, transfers, deletions and renames.
#include "storage/sugarsync/SugarSyncWrapper.h"

#include "core/Alerts.h"
#include "core/NetworkErrorText.h"
#include "core/ProgressOverlay.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "net/HttpClient.h"
#include "net/UrlEncoding.h"
#include "storage/DeviceFolderName.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebRequest.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kNoToken[] = "Authorization token not set!";
constexpr const char* kService = kSugarSyncServiceName;
// Items asked for in one listing page.
constexpr size_t kListingPage = 500;
constexpr char kFourHundredFormat[] = "%@\n%@\n%@";
constexpr char kFiveHundredFormat[] = "%@\n%@";
constexpr char kFailureLogFormat[] = "%@";
constexpr char kForeignAddressFormat[] = "Refused to send the SugarSync token to <%@>: not the SugarSync service";
constexpr char kNotFoundFormat[] = "Couldn't find <%@>";
constexpr char kNoBriefcaseContents[] = "Briefcase contents not set!";
constexpr char kNotInBriefcaseFormat[] = "<%@> is not part of the Magic Briefcase!";
constexpr char kNoFolderRef[] = "Folder ref is NULL!";
constexpr char kFoundServiceFolder[] = "Found 'Tessaly' folder...";
constexpr char kFoundDeviceFormat[] = "Found <%@> under 'Tessaly' folder!";
constexpr char kFolderPlaceholder[] = "myfolder";
constexpr char kDisplayNamePlaceholder[] = "DISPLAY_NAME";
constexpr char kMediaTypePlaceholder[] = "MEDIA_TYPE";
// How often the folder set-up starts over (after a creation or a migration) before it gives up.
constexpr int kMaximumSetUpRounds = 5;
constexpr long kUnauthorized = 401;

struct StatusLog {
    long status;
    const char* text;
};

constexpr StatusLog kStatusLogs[] = {
    {301, "Moved Permanently. The folder's URL changed as a result of the PUT request, and the new URL is in Location "
          "header.! URL: %@"},
    {400, "Bad request or required missing info! URL: %@"},
    {401, "(Unauthorized) Authentication failed! URL: %@"},
    {403, "Forbidden. Can't access the intended URI or URL or operation is not allowed. (For example, cannot delete "
          "system folder like Magic Briefcase.)! URL: %@"},
    {404, "Not found. Check the path of the URI or URL for the intended target! URL: %@"},
    {406, "Not acceptable. Check for unsupported or invalid Accept header value! URL: %@"},
    {413, "Over storage limit. Check PUT request entity size! URL: %@"},
    {416, "Incorrect range or cannot be satisfied. Check intended values! URL: %@"},
};

void logStatus(long status, const std::string& url) {
    for (const StatusLog& entry : kStatusLogs) {
        if (entry.status == status) FND_LOG(fnd::format(entry.text, net::withoutQuery(url)));
    }
}

std::string textOf(const fnd::Value& value) { return value.isString() ? value.asString() : std::string(); }

uint64_t bytesOf(const fnd::Value& value) {
    try {
        return value.isString() ? std::stoull(value.asString()) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

SugarSyncWrapper::Reply SugarSyncWrapper::perform(const Exchange& exchange, bool isAuthorization) {
    net::HttpRequest request;
    request.method = exchange.method;
    request.url = exchange.url;
    request.redirects = net::RedirectRule::None;
    if (!exchange.body.empty()) {
        request.body = exchange.body;
        request.headers.emplace_back("Content-Type", "application/xml; charset=UTF-8");
    }
    request.bodyFile = exchange.bodyFile;
    request.downloadFile = exchange.downloadFile;
    WebExchange web;
    // Why the request was not sent, when it was not.
    std::optional<StorageFailure> unsent;
    std::optional<std::string> token;
    bool renewed = false;
    if (exchange.authorized) {
        web.authorize = [this, &exchange, &unsent, &token](net::HttpRequest& signed_) {
            {
                std::lock_guard guard(lock_);
                token = authToken_;
            }
            if (!token) {
                FND_LOG(kNoToken);
                unsent = StorageFailure::of(StorageFailureCause::SignInRefused,
                                            fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kService), kNoToken);
                return false;
            }
            const SugarSyncConfiguration configuration = SugarSyncConfiguration::current();
            if (!configuration.isServiceAddress(exchange.url)) {
                const std::string refusal = fnd::format(kForeignAddressFormat, net::withoutQuery(exchange.url));
                FND_LOG(refusal);
                unsent = clientFailure(StorageFailureCause::Refused, refusal);
                return false;
            }
            signed_.credential = net::Credential{*token, {configuration.apiOrigin()}};
            return true;
        };
    }
    Reply reply;
    web.judge = [&](const net::HttpResponse& answer) {
        reply = parseResponse(exchange, answer);
        // A token the service dropped is renewed once with the stored login, and the request sent again: only a
        // login the service refuses then is "refused the sign-in".
        if (exchange.authorized && answer.status == kUnauthorized && !renewed) {
            renewed = true;
            // A login's own requests renew nothing: their refusal is the login's answer.
            if (exchange.onRefused == OnRefusedToken::Renew && renewRefusedToken(token)) return Verdict::resend();
        }
        if (reply.ok && isAuthorization && !answer.header("Location")) return Verdict::finish();
        // An authorization answered without its expiry: the service asks us to slow down.
        if (reply.ok && isAuthorization && reply.document &&
            textOf((*reply.document)["authorization"]["expiration"]).empty()) {
            return Verdict::repeat();
        }
        if (reply.ok || !reply.repeatable) return Verdict::finish();
        // A refused login says the same again: the user is asked, not the service.
        if (isAuthorization && isRefusedLogin(answer)) return Verdict::stop();
        return Verdict::repeat();
    };
    if (isAuthorization) {
        web.onRepeat = [this](int repeat, double, const net::HttpResponse&) { tellSignInWait(repeat - 1); };
    }
    // The person's work stops in flight at a cancel, a listing or a folder's creation as a transfer does; a login
    // (the keep-alive's, the sign-in's) only between its repeats.
    web.runCancel = exchange.authorized ? RunCancel::TransferAndWaits : RunCancel::WaitsOnly;
    if (exchange.transfer) {
        fDownloading_ = exchange.downloading;
        // The transport's own resume of a broken download from where it stopped; an upload that broke off is
        // repeated by the one loop, as every request is.
        if (exchange.downloading) request.transientRetries = kDownloadResumes;
        request.maximumBodyBytes = uint64_t{1} << 20;
        std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
        request.onProgress = [weak](const net::TransferProgress& progress) {
            if (auto self = weak.lock()) self->setProgress(progress.fraction, progress.bytesPerSecond);
        };
    }
    if (exchange.authorized) {
        const uint64_t generation = transferGeneration_;
        web.canceled = [this, generation] { return transferGeneration_ != generation; };
        ++requestsInFlight_;
    }
    const WebOutcome outcome = performWebRequest(std::move(request), web);
    if (exchange.authorized) --requestsInFlight_;
    if (outcome.canceled) {
        Reply canceled;
        if (outcome.answer) canceled.response = *outcome.answer;
        canceled.failure = canceledStorageFailure();
        return canceled;
    }
    if (unsent) {
        Reply refused;
        refused.failure = unsent;
        return refused;
    }
    // A request's final failure is shown by the backend's operation (not while a run goes on); the sign-in's here.
    if (isAuthorization && !reply.ok) {
        const bool refusedLogin = isRefusedLogin(reply.response);
        // A refresh that did not get through changes nothing the person would need to hear of.
        if (refusedLogin || !exchange.refresh) tellSignInFailed(reply, refusedLogin);
    }
    return reply;
}

StorageFailure SugarSyncWrapper::failureOf(const Reply& reply) {
    if (reply.failure) return *reply.failure;
    // Answered, but without what the request asks for (a creation without the new item's address).
    return clientFailure(StorageFailureCause::Other, webStatusLine(reply.response));
}

StorageFailure SugarSyncWrapper::clientFailure(StorageFailureCause cause, const std::string& logText) {
    return StorageFailure::of(cause, fnd::localizedFormat("STORAGE_REFUSED", kService), logText);
}

void SugarSyncWrapper::tellSignInWait(int attemptNumber) {
    // The sign-in's overlay says what the person waits for while the service is asked again, on its details line:
    // that line wraps, where the title line would shrink a sentence this long until it cannot be read.
    const std::string text = fnd::localizedFormat("SUGARSYNC_SIGN_IN_RETRYING", attemptNumber + 1, kMaximumRetries);
    fnd::MainQueue::async([text] {
        if (auto overlay = ProgressOverlay::isActive() ? ProgressOverlay::currentHUD() : nullptr) {
            overlay->setDetailsLabelText(text);
        }
    });
}

void SugarSyncWrapper::tellSignInFailed(const Reply& reply, bool refused) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (reply.failure) FND_LOG(reply.failure->logText);
    if (supervisor.isCanceled() || !supervisor.isStorageSugarSync()) return;
    // What failed and what to do, in plain words; the service's and the library's own texts are in the log.
    const std::string cause = refused ? fnd::localizedString("SUGARSYNC_LOGIN_REFUSED")
                              : reply.response.answered() ? fnd::localizedString("SUGARSYNC_SIGN_IN_NOT_ANSWERED")
                                                          : plainNetworkErrorText(reply.response.error);
    showStorageAlert(fnd::localizedString("SUGARSYNC_SIGN_IN_FAILED_TITLE"),
                     fnd::localizedFormat("CLOUD_SIGN_IN_FAILED_MESSAGE", cause));
}

SugarSyncWrapper::Reply SugarSyncWrapper::parseResponse(const Exchange& exchange, const net::HttpResponse& response) {
    Reply reply;
    reply.response = response;
    const net::HttpResponse& answer = reply.response;
    std::string failure;
    if (!answer.answered()) {
        // A rejected certificate or a refused connection says so; nothing came back at all is the service's word.
        failure = answer.failure == net::HttpFailure::NoAnswer || answer.error.empty() ? std::string(kNoResponseText)
                                                                                        : answer.error;
        reply.failure = answer.failure == net::HttpFailure::Canceled ? canceledStorageFailure()
                                                                      : webStorageFailure(kService, answer, failure);
    } else if (answer.status >= 400 && answer.status < 500) {
        failure = fnd::format(kFourHundredFormat, net::withoutQuery(exchange.url), webStatusLine(answer), answer.body);
        reply.failure = webStorageFailure(kService, answer, failure);
        logStatus(answer.status, exchange.url);
    } else if (answer.status >= 500) {
        failure = fnd::format(kFiveHundredFormat, webStatusLine(answer), answer.body);
        reply.failure = webStorageFailure(kService, answer, failure);
    } else {
        if (answer.status == 301) logStatus(answer.status, exchange.url);
        reply.ok = true;
        if (exchange.downloadFile || answer.body.empty()) return reply;
        try {
            reply.document = SugarSyncXml::readDocument(answer.body);
            return reply;
        } catch (const std::exception& error) {
            reply.ok = false;
            failure = error.what();
            reply.failure = clientFailure(StorageFailureCause::Other, failure);
        }
    }
    FND_LOG(fnd::format(kFailureLogFormat, failure));
    // Only what may pass later is repeated: a refusal (403, 404, 507...) or a server name that cannot be found says
    // the same again at once.
    // An answer that did not read may read the next time.
    reply.repeatable = mayPassLater(answer) || (answer.answered() && answer.status < 400);
    return reply;
}

std::optional<std::string> SugarSyncWrapper::locationOf(const Reply& reply) const {
    auto location = reply.response.header("Location");
    if (!location || location->empty()) return std::nullopt;
    return location;
}

std::optional<std::string> SugarSyncWrapper::filledTemplate(const std::string& name,
                                                            const std::vector<SugarSyncPlaceholder>& fields,
                                                            bool logMissing) {
    const auto text = SugarSyncXml::readTemplate(name);
    if (!text) {
        if (logMissing) FND_LOG(fnd::format(kNotFoundFormat, SugarSyncXml::templatePath(name).value_or(name + ".xml")));
        return std::nullopt;
    }
    return SugarSyncXml::fill(*text, fields);
}

SugarSyncWrapper::Outcome<void> SugarSyncWrapper::storageUtilization(OnRefusedToken onRefused) {
    Exchange user;
    user.url = SugarSyncConfiguration::current().apiBase + "/user";
    user.onRefused = onRefused;
    const Reply reply = perform(user);
    if (!reply.ok || !reply.document) return fnd::failure(failureOf(reply));
    const fnd::Value& record = (*reply.document)["user"];
    {
        std::lock_guard guard(lock_);
        quota_ = SugarSyncQuota{bytesOf(record["quota"]["limit"]), bytesOf(record["quota"]["usage"])};
        magicBriefcaseLink_ = textOf(record["magicBriefcase"]);
    }
    return retrieveBriefcaseContents(onRefused);
}

bool SugarSyncWrapper::folderExistInBriefcase(const std::string& name, std::string* ref) const {
    std::lock_guard guard(lock_);
    for (const SugarSyncEntry& entry : briefcaseContents_) {
        // The service folder's own name is compared as stored.
        if (entry.isFolder() && entry.displayName == name) {
            if (ref) *ref = entry.ref;
            return true;
        }
    }
    return false;
}

SugarSyncWrapper::Outcome<void> SugarSyncWrapper::retrieveBriefcaseContents(OnRefusedToken onRefused) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string deviceFolder = deviceFolderName(supervisor.deviceName());
    const std::string& deviceUID = supervisor.deviceUID();
    for (int round = 0; round < kMaximumSetUpRounds; ++round) {
        const auto briefcase = magicBriefcaseLink();
        if (!briefcase || briefcase->empty()) {
            return fnd::failure(clientFailure(StorageFailureCause::Other, kNoBriefcaseContents));
        }
        // A listing that failed says nothing of what is there: what the last one found stays.
        FND_TRY_ASSIGN(auto listed, getFolderContent(*briefcase, onRefused));
        std::erase_if(listed, [](const SugarSyncEntry& entry) { return !entry.isFolder(); });
        {
            std::lock_guard guard(lock_);
            briefcaseListed_ = true;
            briefcaseContents_ = std::move(listed);
        }
        std::string serviceRef;
        // No service folder: no device has stored anything yet.
        if (!folderExistInBriefcase(kSugarSyncServiceFolder, &serviceRef)) return {};
        FND_LOG(kFoundServiceFolder);
        FND_TRY_ASSIGN(const auto devices, getFolderContent(serviceRef, onRefused));
        bool restart = false;
        for (const SugarSyncEntry& entry : devices) {
            if (!entry.isFolder()) continue;
            const std::string name = entry.decodedName();
            if (name == deviceFolder) {
                FND_LOG(fnd::format(kFoundDeviceFormat, deviceFolder));
                return {};
            }
            if (name == deviceUID && !entry.ref.empty()) {
                FND_LOG(fnd::format(kMigratingFormat, deviceUID, deviceFolder));
                if (const auto renamed = renameRef(entry.ref, deviceFolder, onRefused); !renamed.ok()) {
                    FND_LOG(fnd::format(kMigrationFailedFormat, deviceUID, deviceFolder, renamed.error().logText));
                    return renamed;
                }
                FND_LOG(fnd::format(kMigratedFormat, deviceUID, deviceFolder));
                restart = true;
                break;
            }
        }
        // No folder of this device: it has stored nothing yet.
        if (!restart) return {};
    }
    return fnd::failure(clientFailure(StorageFailureCause::Other, kNoBriefcaseContents));
}

bool SugarSyncWrapper::briefcaseListed() const {
    std::lock_guard guard(lock_);
    return briefcaseListed_;
}

std::optional<std::string> SugarSyncWrapper::getBriefcaseFolderRef(const std::string& name) {
    std::lock_guard guard(lock_);
    if (!briefcaseListed_) {
        FND_LOG(kNoBriefcaseContents);
        return std::nullopt;
    }
    for (const SugarSyncEntry& entry : briefcaseContents_) {
        if (!entry.isFolder() || entry.displayName != name) continue;
        if (entry.ref.empty()) {
            FND_LOG(fnd::format(kNotInBriefcaseFormat, name));
            return std::nullopt;
        }
        return entry.ref;
    }
    return std::nullopt;
}

SugarSyncWrapper::Outcome<std::vector<SugarSyncEntry>> SugarSyncWrapper::getFolderContent(
    const std::optional<std::string>& folderRef, OnRefusedToken onRefused) {
    if (!folderRef || folderRef->empty()) {
        FND_LOG(kNoFolderRef);
        return fnd::failure(clientFailure(StorageFailureCause::NotFound, kNoFolderRef));
    }
    // The service answers a page at a time and says when more follow: folders of all pages first, then files.
    std::vector<SugarSyncEntry> folders;
    std::vector<SugarSyncEntry> files;
    for (size_t start = 0;;) {
        Exchange listing;
        listing.url = *folderRef + "/contents?start=" + std::to_string(start) + "&max=" + std::to_string(kListingPage);
        listing.onRefused = onRefused;
        const Reply reply = perform(listing);
        if (!reply.ok) return fnd::failure(failureOf(reply));
        if (!reply.document) break;
        for (SugarSyncEntry& entry : SugarSyncXml::entries(*reply.document, *folderRef, true)) {
            (entry.isFolder() ? folders : files).push_back(std::move(entry));
        }
        const size_t listed = SugarSyncXml::listedCount(*reply.document);
        if (!SugarSyncXml::hasMore(*reply.document) || listed == 0) break;
        start += listed;
    }
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

namespace {

StorageFailure noTemplate(const std::string& name) {
    return SugarSyncWrapper::clientFailure(
        StorageFailureCause::Other,
        fnd::format(kNotFoundFormat, SugarSyncXml::templatePath(name).value_or(name + ".xml")));
}

} // namespace

SugarSyncWrapper::Outcome<std::string> SugarSyncWrapper::createFolder(const std::string& name,
                                                                      const std::string& parentRef) {
    const auto body =
        filledTemplate(kSugarSyncCreateFolderTemplate, {{kFolderPlaceholder, net::percentEncoded(name), true}}, false);
    if (!body) return fnd::failure(noTemplate(kSugarSyncCreateFolderTemplate));
    Exchange creation;
    creation.method = "POST";
    creation.url = parentRef;
    creation.body = *body;
    const Reply reply = perform(creation);
    const auto location = reply.ok ? locationOf(reply) : std::nullopt;
    if (!location) return fnd::failure(failureOf(reply));
    return *location;
}

SugarSyncWrapper::Outcome<std::string> SugarSyncWrapper::createBriefcaseFolder(const std::string& name) {
    std::string existing;
    if (folderExistInBriefcase(name, &existing)) return existing;
    if (!SugarSyncXml::readTemplate(kSugarSyncCreateFolderTemplate)) {
        (void)filledTemplate(kSugarSyncCreateFolderTemplate, {}, true);
        return fnd::failure(noTemplate(kSugarSyncCreateFolderTemplate));
    }
    const auto briefcase = magicBriefcaseLink();
    if (!briefcase) return fnd::failure(clientFailure(StorageFailureCause::Other, kNoBriefcaseContents));
    return createFolder(name, *briefcase);
}

SugarSyncWrapper::Outcome<std::string> SugarSyncWrapper::createFile(const std::string& name,
                                                                    const std::string& mediaType,
                                                                    const std::string& folderRef) {
    const auto body = name.empty() ? std::nullopt
                                   : filledTemplate(kSugarSyncCreateFileTemplate,
                                                    {{kDisplayNamePlaceholder, net::percentEncoded(name)},
                                                     {kMediaTypePlaceholder, mediaType}},
                                                    true);
    if (!body) return fnd::failure(noTemplate(kSugarSyncCreateFileTemplate));
    Exchange creation;
    creation.method = "POST";
    creation.url = folderRef;
    creation.body = *body;
    const Reply reply = perform(creation);
    const auto location = reply.ok ? locationOf(reply) : std::nullopt;
    if (!location) return fnd::failure(failureOf(reply));
    return *location;
}

SugarSyncWrapper::Outcome<void> SugarSyncWrapper::putDataPath(const std::string& localPath, const std::string& fileRef) {
    Exchange upload;
    upload.method = "PUT";
    upload.url = fileRef + "/data";
    upload.bodyFile = localPath;
    upload.transfer = true;
    upload.downloading = false;
    const Reply reply = perform(upload);
    if (!reply.ok) return fnd::failure(failureOf(reply));
    return {};
}

SugarSyncWrapper::Outcome<void> SugarSyncWrapper::downloadFileData(const std::string& dataRef,
                                                                   const std::string& localPath) {
    Exchange download;
    download.url = dataRef;
    download.downloadFile = localPath;
    download.transfer = true;
    download.downloading = true;
    const Reply reply = perform(download);
    if (!reply.ok) return fnd::failure(failureOf(reply));
    return {};
}

SugarSyncWrapper::Outcome<void> SugarSyncWrapper::deleteRef(const std::string& ref, bool isFolder) {
    if (isFolder) {
        // A folder whose contents could not be listed or removed is not gone, whatever its own deletion answers.
        FND_TRY_ASSIGN(const auto contents, getFolderContent(ref));
        for (const SugarSyncEntry& entry : contents) {
            if (!entry.ref.empty()) FND_TRY(deleteRef(entry.ref, entry.isFolder()));
        }
    }
    Exchange deletion;
    deletion.method = "DELETE";
    deletion.url = ref;
    const Reply reply = perform(deletion);
    if (!reply.ok) return fnd::failure(failureOf(reply));
    return {};
}

SugarSyncWrapper::Outcome<void> SugarSyncWrapper::renameRef(const std::string& folderRef, const std::string& name,
                                                           OnRefusedToken onRefused) {
    const auto body =
        filledTemplate(kSugarSyncCreateFolderTemplate, {{kFolderPlaceholder, net::percentEncoded(name), true}}, true);
    if (!body) return fnd::failure(noTemplate(kSugarSyncCreateFolderTemplate));
    Exchange rename;
    rename.method = "PUT";
    rename.url = folderRef;
    rename.body = *body;
    rename.onRefused = onRefused;
    const Reply reply = perform(rename);
    if (!reply.ok) return fnd::failure(failureOf(reply));
    return {};
}

} // namespace tessaly
