// The routes of the Box fake: the token endpoint, folders, files, the current user.
#include "fakes/box/BoxServiceFake.h"

#include "storage/box/BoxOAuth2Session.h"

#include <nlohmann/json.hpp>

namespace tessaly::testing {

namespace {

// Plays the service's HTTP side on one HTTPS server: the constructor registers the token, sign-in,
// folder and file routes and then starts the server. A program gets a code through the sign-in
// page, trades it for a pair of tokens and sends the access token with its API requests. Tests and
// request handlers share the tokens, codes, counters and items, which lock_ guards. An API handler
// first calls authorized, which takes and frees that lock, and only then locks for its own work;
// keep this order, since holding the lock across the call would take it twice.
constexpr char kJson[] = "application/json";

// The largest page of a listing the service gives; a larger "limit" is refused.
constexpr size_t kLargestPage = 1000;

// Derives the message and the request id from the two arguments: 404 with "not_found" gives "The
// request failed: not_found" and "fake404". Being void, it lets a handler answer and leave in one
// statement, "return answerError(...)".
void answerError(httplib::Response& response, int status, const std::string& code) {
    response.status = status;
    response.set_content(nlohmann::json{{"type", "error"},
                                        {"status", status},
                                        {"code", code},
                                        {"message", "The request failed: " + code},
                                        {"request_id", "fake" + std::to_string(status)}}
                             .dump(),
                         kJson);
}

// A refused token is told in the header alone, with no body.
void answerUnauthorized(httplib::Response& response) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer realm=\"Service\", error=\"invalid_token\", "
                                            "error_description=\"The access token provided is invalid.\"");
}

// The third argument of parse turns exceptions off, so malformed or empty text comes back as a
// discarded value instead of a throw. Arrays and plain values are turned away too: "[1]" gives
// nullopt, so callers may look up keys without checking the type.
std::optional<nlohmann::json> jsonBody(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// The server library keeps query parameters and URL-encoded form fields in the same place, so this
// serves the GET routes as well as the token endpoint. A missing field and an empty one look the
// same to the caller.
std::string formValue(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

} // namespace

// New ids are decimal numbers made from the tree's serial, a serial of 1 giving "100"; the ignored
// bool means that the id does not tell a folder from a file. The handlers capture this, which is
// why the destructor stops the server before the members go away.
BoxServiceFake::BoxServiceFake(const TestCertificateAuthority& authority, std::string clientId,
                               std::string clientSecret)
    : FakeItemStore(FakeItemTree("0", FakeItemTree::Names::UniqueIgnoringCase,
                                 [](bool, int serial) { return std::to_string(99 + serial); })),
      server_(authority), clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)) {
    // The root is put in by hand under its fixed id, so that listings, creations and uploads that
    // name "0" as the parent find a folder there.
    items_["0"] = {"0", "All Files", true, "", "", {}, 0};
    // Gives errors raised by the server itself the same JSON shape as those of the routes: 503
    // becomes "internal_server_error", while 404 or 413 becomes "bad_request".
    server_.setErrorAnswer([](int status, httplib::Response& response) {
        answerError(response, status, status >= 500 ? "internal_server_error" : "bad_request");
    });
    addTokenRoutes();
    addSignInRoutes();
    addFolderRoutes();
    addFileRoutes();
    // Comes last, so that no request can arrive before its route is registered.
    server_.start();
}

// Codes, tokens and expired markers draw on one counter, so their numbers do not repeat: a first
// code "code-1" is exchanged for "access-2" and "refresh-2". Several codes may be open at once;
// each stays in codes_ until it is exchanged. The method locks by itself, so call it without
// holding lock_.
std::string BoxServiceFake::issueAuthorizationCode() {
    std::lock_guard guard(lock_);
    codes_.push_back("code-" + std::to_string(++tokenSerial_));
    return codes_.back();
}

std::string BoxServiceFake::accessToken() const {
    std::lock_guard guard(lock_);
    return accessToken_;
}

std::string BoxServiceFake::refreshToken() const {
    std::lock_guard guard(lock_);
    return refreshToken_;
}

// Swaps the current token for a value that no token answer has carried, so the program's next
// request gets a 401. The refresh token is left alone, which lets the program recover by
// refreshing.
void BoxServiceFake::expireAccessToken() {
    std::lock_guard guard(lock_);
    accessToken_ = "expired-" + std::to_string(++tokenSerial_);
}

// Empty strings mean that no token is valid; authorized and the refresh grant both test for that
// before comparing.
void BoxServiceFake::revokeTokens() {
    std::lock_guard guard(lock_);
    accessToken_.clear();
    refreshToken_.clear();
}

size_t BoxServiceFake::refreshCount() const {
    std::lock_guard guard(lock_);
    return refreshes_;
}

void BoxServiceFake::setPageLimit(int limit) {
    std::lock_guard guard(lock_);
    pageLimit_ = limit;
}

// On false the 401 is already written, so the caller must return without touching the response.
// The emptiness test matters after a revocation: without it, "Bearer " followed by nothing would
// count as the current token.
bool BoxServiceFake::authorized(const httplib::Request& request, httplib::Response& response) const {
    std::lock_guard guard(lock_);
    if (!accessToken_.empty() && request.get_header_value("Authorization") == "Bearer " + accessToken_) return true;
    answerUnauthorized(response);
    return false;
}

// The caller must hold lock_. Overwriting the two members is what ends the previous pair, so only
// one pair is valid at a time, and a second sign-in cuts off the first.
void BoxServiceFake::issueTokensLocked(httplib::Response& response) {
    ++tokenSerial_;
    accessToken_ = "access-" + std::to_string(tokenSerial_);
    refreshToken_ = "refresh-" + std::to_string(tokenSerial_);
    response.set_content(nlohmann::json{{"access_token", accessToken_},
                                        {"refresh_token", refreshToken_},
                                        {"expires_in", 3600},
                                        {"token_type", "bearer"}}
                             .dump(),
                         kJson);
}

void BoxServiceFake::addTokenRoutes() {
    httplib::Server& server = server_.server();
    server.Post("/oauth2/token", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        // The client is checked before the grant, so wrong credentials neither use up a code nor
        // rotate the tokens.
        if (formValue(request, "client_id") != clientId_ || formValue(request, "client_secret") != clientSecret_) {
            return answerError(response, 400, "invalid_client");
        }
        const std::string grant = formValue(request, "grant_type");
        if (grant == "authorization_code") {
            const auto code = std::find(codes_.begin(), codes_.end(), formValue(request, "code"));
            if (code == codes_.end()) return answerError(response, 400, "invalid_grant");
            // A code works once: sending it again finds nothing in codes_ and gets
            // "invalid_grant".
            codes_.erase(code);
            return issueTokensLocked(response);
        }
        // After a revocation refreshToken_ is empty, and a request without the field reads as
        // empty too; the first test keeps those two from matching.
        if (grant == "refresh_token" && !refreshToken_.empty() &&
            formValue(request, "refresh_token") == refreshToken_) {
            // Counts successful refreshes only; refused ones and code exchanges leave the number
            // as it was.
            ++refreshes_;
            // Each refresh token works once: the answer carries the next one.
            return issueTokensLocked(response);
        }
        answerError(response, 400, "invalid_grant");
    });
    server.Post("/oauth2/revoke", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        const std::string token = formValue(request, "token");
        // Either token of the pair ends both. An unknown token changes nothing and still gets 200.
        if (token == accessToken_ || token == refreshToken_) {
            accessToken_.clear();
            refreshToken_.clear();
        }
        response.status = 200;
    });
}

// One server plays all three hosts. That works because the paths keep them apart: "/2.0/..." for
// the API, "/api/2.0/..." for uploads and "/api/oauth2/..." for the sign-in.
AddressSettings BoxServiceFake::addressSettings() const {
    return {{kBoxApiHostKey, origin()}, {kBoxUploadHostKey, origin()}, {kBoxSignInHostKey, origin()}};
}

void BoxServiceFake::addSignInRoutes() {
    httplib::Server& server = server_.server();
    // What the page was asked for, checked as the service checks it: a code for this client, sent back only to the
    // return address registered for it.
    const auto asked = [this](const httplib::Request& request) {
        // Reads no state that changes after construction, so it needs no lock. The state must be
        // present because it is handed back to the program unchanged.
        return formValue(request, "response_type") == "code" && formValue(request, "client_id") == clientId_ &&
               formValue(request, "redirect_uri") == kBoxRedirectUri && !formValue(request, "state").empty();
    };
    server.Get("/api/oauth2/authorize", [asked](const httplib::Request& request, httplib::Response& response) {
        if (!asked(request)) {
            response.status = 400;
            response.set_content(signInPage("Box", "The application's request is not valid.", "/"), "text/html");
            return;
        }
        // The "Allow" link repeats the request's parameters, so the second route can check them
        // again without the server remembering the page.
        response.set_content(signInPage("Grant access to Box", "An application would like access to your files.",
                                        "/api/oauth2/authorize/allow" +
                                            queryOf({{"response_type", "code"},
                                                     {"client_id", formValue(request, "client_id")},
                                                     {"redirect_uri", formValue(request, "redirect_uri")},
                                                     {"state", formValue(request, "state")}})),
                             "text/html");
    });
    server.Get("/api/oauth2/authorize/allow", [this, asked](const httplib::Request& request,
                                                            httplib::Response& response) {
        // Checked anew, since this address can be opened without the page before it. The handler
        // holds no lock here because issueAuthorizationCode takes it.
        if (!asked(request)) return answerError(response, 400, "invalid_request");
        response.status = 302;
        response.set_header("Location", std::string(kBoxRedirectUri) +
                                            queryOf({{"code", issueAuthorizationCode()},
                                                     {"state", formValue(request, "state")}}));
    });
}

void BoxServiceFake::addFolderRoutes() {
    httplib::Server& server = server_.server();
    // The pattern stops at a slash, so "/2.0/folders/0/items" does not end up here but in the
    // listing route below.
    server.Get(R"(/2.0/folders/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end() || !found->second.isFolder) return answerError(response, 404, "not_found");
        response.set_content(describe(found->second), kJson);
    });
    server.Get(R"(/2.0/folders/([^/]+)/items)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        if (!items_.count(id) || !items_.at(id).isFolder) return answerError(response, 404, "not_found");
        // The pointers refer into items_ and stay good only while the lock is held, which lasts to
        // the end of the handler.
        std::vector<const Item*> children;
        for (const auto& [childId, item] : items_) {
            if (item.parent == id && childId != "0") children.push_back(&item);
        }
        const size_t offset = std::stoul(formValue(request, "offset").empty() ? "0" : formValue(request, "offset"));
        const size_t asked = std::stoul(formValue(request, "limit").empty() ? "100" : formValue(request, "limit"));
        // Tested on the number asked for, before the page limit lowers it, so 1001 is refused even
        // when a test has set pages of 3.
        if (asked > kLargestPage) return answerError(response, 400, "bad_request");
        // The smaller number wins: asked for 500 with a page limit of 3, the page holds 3 entries
        // and the answer says "limit" 3. A program must therefore go on from what it received, not
        // from what it asked for.
        const size_t limit = std::min<size_t>(asked, static_cast<size_t>(pageLimit_));
        nlohmann::json entries = nlohmann::json::array();
        // With 5 children, offset 2 and limit 2 the page holds indexes 2 and 3, and "total_count"
        // stays 5. An offset at or past the end gives an empty page, not an error.
        for (size_t index = offset; index < children.size() && index < offset + limit; ++index) {
            // describe returns text, so it is parsed back here; pushed as it is, it would become a
            // quoted string inside the array.
            entries.push_back(nlohmann::json::parse(describe(*children[index])));
        }
        response.set_content(nlohmann::json{{"total_count", children.size()},
                                            {"entries", entries},
                                            {"offset", offset},
                                            {"limit", limit}}
                                 .dump(),
                             kJson);
    });
    server.Post("/2.0/folders", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto body = jsonBody(request.body);
        if (!body || !body->contains("name") || !body->contains("parent")) return answerError(response, 400, "bad_request");
        std::lock_guard guard(lock_);
        const std::string name = (*body)["name"];
        const std::string parent = (*body)["parent"]["id"];
        if (!items_.count(parent)) return answerError(response, 404, "not_found");
        // The tree compares names with case ignored, so "Photos" clashes with "photos". The 409
        // carries the item in the way, from which the program can take the id.
        if (const Item* existing = tree_.child(parent, name)) {
            response.status = 409;
            return response.set_content(conflictLocked(*existing), kJson);
        }
        const std::string id = tree_.add(name, true, parent);
        response.status = 201;
        response.set_content(describe(items_[id]), kJson);
    });
    server.Put(R"(/2.0/folders/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto body = jsonBody(request.body);
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end() || !body || !body->contains("name")) return answerError(response, 404, "not_found");
        const std::string name = (*body)["name"];
        // An item may clash with itself: renaming "report" to "Report" finds the same item because
        // case is ignored. Comparing addresses lets that through and refuses only another sibling.
        if (const Item* existing = tree_.child(found->second.parent, name); existing && existing != &found->second) {
            response.status = 409;
            return response.set_content(conflictLocked(*existing), kJson);
        }
        found->second.name = name;
        response.set_content(describe(found->second), kJson);
    });
    // One pattern serves both kinds; the first group is the kind and the second the id. A file's
    // id under "folders", or the reverse, counts as not found, and the root cannot be deleted.
    server.Delete(R"(/2.0/(folders|files)/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const bool folder = request.matches[1] == "folders";
        const auto found = items_.find(request.matches[2]);
        if (found == items_.end() || found->second.isFolder != folder || found->first == "0") {
            return answerError(response, 404, "not_found");
        }
        const bool hasChildren = std::any_of(items_.begin(), items_.end(),
                                             [&](const auto& entry) { return entry.second.parent == found->first; });
        // Only a folder that holds something needs "recursive=true"; an empty one goes without it.
        if (folder && hasChildren && formValue(request, "recursive") != "true") {
            return answerError(response, 400, "folder_not_empty");
        }
        tree_.remove(found->first);
        response.status = 204;
    });
    server.Get("/2.0/users/me", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        int64_t used = 0;
        for (const auto& [id, item] : items_) used += static_cast<int64_t>(item.bytes.size());
        response.set_content(nlohmann::json{{"type", "user"},
                                            {"login", "tester@example.com"},
                                            {"space_amount", kSpaceAmount + used},
                                            {"space_used", used},
                                            {"max_upload_size", kMaxUploadSize}}
                                 .dump(),
                             kJson);
    });
}

void BoxServiceFake::addFileRoutes() {
    httplib::Server& server = server_.server();
    // Shared by two routes and told apart by the capture group: with an id in the path it replaces
    // that file's bytes, without one it creates a file from the "attributes" part. Both parts must
    // be present in either case.
    const auto upload = [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        if (!request.has_file("attributes") || !request.has_file("file")) return answerError(response, 400, "bad_request");
        const auto attributes = jsonBody(request.get_file_value("attributes").content);
        std::lock_guard guard(lock_);
        std::string id;
        if (request.matches.size() > 1) {
            id = request.matches[1];
            if (!items_.count(id) || items_.at(id).isFolder) return answerError(response, 404, "not_found");
        } else {
            if (!attributes || !attributes->contains("name")) return answerError(response, 400, "bad_request");
            const std::string name = (*attributes)["name"];
            const std::string parent = (*attributes)["parent"]["id"];
            if (!items_.count(parent)) return answerError(response, 404, "not_found");
            // A taken name is not overwritten here. The 409 names the existing item, and the
            // program sends the bytes again to the path with that id to store a new version.
            if (const Item* existing = tree_.child(parent, name)) {
                response.status = 409;
                return response.set_content(conflictLocked(*existing), kJson);
            }
            id = tree_.add(name, false, parent);
        }
        items_[id].bytes = request.get_file_value("file").content;
        response.status = 201;
        response.set_content(
            nlohmann::json{{"total_count", 1}, {"entries", {nlohmann::json::parse(describe(items_[id]))}}}.dump(), kJson);
    };
    server.Post("/api/2.0/files/content", upload);
    server.Post(R"(/api/2.0/files/([^/]+)/content)", upload);
    server.Get(R"(/2.0/files/([^/]+)/content)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end() || found->second.isFolder) return answerError(response, 404, "not_found");
        // The bytes take two requests: this one checks the token and the item, and the program
        // must follow the link, which carries only the id.
        response.set_redirect(server_.origin() + "/download/" + found->first, 302);
    });
    // The signed link of a download: it needs no token.
    server.Get(R"(/download/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard guard(lock_);
        const auto found = items_.find(request.matches[1]);
        if (found == items_.end()) return answerError(response, 404, "not_found");
        response.set_content(found->second.bytes, "application/octet-stream");
    });
}

ServedFake serveBoxFake(const TestCertificateAuthority& authority, const std::string& clientId,
                        const std::string& clientSecret) {
    auto fake = std::make_shared<BoxServiceFake>(authority, clientId, clientSecret);
    // Must be read before the return statement, which moves the pointer away and leaves fake null.
    AddressSettings settings = fake->addressSettings();
    return {std::move(fake), std::move(settings)};
}

} // namespace tessaly::testing
