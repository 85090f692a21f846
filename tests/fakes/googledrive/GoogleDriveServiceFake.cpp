// The routes of the Drive fake: OAuth 2, listings by query, files and folders, resumable uploads, the quota.
#include "fakes/googledrive/GoogleDriveServiceFake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace tessaly::testing {

namespace {

// Answers a Drive client over HTTPS from an in-memory item store. A sign-in request yields a
// one-time code, the token route trades it for an access and a refresh token, and the file,
// listing, quota and upload routes then demand that access token. An upload opens a session first,
// gathers chunks in it, and touches the items only when the announced total is reached. Handlers
// and test settings share their state under lock_; the checks authorized and validSignInRequest
// take that lock themselves, so a handler must call them before locking.
constexpr char kJson[] = "application/json; charset=UTF-8";
constexpr char kFolderMimeType[] = "application/vnd.google-apps.folder";
// Handlers accept this parent id without looking it up in items_; any other parent must be found
// there, else the answer is 404.
constexpr char kRoot[] = "root";

// The status goes out twice, as the HTTP status and as "code" in the body, and the reason sits in
// a one-element "errors" array. It returns void so that handlers can leave with "return
// answerError(...)".
void answerError(httplib::Response& response, int status, const std::string& reason, const std::string& message) {
    response.status = status;
    response.set_content(
        nlohmann::json{{"error",
                        {{"code", status},
                         {"message", message},
                         {"errors", {{{"domain", "global"}, {"reason", reason}, {"message", message}}}}}}}
            .dump(),
        kJson);
}

// A missing parameter reads as an empty string, so callers that compare it with an expected value
// refuse it without a separate test.
std::string param(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// Parsing is told not to throw: bad JSON comes back as a discarded value and turns into nullopt,
// as does valid JSON that is not an object, such as "[1]". An empty body counts as "{}", so a
// request without one still gives an object to look into.
std::optional<nlohmann::json> jsonBody(const std::string& body) {
    auto parsed = nlohmann::json::parse(body.empty() ? "{}" : body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}


// One condition of a listing query.
struct Condition {
    std::string field; // "trashed", "mimeType", "name", "parents"
    // Already unescaped, and compared whole and case-sensitively in list. For "trashed" it is
    // "false" and list does not read it.
    std::string value;
};

// A text between single quotes from `at`, with "\'" and "\\" unescaped; moves `at` past it.
std::optional<std::string> quoted(const std::string& text, size_t& at) {
    if (at >= text.size() || text[at] != '\'') return std::nullopt;
    std::string value;
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the text: 'it\'s' gives it's.
            value.push_back(text[++at]);
        } else if (text[at] == '\'') {
            // Steps over the closing quote, since parseQuery expects " in parents", " and " or the
            // end of the query right at this position.
            ++at;
            return value;
        } else {
            value.push_back(text[at]);
        }
    }
    return std::nullopt;
}

// The query forms the client sends; none for anything else.
std::optional<std::vector<Condition>> parseQuery(const std::string& query) {
    // Reads left to right, one condition and then " and ". For "'id7' in parents and
    // trashed=false" the result is {parents, id7}, {trashed, false}. An empty query gives an empty
    // list, which matches every item, whereas nullopt means the query could not be read and leads
    // to a 400.
    std::vector<Condition> conditions;
    size_t at = 0;
    while (at < query.size()) {
        if (query.compare(at, 13, "trashed=false") == 0) {
            conditions.push_back({"trashed", "false"});
            at += 13;
        } else if (query[at] == '\'') {
            auto value = quoted(query, at);
            // quoted has moved past the closing quote, possibly to the very end of the query;
            // compare allows that position and simply finds no match.
            if (!value || query.compare(at, 11, " in parents") != 0) return std::nullopt;
            conditions.push_back({"parents", *value});
            at += 11;
        } else {
            std::string field;
            for (const char* name : {"mimeType", "name"}) {
                // The spaces around "=" are part of the form, unlike in "trashed=false";
                // "name='x'" or "name contains 'x'" is refused.
                const std::string prefix = std::string(name) + " = ";
                if (query.compare(at, prefix.size(), prefix) == 0) {
                    field = name;
                    at += prefix.size();
                    break;
                }
            }
            if (field.empty()) return std::nullopt;
            auto value = quoted(query, at);
            if (!value) return std::nullopt;
            conditions.push_back({field, *value});
        }
        if (at == query.size()) break;
        if (query.compare(at, 5, " and ") != 0) return std::nullopt;
        at += 5;
    }
    return conditions;
}

// "nextPageToken,kind,files(id,name)": the answer's fields and the file fields.
void parseFields(const std::string& fields, std::set<std::string>& top, std::set<std::string>& file) {
    std::string current;
    bool inFiles = false;
    // The added comma flushes the last name, which would otherwise stay in current when the text
    // ends without a separator.
    for (char c : fields + ",") {
        if (c == ' ') continue;
        if (c == '(') {
            // The name before the parenthesis is itself a field of the answer, so it goes to top
            // before the names that follow are sent to file.
            top.insert(current);
            inFiles = true;
            current.clear();
        } else if (c == ')' || c == ',') {
            // After ")" the next comma finds current empty; the test keeps an empty name out of
            // the sets.
            if (!current.empty()) (inFiles ? file : top).insert(current);
            if (c == ')') inFiles = false;
            current.clear();
        } else {
            current.push_back(c);
        }
    }
}

} // namespace

// Routes are registered before the server starts, so no request can arrive ahead of its handler.
// Item ids are "id" plus the serial number, and files and folders share that numbering form
// because the callback ignores its first argument.
GoogleDriveServiceFake::GoogleDriveServiceFake(const TestCertificateAuthority& authority, std::string clientId,
                                               std::string clientSecret, std::string redirectUri)
    : FakeItemStore(FakeItemTree(kRoot, FakeItemTree::Names::SeveralOfOneName,
                                 [](bool, int serial) { return "id" + std::to_string(serial); }, kFolderMimeType,
                                 "binary/octet-stream")),
      server_(authority), clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)),
      redirectUri_(std::move(redirectUri)) {
    // Gives injected failures the same JSON error object as the fake's own refusals, with
    // "backendError" for 500 and above and "invalid" below.
    server_.setErrorAnswer([](int status, httplib::Response& response) {
        answerError(response, status, status >= 500 ? "backendError" : "invalid", "Injected failure");
    });
    addOAuthRoutes();
    addFileRoutes();
    addUploadRoutes();
    server_.start();
}

// Each dropped chunk passes the upload checks but is not stored. The count goes down by one per
// drop; a negative value is not counted down, so it drops chunks until the next call sets another.
void GoogleDriveServiceFake::dropChunks(int times) {
    std::lock_guard guard(lock_);
    droppedChunks_ = times;
}

// When false, the sign-in address redirects at once; when true, it shows the page and the redirect
// waits for its link to be followed.
void GoogleDriveServiceFake::setAsksConsent(bool asks) {
    std::lock_guard guard(lock_);
    asksConsent_ = asks;
}

// A refusal still redirects to the program, with error=access_denied and the state but no code, so
// there is nothing to exchange for tokens.
void GoogleDriveServiceFake::setGrantsAccess(bool grants) {
    std::lock_guard guard(lock_);
    grantsAccess_ = grants;
}

std::string GoogleDriveServiceFake::accessToken() const {
    std::lock_guard guard(lock_);
    return accessToken_;
}

std::string GoogleDriveServiceFake::refreshToken() const {
    std::lock_guard guard(lock_);
    return refreshToken_;
}

// Puts a value in place that no client was given, so the old token gets 401 from the next request
// on. The refresh token stays, which lets the client recover without a new sign-in.
void GoogleDriveServiceFake::expireAccessToken() {
    std::lock_guard guard(lock_);
    accessToken_ = "expired-" + std::to_string(++serial_);
}

// Unlike expiry, this also empties the refresh token, and the token route refuses a refresh while
// it is empty. A sign-in code is then what brings new tokens.
void GoogleDriveServiceFake::revokeTokens() {
    std::lock_guard guard(lock_);
    accessToken_ = "revoked-" + std::to_string(++serial_);
    refreshToken_.clear();
}

// Stays in force until set again, and the token route looks at it before the client's credentials
// or grant.
void GoogleDriveServiceFake::setTokenTrouble(TokenTrouble trouble) {
    std::lock_guard guard(lock_);
    tokenTrouble_ = trouble;
}

// Counts refreshes that succeeded; code exchanges and refused refreshes do not add to it.
size_t GoogleDriveServiceFake::refreshCount() const {
    std::lock_guard guard(lock_);
    return refreshes_;
}

// An upper bound on the page size: a listing uses the smaller of this and what the request asks
// for, so a test can force several pages with few items.
void GoogleDriveServiceFake::setPageSize(int size) {
    std::lock_guard guard(lock_);
    pageSize_ = size;
}

void GoogleDriveServiceFake::setListingOrder(ListingOrder order) {
    std::lock_guard guard(lock_);
    order_ = order;
}

void GoogleDriveServiceFake::setUnlimitedQuota(bool unlimited) {
    std::lock_guard guard(lock_);
    unlimited_ = unlimited;
}

bool GoogleDriveServiceFake::authorized(const httplib::Request& request, httplib::Response& response) const {
    std::lock_guard guard(lock_);
    // The test for an empty token keeps a request from matching before any sign-in has set one.
    if (!accessToken_.empty() && request.get_header_value("Authorization") == "Bearer " + accessToken_) return true;
    answerError(response, 401, "authError", "Invalid Credentials");
    return false;
}

// Serves both the sign-in address and the link on its page, so the link must carry the same
// parameters again. The scope must match exactly, and a state is required because the redirect
// hands it back. Refusals are HTML, as a browser shows them.
bool GoogleDriveServiceFake::validSignInRequest(const httplib::Request& request, httplib::Response& response) const {
    std::lock_guard guard(lock_);
    if (param(request, "client_id") == clientId_ && param(request, "response_type") == "code" &&
        param(request, "scope") == "https://www.googleapis.com/auth/drive.file" &&
        param(request, "redirect_uri") == redirectUri_ && !param(request, "state").empty()) {
        return true;
    }
    response.status = 400;
    response.set_content("<html><body>Error 400: invalid_request</body></html>", "text/html");
    return false;
}

// Expects lock_ held, since it advances serial_ and writes codes_.
void GoogleDriveServiceFake::approveLocked(const httplib::Request& request, httplib::Response& response) {
    // The query starts here with the state, so both outcomes below return it and add their own
    // parameter with "&".
    const std::string back = param(request, "redirect_uri") + queryOf({{"state", param(request, "state")}});
    if (!grantsAccess_) return response.set_redirect(back + "&error=access_denied", 302);
    const std::string code = "4/code-" + std::to_string(++serial_);
    // The redirect address is remembered with the code, because the token route refuses an
    // exchange that names a different one.
    codes_[code] = param(request, "redirect_uri");
    // The code contains a "/", so it goes through queryValue before it joins the address.
    response.set_redirect(back + "&code=" + queryValue(code), 302);
}

void GoogleDriveServiceFake::addOAuthRoutes() {
    httplib::Server& server = server_.server();
    // An account that has let the program in before returns at once; else the page asks the person, its link
    // carries what the page was asked for, and following it returns to the program's address with a code, as the
    // service sends it.
    server.Get("/o/oauth2/auth", [this](const httplib::Request& request, httplib::Response& response) {
        if (!validSignInRequest(request, response)) return;
        {
            // validSignInRequest has already released the lock; taking it before that call would
            // deadlock. The block ends the lock's life before the page is built, which needs no
            // shared state.
            std::lock_guard guard(lock_);
            if (!asksConsent_) return approveLocked(request, response);
        }
        response.set_content(signInPage("Sign in - Google Accounts",
                                        "The application would like to see and change the Google Drive files it "
                                        "makes and opens.",
                                        "/o/oauth2/approval" + queryOf({{"client_id", param(request, "client_id")},
                                                                        {"redirect_uri", param(request, "redirect_uri")},
                                                                        {"response_type", "code"},
                                                                        {"scope", param(request, "scope")},
                                                                        {"state", param(request, "state")}})),
                             "text/html");
    });
    server.Get("/o/oauth2/approval", [this](const httplib::Request& request, httplib::Response& response) {
        if (!validSignInRequest(request, response)) return;
        std::lock_guard guard(lock_);
        approveLocked(request, response);
    });
    server.Post("/o/oauth2/token", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        const auto refuse = [&](const char* error) {
            response.status = 400;
            response.set_content(nlohmann::json{{"error", error}}.dump(), kJson);
        };
        if (tokenTrouble_ == TokenTrouble::CutConnection) {
            // Headers promise a body that never comes: the connection ends half-way.
            response.set_content_provider(64, kJson, [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (tokenTrouble_ == TokenTrouble::Unavailable) {
            // The body is HTML rather than the JSON a token answer has, so the client has to go by
            // the status before it parses.
            response.status = 503;
            response.set_content("<html><body>Service Unavailable</body></html>", "text/html");
            return;
        }
        if (param(request, "client_id") != clientId_ || param(request, "client_secret") != clientSecret_) {
            return refuse("invalid_client");
        }
        // The lifetime is only announced. The fake runs no clock: a token works until it is
        // replaced, expired or revoked through the calls above.
        nlohmann::json answer{{"expires_in", 3600}, {"token_type", "Bearer"}};
        const std::string grant = param(request, "grant_type");
        if (grant == "authorization_code") {
            // A code works once. It is erased only after the redirect address has matched, so an
            // exchange refused for the wrong address leaves it usable.
            const auto code = codes_.find(param(request, "code"));
            if (code == codes_.end()) return refuse("invalid_grant");
            if (code->second != param(request, "redirect_uri")) return refuse("redirect_uri_mismatch");
            codes_.erase(code);
            refreshToken_ = "1//refresh-" + std::to_string(++serial_);
            // Only a code exchange returns a refresh token; a refresh answer carries just a new
            // access token, so the client must keep the refresh token it has.
            answer["refresh_token"] = refreshToken_;
        } else if (grant == "refresh_token" && !refreshToken_.empty() &&
                   param(request, "refresh_token") == refreshToken_) {
            ++refreshes_;
        } else {
            return refuse("invalid_grant");
        }
        // One access token is held at a time, so issuing this one makes the former invalid at
        // once, even if its announced hour has not passed.
        accessToken_ = "ya29.access-" + std::to_string(++serial_);
        answer["access_token"] = accessToken_;
        response.set_content(answer.dump(), kJson);
    });
}

// Filters and sorts the whole store anew for each page, then cuts out the asked range and reduces
// each item to the requested fields. No listing is kept between pages, so items added or removed
// meanwhile can shift what the next page shows.
void GoogleDriveServiceFake::list(const httplib::Request& request, httplib::Response& response) {
    const auto conditions = parseQuery(param(request, "q"));
    if (!conditions) return answerError(response, 400, "invalid", "Invalid Value");
    std::set<std::string> top;
    std::set<std::string> fileFields;
    if (request.has_param("fields")) {
        parseFields(param(request, "fields"), top, fileFields);
    } else {
        top = {"kind", "nextPageToken", "files"};
        fileFields = {"kind", "id", "name", "mimeType"};
    }
    std::lock_guard guard(lock_);
    std::vector<const Item*> matching;
    for (const auto& [id, item] : items_) {
        const bool matches = std::all_of(conditions->begin(), conditions->end(), [&](const Condition& condition) {
            if (condition.field == "mimeType") return item.mimeType == condition.value;
            if (condition.field == "name") return item.name == condition.value;
            if (condition.field == "parents") return item.parent == condition.value;
            // Only "trashed" is left here, and it holds for every item: the delete route removes
            // items outright instead of marking them.
            return true;
        });
        if (matches) matching.push_back(&item);
    }
    std::sort(matching.begin(), matching.end(), [this](const Item* a, const Item* b) {
        if (order_ == ListingOrder::NameAscending) return a->name < b->name;
        if (order_ == ListingOrder::NameDescending) return a->name > b->name;
        return a->serial < b->serial;
    });
    const size_t asked = request.has_param("pageSize") ? std::stoul(param(request, "pageSize")) : 100;
    // Without a pageSize parameter 100 is assumed, then the test's own limit applies.
    const size_t size = std::min<size_t>(asked, static_cast<size_t>(pageSize_));
    const std::string token = param(request, "pageToken");
    // The token is the offset of the next page after a dash: "page-2" continues at index 2.
    const size_t offset = token.empty() ? 0 : std::stoul(token.substr(token.find('-') + 1));
    nlohmann::json files = nlohmann::json::array();
    for (size_t index = offset; index < matching.size() && index < offset + size; ++index) {
        const auto full = nlohmann::json::parse(describe(*matching[index]));
        nlohmann::json shown = nlohmann::json::object();
        for (const std::string& field : fileFields) {
            // A requested field that the item's description lacks is left out, without an error.
            if (full.contains(field)) shown[field] = full[field];
        }
        files.push_back(shown);
    }
    nlohmann::json answer = nlohmann::json::object();
    if (top.count("kind")) answer["kind"] = "drive#fileList";
    if (top.count("files")) answer["files"] = files;
    // With 5 matches and a size of 2, pages start at 0, 2 and 4; the first two return "page-2" and
    // "page-4", and the third returns no token because 4 + 2 is not below 5. A client whose fields
    // leave out nextPageToken gets no token even when more follows.
    if (top.count("nextPageToken") && offset + size < matching.size()) {
        answer["nextPageToken"] = "page-" + std::to_string(offset + size);
    }
    response.set_content(answer.dump(), kJson);
}

void GoogleDriveServiceFake::addFileRoutes() {
    httplib::Server& server = server_.server();
    server.Get("/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
        if (authorized(request, response)) list(request, response);
    });
    server.Post("/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto body = jsonBody(request.body);
        if (!body || !body->contains("name")) return answerError(response, 400, "required", "Required");
        std::lock_guard guard(lock_);
        std::string parent = kRoot;
        // Only the first parent is used; a missing or empty list means the root.
        if (body->contains("parents") && !(*body)["parents"].empty()) parent = (*body)["parents"][0];
        if (parent != kRoot && !items_.count(parent)) return answerError(response, 404, "notFound", "File not found");
        const std::string id = newItemLocked((*body)["name"], body->value("mimeType", "application/octet-stream"), parent);
        response.set_content(describe(items_[id]), kJson);
    });
    // The pattern takes exactly one path segment, the item's id, so the listing address does not
    // match it.
    server.Get(R"(/drive/v3/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end()) return answerError(response, 404, "notFound", "File not found");
        // The same address serves both: alt=media returns the bytes, anything else the
        // description. A folder has no content to download and gets 403.
        if (param(request, "alt") == "media") {
            if (found->second.mimeType == kFolderMimeType) return answerError(response, 403, "fileNotDownloadable", "Only files with binary content can be downloaded");
            return response.set_content(found->second.bytes, "application/octet-stream");
        }
        response.set_content(describe(found->second), kJson);
    });
    server.Patch(R"(/drive/v3/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto body = jsonBody(request.body);
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end()) return answerError(response, 404, "notFound", "File not found");
        // Only the name can be changed here; other fields in the body are ignored and the answer
        // shows the item as it now is.
        if (body && body->contains("name")) found->second.name = (*body)["name"];
        response.set_content(describe(found->second), kJson);
    });
    server.Delete(R"(/drive/v3/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        // Checked first so that deleting an unknown or already deleted id answers 404 instead of
        // 204.
        if (!items_.count(request.matches[1])) return answerError(response, 404, "notFound", "File not found");
        tree_.remove(request.matches[1]);
        response.status = 204;
    });
    server.Get("/drive/v3/about", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        // The parameter must be present, but its value does not narrow the answer, which is sent
        // whole.
        if (!request.has_param("fields")) return answerError(response, 400, "required", "The 'fields' parameter is required");
        std::lock_guard guard(lock_);
        int64_t used = 0;
        for (const auto& [id, item] : items_) used += static_cast<int64_t>(item.bytes.size());
        // Byte counts go out as decimal strings, not JSON numbers, so a client has to convert
        // them.
        nlohmann::json quota{{"usage", std::to_string(used)},
                             {"usageInDrive", std::to_string(used)},
                             {"usageInDriveTrash", "0"}};
        // Leaving "limit" out is how an account without a limit is shown; the client must cope
        // with its absence.
        if (!unlimited_) quota["limit"] = std::to_string(kQuotaLimit);
        response.set_content(nlohmann::json{{"kind", "drive#about"},
                                            {"user", {{"kind", "drive#user"}, {"emailAddress", kUserEmail}}},
                                            {"storageQuota", quota}}
                                 .dump(),
                             kJson);
    });
}

void GoogleDriveServiceFake::answerUpload(Upload& upload, httplib::Response& response) {
    if (upload.received.size() < upload.total) {
        response.status = 308;
        // The range is inclusive, so 262144 bytes held read "bytes=0-262143". With nothing held
        // the header is left out, since "0-0" would claim one byte.
        if (!upload.received.empty()) response.set_header("Range", "bytes=0-" + std::to_string(upload.received.size() - 1));
        return;
    }
    std::string id;
    if (upload.fileId) {
        id = *upload.fileId;
        // Checked again because the item may have been deleted since the session began.
        if (!items_.count(id)) return answerError(response, 404, "notFound", "File not found");
    } else {
        id = newItemLocked(upload.name, "binary/octet-stream", upload.parent);
    }
    items_[id].bytes = upload.received;
    response.set_content(describe(items_[id]), kJson);
}

void GoogleDriveServiceFake::addUploadRoutes() {
    httplib::Server& server = server_.server();
    // One handler for both ways to open a session: POST for a new file, PATCH for new content of
    // an existing one. It checks the target now, so a bad parent or id fails before any bytes are
    // sent.
    const auto begin = [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        if (param(request, "uploadType") != "resumable") return answerError(response, 400, "invalid", "Invalid upload");
        const auto body = jsonBody(request.body);
        std::lock_guard guard(lock_);
        Upload upload;
        // Only the PATCH pattern has a capture group, so a second match means an id was given.
        if (request.matches.size() > 1) {
            upload.fileId = request.matches[1];
            if (!items_.count(*upload.fileId)) return answerError(response, 404, "notFound", "File not found");
        } else {
            if (!body || !body->contains("name")) return answerError(response, 400, "required", "Required");
            upload.name = (*body)["name"];
            upload.parent = body->contains("parents") ? std::string((*body)["parents"][0]) : std::string(kRoot);
            if (upload.parent != kRoot && !items_.count(upload.parent)) {
                return answerError(response, 404, "notFound", "File not found");
            }
        }
        const std::string length = request.get_header_value("X-Upload-Content-Length");
        // The total is fixed here, and each chunk must repeat it in its Content-Range. A missing
        // header counts as 0.
        upload.total = length.empty() ? 0 : std::stoull(length);
        const std::string uploadId = "session-" + std::to_string(++serial_);
        uploads_[uploadId] = upload;
        // The address names just the session, without a file id, so one PUT route serves new and
        // existing files; the session remembers which it is.
        response.set_header("Location", server_.origin() + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + uploadId);
    };
    server.Post("/upload/drive/v3/files", begin);
    server.Patch(R"(/upload/drive/v3/files/([^/]+))", begin);
    server.Put("/upload/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const auto found = uploads_.find(param(request, "upload_id"));
        if (found == uploads_.end()) return answerError(response, 404, "notFound", "Upload session not found");
        Upload& upload = found->second;
        const std::string range = request.get_header_value("Content-Range");
        // "*" instead of a range asks how much has arrived; it is answered before the chunk checks
        // and adds no bytes.
        if (range.rfind("bytes */", 0) == 0) return answerUpload(upload, response);
        // "bytes first-last/total": a chunk must follow on what is held, be what the range says and, unless it is
        // the last, a multiple of 256 KiB.
        const size_t dash = range.find('-');
        const size_t slash = range.find('/');
        const bool readable = range.rfind("bytes ", 0) == 0 && dash != std::string::npos && slash != std::string::npos;
        // An unreadable range gives SIZE_MAX, which cannot equal the size held, so it falls into
        // the refusal below.
        const size_t first = readable ? std::stoull(range.substr(6, dash - 6)) : SIZE_MAX;
        const size_t last = readable ? std::stoull(range.substr(dash + 1, slash - dash - 1)) : 0;
        // For a total of 600000, "bytes 262144-524287/600000" passes only if 262144 bytes are held
        // and the body has 262144 more. A gap, a repeated chunk or a changed total is refused, and
        // the session keeps what it had.
        if (first != upload.received.size() || last + 1 != first + request.body.size() ||
            range.substr(slash + 1) != std::to_string(upload.total)) {
            return answerError(response, 400, "badContentRange", "Invalid Content-Range");
        }
        // In that example the last chunk, 524288-599999, has 75712 bytes and is let through
        // because it reaches the total.
        if (last + 1 < upload.total && request.body.size() % kChunkGranularity != 0) {
            return answerError(response, 400, "invalid",
                               "Invalid request. The number of bytes uploaded is required to be equal or greater "
                               "than 262144, except for the final request, and a multiple of 262144.");
        }
        // Comes after the checks, so only a chunk that would have been stored uses up a drop. The
        // answer reports the old amount, as in "bytes=0-262143" after a lost second chunk, and the
        // client has to send it again.
        if (droppedChunks_ != 0) {
            if (droppedChunks_ > 0) --droppedChunks_;
            return answerUpload(upload, response);
        }
        upload.received += request.body;
        answerUpload(upload, response);
    });
}

} // namespace tessaly::testing
