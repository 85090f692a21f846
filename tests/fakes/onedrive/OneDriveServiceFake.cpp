// The routes of the OneDrive fake: the sign-in pages and the token endpoint, the account, and the items.
#include "fakes/onedrive/OneDriveServiceFake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace tessaly::testing {

namespace {

// Runs two HTTPS servers over one store of items: api_ answers the sign-in pages, the token
// endpoint and the item routes, while content_ serves downloads by link. A sign-in leaves a code
// in codes_, the token endpoint trades it for a pair of tokens, and the item routes let a request
// through once authorized() has matched its access token and faulted() has found no injected fault
// for it. Handlers and setters share their state under lock_. The checks that run first in a
// handler take and release the lock themselves, so handlers call them before locking; the methods
// ending in "Locked" expect it held.
constexpr char kJson[] = "application/json; charset=UTF-8";
constexpr char kRootId[] = "folder.root";
constexpr char kScopes[] = "wl.signin wl.basic wl.skydrive wl.skydrive_update";

// Nests the code and message under "error"; the token endpoint uses a flat form of its own
// instead.
void answerError(httplib::Response& response, int status, const std::string& code, const std::string& message) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(), kJson);
}

// A missing parameter reads as an empty string, so callers that must tell the two apart ask
// has_param() themselves. For a form POST httplib puts the body's fields among the parameters,
// which lets the token endpoint use this too.
std::string param(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

std::optional<nlohmann::json> jsonBody(const std::string& body) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // Arrays and bare values are refused as well, which lets callers look up keys in the result.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

} // namespace

OneDriveServiceFake::OneDriveServiceFake(const TestCertificateAuthority& authority, std::string clientId,
                                         std::string clientSecret)
    // Ids as the service writes them, with "." and "!" inside.
    : FakeItemStore(FakeItemTree(kRootId, FakeItemTree::Names::UniqueIgnoringCase,
                                 [](bool isFolder, int serial) {
                                     // A folder with serial 7 becomes "folder.a1b2c3!7", a file
                                     // with serial 8 "file.a1b2c3!8".
                                     return std::string(isFolder ? "folder" : "file") + ".a1b2c3!" +
                                            std::to_string(serial);
                                 })),
      api_(authority), content_(authority), clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)) {
    // The root is written directly under the fixed id that the account's routes look up. It has no
    // parent, so it turns up in no folder's listing.
    items_[kRootId] = {kRootId, "SkyDrive", true, "", "", {}, 0};
    api_.setErrorAnswer([](int status, httplib::Response& response) {
        // An injected 503 carries "server_internal_error", an injected 404 "request_invalid".
        answerError(response, status, status >= 500 ? "server_internal_error" : "request_invalid", "Injected failure");
    });
    addSignInRoutes();
    addApiRoutes();
    addItemRoutes();
    // The signed link of a download: it needs no token.
    content_.server().Get(R"(/download/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        // The lookup happens when the link is followed: a link handed out earlier serves the
        // file's present bytes, or 404 once the file is deleted.
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end()) return answerError(response, 404, "resource_not_found", "Not found");
        response.set_content(found->second.bytes, "application/octet-stream");
    });
    // The servers start after the last route is registered, so no request can arrive while the
    // handlers are still being added.
    api_.start();
    content_.start();
}

void OneDriveServiceFake::setAsksConsent(bool asks) {
    std::lock_guard guard(lock_);
    asksConsent_ = asks;
}

void OneDriveServiceFake::setGrantsAccess(bool grants) {
    std::lock_guard guard(lock_);
    grantsAccess_ = grants;
}

// Changes the lifetime told to the client in later token answers. Nothing here counts the seconds:
// a token goes stale through expireAccessToken(), not with time.
void OneDriveServiceFake::setExpiresIn(int seconds) {
    std::lock_guard guard(lock_);
    expiresIn_ = seconds;
}

void OneDriveServiceFake::setRedirectsDownloads(bool redirects) {
    std::lock_guard guard(lock_);
    redirectsDownloads_ = redirects;
}

std::string OneDriveServiceFake::accessToken() const {
    std::lock_guard guard(lock_);
    return accessToken_;
}

std::string OneDriveServiceFake::refreshToken() const {
    std::lock_guard guard(lock_);
    return refreshToken_;
}

size_t OneDriveServiceFake::refreshCount() const {
    std::lock_guard guard(lock_);
    return refreshes_;
}

void OneDriveServiceFake::expireAccessToken() {
    std::lock_guard guard(lock_);
    // The client's token moves to expiredToken_, where authorized() recognises it and answers
    // "request_token_expired", and a token that no client was given takes its place. The refresh
    // token stays as it was. A second call without a refresh in between pushes the client's token
    // out of expiredToken_, and it is then answered "request_token_invalid".
    expiredToken_ = std::exchange(accessToken_, "EwUnused" + std::to_string(++serial_));
}

void OneDriveServiceFake::revokeTokens() {
    std::lock_guard guard(lock_);
    // An empty token means that none is valid: authorized() and the refresh grant both test for it
    // before comparing. Exchanging a code brings a new pair.
    accessToken_.clear();
    refreshToken_.clear();
}

void OneDriveServiceFake::injectFault(const std::string& method, const std::string& pathPart, Fault fault, int times,
                                      const std::string& message) {
    std::lock_guard guard(lock_);
    // Faults are kept in the order they were added. When several match a request, the earliest
    // answers until its count is used up.
    faults_.push_back({method, pathPart, fault, times, message});
}

// Returns true when it has filled in the response, and the handler must then return at once. The
// method has to match exactly, the path part anywhere in the path.
bool OneDriveServiceFake::faulted(const httplib::Request& request, httplib::Response& response) {
    std::optional<Injected> fault;
    {
        std::lock_guard guard(lock_);
        for (auto injected = faults_.begin(); injected != faults_.end(); ++injected) {
            if (injected->method != request.method || request.path.find(injected->pathPart) == std::string::npos) continue;
            // Copied before the entry may be erased, so the answer can be built after the lock is
            // released.
            fault = *injected;
            // With a count of 1 the fault answers one request and is gone. A count that starts at
            // 0 or below doesn't reach 0 by counting down, so the fault stays. The break that
            // follows is needed because erasing invalidates the iterator.
            if (--injected->remaining == 0) faults_.erase(injected);
            break;
        }
    }
    if (!fault) return false;
    // Throttling is the one case that uses the message given to injectFault().
    switch (fault->fault) {
    case Fault::Throttle: answerError(response, 420, "request_throttled", fault->message); break;
    case Fault::CloseConnection:
        // Headers promise a body that never comes: the connection ends half-way.
        response.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        break;
    case Fault::EmptyBody: response.status = 200; break;
    // No status is set, so httplib sends 200: the client sees a success whose body it can't parse.
    case Fault::NotJson: response.set_content("<html><body>Service Unavailable</body></html>", "text/html"); break;
    }
    return true;
}

// When this returns false the response is already filled in, with a 401 or an injected fault, and
// the handler has only to return.
bool OneDriveServiceFake::authorized(const httplib::Request& request, httplib::Response& response) {
    {
        std::lock_guard guard(lock_);
        const std::string sent = request.get_header_value("Authorization");
        // Without the test for an empty token, a bare "bearer " header would match before any
        // token has expired. The comparison is literal, so the scheme has to be in lower case.
        if (!expiredToken_.empty() && sent == "bearer " + expiredToken_) {
            answerError(response, 401, "request_token_expired", "The provided access token has expired.");
            return false;
        }
        if (accessToken_.empty() || sent != "bearer " + accessToken_) {
            answerError(response, 401, "request_token_invalid", "The access token isn't valid.");
            return false;
        }
    }
    // Faults are looked up after the token has passed and the lock is released. A request refused
    // with 401 therefore doesn't use up a fault meant for a later one.
    return !faulted(request, response);
}

// Replaces both tokens, so the previous refresh token stops working after a refresh. Codes and
// tokens draw on the same counter: after the code "M1-code" the exchange gives "EwAccess2" and
// "MCRefresh2".
void OneDriveServiceFake::issueTokensLocked(httplib::Response& response) {
    ++serial_;
    accessToken_ = "EwAccess" + std::to_string(serial_);
    refreshToken_ = "MCRefresh" + std::to_string(serial_);
    response.set_content(nlohmann::json{{"token_type", "bearer"},
                                        {"expires_in", expiresIn_},
                                        {"scope", kScopes},
                                        {"access_token", accessToken_},
                                        {"refresh_token", refreshToken_},
                                        {"authentication_token", "auth" + std::to_string(serial_)},
                                        {"user_id", "user42"}}
                             .dump(),
                         kJson);
}

// Leaves the response alone when the request is valid. The scopes are compared as one string, so
// the same scopes in another order are refused.
bool OneDriveServiceFake::validSignInRequest(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard guard(lock_);
    const std::string desktop = api_.origin() + "/oauth20_desktop.srf";
    if (param(request, "client_id") == clientId_ && param(request, "redirect_uri") == desktop &&
        param(request, "response_type") == "code" && param(request, "scope") == kScopes) {
        return true;
    }
    // The refusal travels as a redirect to the desktop page with the error in its query, not as an
    // error status, so the client has to read it from the address.
    response.set_redirect(desktop + "?error=invalid_request&lc=1033", 302);
    return false;
}

// The caller holds lock_ and has already validated the request, as nothing is checked here.
void OneDriveServiceFake::approveLocked(const httplib::Request& request, httplib::Response& response) {
    const std::string desktop = api_.origin() + "/oauth20_desktop.srf";
    // The service hands a state it was given back.
    const std::string state = request.has_param("state") ? "&state=" + queryValue(param(request, "state")) : "";
    if (!grantsAccess_) {
        return response.set_redirect(
            desktop + "?error=access_denied&error_description=The%20user%20denied&lc=1033" + state, 302);
    }
    // The code is remembered until the token endpoint takes it, so several sign-ins may be open at
    // once.
    codes_.push_back("M" + std::to_string(++serial_) + "-code");
    response.set_redirect(desktop + "?code=" + codes_.back() + "&lc=1033" + state, 302);
}

void OneDriveServiceFake::addSignInRoutes() {
    httplib::Server& server = api_.server();
    // An account that has let the program in before returns at once; else the page asks the person, its link
    // carries what the page was asked for, and following it returns to the desktop page with a code, as the service
    // sends it.
    server.Get("/oauth20_authorize.srf", [this](const httplib::Request& request, httplib::Response& response) {
        if (!validSignInRequest(request, response)) return;
        {
            // The lock covers the choice and the immediate return; the consent page below needs no
            // shared state.
            std::lock_guard guard(lock_);
            if (!asksConsent_) return approveLocked(request, response);
        }
        std::vector<std::pair<std::string, std::string>> asked;
        for (const char* name : {"client_id", "scope", "redirect_uri", "response_type", "state"}) {
            // The link has to repeat these parameters because /oauth20_allow.srf validates them
            // again. One that wasn't sent is left out, so a sign-in without a state gets none
            // back.
            if (request.has_param(name)) asked.emplace_back(name, param(request, name));
        }
        response.set_content(signInPage("Let this app access your info?",
                                        "The application would like to sign you in, read your profile and see and "
                                        "change your OneDrive files.",
                                        "/oauth20_allow.srf" + queryOf(asked)),
                             "text/html");
    });
    server.Get("/oauth20_allow.srf", [this](const httplib::Request& request, httplib::Response& response) {
        if (!validSignInRequest(request, response)) return;
        std::lock_guard guard(lock_);
        // Whether access is granted is read when the link is followed, so setGrantsAccess() still
        // counts while the page is open.
        approveLocked(request, response);
    });
    server.Get("/oauth20_desktop.srf", [](const httplib::Request&, httplib::Response& response) {
        // The page is the same for a code and for a refusal; the outcome is only in the query of
        // its address.
        response.set_content("<html><head><title>Tessaly</title></head><body></body></html>", "text/html");
    });
    server.Post("/oauth20_token.srf", [this](const httplib::Request& request, httplib::Response& response) {
        // Checked here directly, as this endpoint asks for no access token and so doesn't pass
        // through authorized().
        if (faulted(request, response)) return;
        std::lock_guard guard(lock_);
        const auto refuse = [&](const char* error) {
            response.status = 400;
            response.set_content(nlohmann::json{{"error", error}, {"error_description", "refused"}}.dump(), kJson);
        };
        // The client's identity and redirect address are checked before the grant, for a refresh
        // as well as for a code.
        if (param(request, "client_id") != clientId_ || param(request, "client_secret") != clientSecret_ ||
            param(request, "redirect_uri") != api_.origin() + "/oauth20_desktop.srf") {
            return refuse("invalid_client");
        }
        const std::string grant = param(request, "grant_type");
        if (grant == "authorization_code") {
            const auto code = std::find(codes_.begin(), codes_.end(), param(request, "code"));
            if (code == codes_.end()) return refuse("invalid_grant");
            // A code works once: a second exchange of it finds nothing and gets "invalid_grant".
            codes_.erase(code);
            return issueTokensLocked(response);
        }
        // The test for an empty token matters after revokeTokens(): a request without a
        // refresh_token reads as empty and would otherwise match. Grants of an unknown type fall
        // through to the refusal below.
        if (grant == "refresh_token" && !refreshToken_.empty() && param(request, "refresh_token") == refreshToken_) {
            // Counts the refreshes that succeed; refused ones and code exchanges are left out.
            ++refreshes_;
            return issueTokensLocked(response);
        }
        refuse("invalid_grant");
    });
}

void OneDriveServiceFake::setStoredFileListingDelay(int listings) {
    std::lock_guard guard(lock_);
    // A negative number becomes 0, which lists files at once. The value applies to later uploads;
    // files already held back keep their own count.
    storedFileListingDelay_ = std::max(listings, 0);
}

// Takes lock_ itself, so the routes call it without holding it, once authorized() has passed.
void OneDriveServiceFake::answerChildren(const std::string& id, httplib::Response& response) {
    std::lock_guard guard(lock_);
    if (!items_.count(id) || !items_.at(id).isFolder) return answerError(response, 404, "resource_not_found", "Not found");
    std::vector<const Item*> children;
    for (const auto& [childId, item] : items_) {
        if (item.parent != id) continue;
        if (auto held = unlistedFor_.find(childId); held != unlistedFor_.end() && held->second > 0) {
            // Each listing of the parent folder uses up one: with a delay of 2 the file is absent
            // from the first two listings and appears in the third.
            --held->second;
            continue;
        }
        children.push_back(&item);
    }
    // Sorting by serial puts "!2" before "!10", which the ids compared as text would turn round.
    std::sort(children.begin(), children.end(), [](const Item* a, const Item* b) { return a->serial < b->serial; });
    nlohmann::json data = nlohmann::json::array();
    // describe() returns text, so it is parsed back; pushed as it is, each child would become a
    // JSON string instead of an object.
    for (const Item* child : children) data.push_back(nlohmann::json::parse(describe(*child)));
    response.set_content(nlohmann::json{{"data", data}}.dump(), kJson);
}

void OneDriveServiceFake::addApiRoutes() {
    httplib::Server& server = api_.server();
    server.Get("/v5.0/me/", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        response.set_content(nlohmann::json{{"id", "user42"}, {"name", kAccountName}, {"locale", "en_US"},
                                            {"gender", nullptr}}
                                 .dump(),
                             kJson);
    });
    // The doubled slash is matched as written, so a path with a single one doesn't reach this
    // handler.
    server.Get("/v5.0/me//skydrive", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        // Relies on the root being present, which the deletion route ensures by refusing to remove
        // it.
        response.set_content(describe(items_.at(kRootId)), kJson);
    });
    server.Get("/v5.0/me//skydrive/quota", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        // Fixed figures, with half of the quota free, that don't change with what is uploaded.
        response.set_content(nlohmann::json{{"quota", kAvailableBytes * 2}, {"available", kAvailableBytes}}.dump(), kJson);
    });
    server.Get("/v5.0/me//skydrive/files", [this](const httplib::Request& request, httplib::Response& response) {
        if (authorized(request, response)) answerChildren(kRootId, response);
    });
}

void OneDriveServiceFake::addItemRoutes() {
    httplib::Server& server = api_.server();
    // A pattern has to match the whole path and an id ends at the next slash, so "/files" and
    // "/content" requests aren't taken for one another or for the bare item routes.
    server.Get(R"(/v5\.0//([^/]+)/files)", [this](const httplib::Request& request, httplib::Response& response) {
        if (authorized(request, response)) answerChildren(request.matches[1], response);
    });
    server.Get(R"(/v5\.0//([^/]+)/content)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        // A folder has no content to give and is answered like an id that doesn't exist.
        if (found == items_.end() || found->second.isFolder) {
            return answerError(response, 404, "resource_not_found", "Not found");
        }
        // The redirect leads to the other server, whose link asks for no token; otherwise the
        // bytes are sent from here.
        if (redirectsDownloads_) return response.set_redirect(content_.origin() + "/download/" + found->first, 302);
        response.set_content(found->second.bytes, "application/octet-stream");
    });
    server.Post(R"(/v5\.0//([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto body = jsonBody(request.body);
        if (!body || !body->contains("name")) return answerError(response, 400, "request_body_invalid", "No name");
        std::lock_guard guard(lock_);
        const std::string parent = request.matches[1];
        if (!items_.count(parent)) return answerError(response, 404, "resource_not_found", "Not found");
        if (tree_.child(parent, (*body)["name"])) {
            // A taken name gets the same status 400 as a bad body, so the client can tell them
            // apart only by the error code.
            return answerError(response, 400, "resource_already_exists", "The resource couldn't be created");
        }
        const std::string id = tree_.add((*body)["name"], true, parent);
        response.status = 201;
        response.set_content(describe(items_[id]), kJson);
    });
    server.Put(R"(/v5\.0//([^/]+)/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string parent = request.matches[1];
        const std::string name = request.matches[2];
        if (!items_.count(parent) || !items_.at(parent).isFolder) {
            return answerError(response, 404, "resource_not_found", "Not found");
        }
        const Item* existing = tree_.child(parent, name);
        // Uploading over an existing file keeps its id and replaces its contents; a new id is made
        // only when the name is free. Both cases answer 201.
        const std::string id = existing ? existing->id : tree_.add(name, false, parent);
        items_[id].bytes = request.body;
        // Replacing a file holds it back again too, even if it was already listed.
        if (storedFileListingDelay_ > 0) unlistedFor_[id] = storedFileListingDelay_;
        response.status = 201;
        response.set_content(nlohmann::json{{"id", id}, {"name", name}, {"source", content_.origin() + "/download/" + id}}
                                 .dump(),
                             kJson);
    });
    server.Put(R"(/v5\.0//([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto body = jsonBody(request.body);
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        // An unknown id and a body without a name get the same 404 here, unlike folder creation,
        // which answers a bad body with 400.
        if (found == items_.end() || !body || !body->contains("name")) {
            return answerError(response, 404, "resource_not_found", "Not found");
        }
        // The item itself doesn't count as a clash, so renaming it to the name it already has
        // succeeds.
        if (const Item* other = tree_.child(found->second.parent, (*body)["name"]); other && other != &found->second) {
            return answerError(response, 400, "resource_already_exists", "The name is taken");
        }
        // Only the name changes; the id stays, so links and children that refer to it still hold.
        found->second.name = (*body)["name"];
        response.set_content(describe(found->second), kJson);
    });
    server.Delete(R"(/v5\.0//([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        // The root can't be deleted: the account's routes look it up and would fail without it.
        if (!items_.count(request.matches[1]) || request.matches[1] == kRootId) {
            return answerError(response, 404, "resource_not_found", "Not found");
        }
        tree_.remove(request.matches[1]);
        response.status = 204;
    });
}

} // namespace tessaly::testing
