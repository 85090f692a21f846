/*
 * Turns folder, file and account operations on Box into HTTP requests, and the answers into a
 * BoxItem, a BoxUser, a list or a StorageFailure. An operation builds its request without a
 * credential and passes it through send(), which adds the token from the shared session_, deals
 * with a refused token and watches generation_ for a cancel. Where an answer carries data, its
 * JSON body goes to itemOf or is read in place. createFolder and uploadFile look for a name
 * conflict before they check for failure, because a taken name can be a result they are able to
 * use.
 */
#include "storage/box/BoxContentClient.h"

#include "fnd/Localization.h"
#include "storage/web/WebFailure.h"

#include "fnd/text/Format.h"
#include "fnd/values/Json.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"

namespace tessaly {

namespace {

constexpr char kAnswerFormat[] = "The Box service answered %d (%@)";
constexpr char kUnreadableAnswer[] = "The Box service gave an answer that is no JSON object";
constexpr long kUnauthorized = 401;
constexpr long kConflict = 409;

} // namespace

// Without a text "id" and "name" the entry is refused, since later requests are built from the id.
// The type is not required: anything but "folder" gives isFolder false.
BoxOutcome<BoxItem> BoxContentClient::itemOf(const fnd::Value& entry) {
    if (!entry["id"].isString() || !entry["name"].isString()) return fnd::failure(unreadable());
    return BoxItem{entry["id"].asString(), entry["name"].asString(), entry["type"].asString() == "folder"};
}

BoxOutcome<BoxItem> BoxContentClient::itemOf(const std::optional<fnd::Value>& body) {
    if (!body) return fnd::failure(unreadable());
    return itemOf(*body);
}

StorageFailure BoxContentClient::failureOf(const net::HttpResponse& answer) {
    return webStorageFailure(kBoxServiceName, answer, describe(answer));
}

StorageFailure boxNotFound(const std::string& logText) {
    return StorageFailure::of(StorageFailureCause::NotFound, fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kBoxServiceName),
                              logText);
}

StorageFailure BoxContentClient::unreadable() {
    return StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kBoxServiceName),
                              kUnreadableAnswer);
}

std::string BoxContentClient::describe(const net::HttpResponse& answer) {
    if (!answer.answered()) return answer.error;
    const auto body = net::jsonObject(answer.body);
    // The service's own code says more than the status message, so it is preferred: a 409 with the
    // code "item_name_in_use" reads "The Box service answered 409 (item_name_in_use)". A body that
    // is no JSON object falls back to the status message.
    const std::string code = body && (*body)["code"].isString() ? (*body)["code"].asString() : answer.statusMessage;
    return fnd::format(kAnswerFormat, answer.status, code);
}

// Gives none for any other status and for a conflict that can't be read; the caller then goes on
// to report the answer as an ordinary failure.
std::optional<BoxItem> BoxContentClient::conflictingItem(const net::HttpResponse& answer) {
    if (answer.status != kConflict) return std::nullopt;
    const auto body = net::jsonObject(answer.body);
    if (!body) return std::nullopt;
    auto item = itemOf((*body)["context_info"]["conflicts"][0]);
    if (!item.ok()) return std::nullopt;
    return item.value();
}

net::HttpRequest BoxContentClient::request(const std::string& method, const std::string& url) const {
    net::HttpRequest request;
    request.method = method;
    request.url = url;
    return request;
}

BoxContentClient::Sent BoxContentClient::send(net::HttpRequest request) {
    // Holds the token the request was sent with. The refresh is asked for with this one and not
    // with the session's current token, which another request may have replaced in the meantime.
    std::string used;
    bool refreshed = false;
    std::optional<StorageFailure> stopped;
    WebExchange exchange;
    exchange.authorize = [this, &used](net::HttpRequest& signed_) {
        // No access token yet (a start with a stored refresh token): get one first.
        if (!session_.isAuthorized()) (void)session_.refreshIfStill(session_.accessToken());
        // The result of the refresh above is not looked at: the request goes out with whatever
        // token the session has, and a 401 is then handled in judge.
        used = session_.accessToken();
        signed_.credential = serviceCredential("Bearer " + used, signed_.url);
        return true;
    };
    // A refused token is refreshed once and the request sent again. A refresh the service refused leaves the
    // refusal the request's answer; one that met no answer or a server in trouble answers its own failure, which
    // says nothing of the tokens. What may pass later is repeated by the web layer's loop; any other answer is final.
    exchange.judge = [this, &used, &refreshed, &stopped](const net::HttpResponse& answer) {
        // The flag allows one refresh per send(): a 401 that comes back after the resend skips
        // this branch and is judged like any other answer, so refused tokens can't keep the
        // request going round.
        if (answer.status == kUnauthorized && !refreshed) {
            refreshed = true;
            const auto refresh = session_.refreshIfStill(used);
            if (refresh.ok()) return Verdict::resend();
            if (refresh.error().cause == StorageFailureCause::SignInRefused) return Verdict::finish();
            stopped = refresh.error();
            return Verdict::stop();
        }
        return mayPassLater(answer) ? Verdict::repeat() : Verdict::finish();
    };
    // Each send() remembers the number it started with. If that is 3 and cancelAll() makes it 4,
    // the two differ and the request ends, while one started afterwards copies 4 and runs
    // normally.
    const uint64_t generation = generation_;
    exchange.canceled = [this, generation] { return generation_ != generation; };
    Sent sent{performBoxRequest(std::move(request), exchange), std::nullopt};
    // A cancel that ended the request is its answer, whatever the refresh before it met.
    if (sent.answer.failure != net::HttpFailure::Canceled) sent.stopped = std::move(stopped);
    return sent;
}

BoxOutcome<BoxItem> BoxContentClient::folderInfo(const std::string& id) {
    const auto sent = send(request("GET", BoxOAuth2Session::endpoints().api + "/folders/" + net::percentEncoded(id)));
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    return itemOf(net::jsonObject(sent.answer.body));
}

BoxOutcome<std::vector<BoxItem>> BoxContentClient::folderItems(const std::string& id) {
    std::vector<BoxItem> items;
    // With 2300 items and pages of 1000 the offsets are 0, 1000 and 2000; the third page brings
    // the offset to 2300, which reaches total_count and ends the loop.
    for (int64_t offset = 0;;) {
        const auto sent = send(request("GET", BoxOAuth2Session::endpoints().api + "/folders/" +
                                                  net::percentEncoded(id) + "/items?limit=" +
                                                  std::to_string(kPageSize) + "&offset=" + std::to_string(offset)));
        if (!sent.succeeded()) return fnd::failure(sent.failure());
        const auto body = net::jsonObject(sent.answer.body);
        if (!body) return fnd::failure(unreadable());
        const fnd::Array& entries = (*body)["entries"].asArray();
        for (const fnd::Value& entry : entries) {
            auto item = itemOf(entry);
            // One unreadable entry fails the whole listing, so a caller never takes a partial list
            // for the full one.
            if (!item.ok()) return fnd::failure(item.error());
            items.push_back(std::move(item).value());
        }
        // Moves on by the entries received, not by kPageSize, so a short page leaves no gap. An
        // empty page ends the loop too; otherwise a total_count above what is delivered would
        // repeat the same request forever.
        offset += static_cast<int64_t>(entries.size());
        if (entries.empty() || offset >= (*body)["total_count"].asInteger()) return items;
    }
}

BoxOutcome<BoxUser> BoxContentClient::currentUser() {
    const auto sent = send(request("GET", BoxOAuth2Session::endpoints().api + "/users/me"));
    const auto body = net::jsonObject(sent.answer.body);
    // Checked before the body: a request that met no answer has no JSON either, and unreadable()
    // would hide the real cause.
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    if (!body) return fnd::failure(unreadable());
    return BoxUser{(*body)["login"].asString(), (*body)["space_amount"].asReal(), (*body)["space_used"].asReal(),
                   (*body)["max_upload_size"].asReal()};
}

BoxOutcome<BoxItem> BoxContentClient::createFolder(const std::string& name, const std::string& parentId) {
    net::HttpRequest made = request("POST", BoxOAuth2Session::endpoints().api + "/folders");
    made.headers = {{"Content-Type", "application/json"}};
    made.body = fnd::writeJson(fnd::Value::dictionary(
        {{"name", fnd::Value(name)}, {"parent", fnd::Value::dictionary({{"id", fnd::Value(parentId)}})}}));
    const auto sent = send(made);
    // The folder is there already (made by an earlier try, or by another device): that is the one asked for.
    if (auto existing = conflictingItem(sent.answer); existing && existing->isFolder) return *existing;
    // A name taken by a file can't serve as the folder, so that conflict ends here as a failure.
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    return itemOf(net::jsonObject(sent.answer.body));
}

BoxOutcome<BoxItem> BoxContentClient::renameFolder(const std::string& id, const std::string& name) {
    net::HttpRequest renamed = request("PUT", BoxOAuth2Session::endpoints().api + "/folders/" + net::percentEncoded(id));
    renamed.headers = {{"Content-Type", "application/json"}};
    renamed.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}}));
    const auto sent = send(renamed);
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    return itemOf(net::jsonObject(sent.answer.body));
}

BoxOutcome<BoxItem> BoxContentClient::uploadFile(const std::string& localPath, const std::string& name,
                                                  const std::string& folderId, const Progress& progress) {
    const auto upload = [&](const std::string& url, const fnd::Value& attributes) {
        net::HttpRequest sent = request("POST", url);
        // The attributes part stands before the file part, the order Box needs for an upload.
        sent.formParts = {{"attributes", fnd::writeJson(attributes), std::nullopt, "", "application/json"},
                          {"file", "", localPath, name, "application/octet-stream"}};
        sent.onProgress = [&](const net::TransferProgress& transfer) {
            if (progress && transfer.upload && transfer.total > 0) progress(transfer.done, transfer.total);
        };
        return send(sent);
    };
    const std::string base = BoxOAuth2Session::endpoints().upload + "/files";
    auto sent = upload(base + "/content",
                       fnd::Value::dictionary({{"name", fnd::Value(name)},
                                               {"parent", fnd::Value::dictionary({{"id", fnd::Value(folderId)}})}}));
    if (auto existing = conflictingItem(sent.answer); existing && !existing->isFolder) {
        // The name is taken by a file: it gets a new version.
        sent = upload(base + "/" + net::percentEncoded(existing->id) + "/content",
                      fnd::Value::dictionary({{"name", fnd::Value(name)}}));
    }
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    const auto body = net::jsonObject(sent.answer.body);
    if (!body) return fnd::failure(unreadable());
    // An upload answers with a list, here of one file, where the folder requests answer the item
    // itself.
    return itemOf((*body)["entries"][0]);
}

BoxOutcome<void> BoxContentClient::downloadFile(const std::string& id, const std::string& localPath,
                                                 const Progress& progress) {
    net::HttpRequest fetched =
        request("GET", BoxOAuth2Session::endpoints().api + "/files/" + net::percentEncoded(id) + "/content");
    // The content comes from a signed link on another host, which must not see the token.
    fetched.redirects = net::RedirectRule::AnyOriginWithoutCredential;
    fetched.downloadFile = localPath;
    fetched.transientRetries = kDownloadResumes;
    fetched.onProgress = [&](const net::TransferProgress& transfer) {
        if (progress && !transfer.upload && transfer.total > 0) progress(transfer.done, transfer.total);
    };
    const auto sent = send(fetched);
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    return {};
}

BoxOutcome<void> BoxContentClient::deleteItem(const std::string& id, bool isFolder) {
    std::string url = BoxOAuth2Session::endpoints().api + (isFolder ? "/folders/" : "/files/") + net::percentEncoded(id);
    // Box refuses to delete a folder that still has content unless the request asks for it with
    // this parameter.
    if (isFolder) url += "?recursive=true";
    const auto sent = send(request("DELETE", url));
    if (!sent.succeeded()) return fnd::failure(sent.failure());
    return {};
}

} // namespace tessaly
