// The routes of the Dropbox fake, API and content roles.
#include "fakes/dropbox/DropboxServiceFake.h"

#include "storage/dropbox/DropboxSession.h"

#include <nlohmann/json.hpp>

namespace tessaly::testing {

namespace {

// Answers the API and sign-in routes from one server and the file routes from another, both
// working on the same entries under lock_. Files and folders are stored in entries_ by the key
// that keyOf makes of their path. An upload builds up in uploads_ chunk by chunk, with its size
// rule in chunkRules_, and becomes an entry only when it is committed. Handlers check the
// authorization first and lock afterwards. The chunk route can also fail on demand, before or
// after storing the bytes, to exercise a program's retries.
constexpr char kJson[] = "application/json";

void answerError(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", text}}.dump(), kJson);
}

// The routes capture the path with its leading slash. An optional group that matched nothing is
// still counted but empty, so "/1/metadata/dropbox" gives "/" and "/1/metadata/dropbox/A/b" gives
// "/A/b".
std::string pathOf(const httplib::Request& request) {
    std::string path = request.matches.size() > 1 ? std::string(request.matches[1]) : std::string();
    return path.empty() ? "/" : path;
}

std::string param(const httplib::Request& request, const char* name) {
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

} // namespace

DropboxServiceFake::DropboxServiceFake(const TestCertificateAuthority& authority, std::string appKey,
                                       std::string appSecret, std::string token, std::string tokenSecret)
    : api_(authority), content_(authority), appKey_(appKey), token_(token), tokenSecret_(tokenSecret) {
    // With the PLAINTEXT method the signature is simply both secrets joined by "&", so the whole
    // header can be built once: secrets "s" and "ts" give "s&ts". Requests are compared with this
    // text as a whole, so the order of the fields and the spacing count too.
    authorization_ = "OAuth oauth_version=\"1.0\", oauth_signature_method=\"PLAINTEXT\", oauth_consumer_key=\"" +
                     appKey + "\", oauth_signature=\"" + appSecret + "&" + tokenSecret + "\", oauth_token=\"" +
                     token + "\"";
    for (FakeHttpsServer* server : {&api_, &content_}) {
        server->setErrorAnswer([](int status, httplib::Response& response) {
            answerError(response, status, status >= 500 ? "Internal server error" : "Bad request");
        });
    }
    // Both servers get their routes before either starts, so that no request meets a half-built
    // fake.
    addApiRoutes();
    addSignInRoutes();
    addContentRoutes();
    api_.start();
    content_.start();
}

bool DropboxServiceFake::authorized(const httplib::Request& request, httplib::Response& response) const {
    if (request.get_header_value("Authorization") == authorization_) return true;
    answerError(response, 401, "Unauthorized");
    return false;
}

void DropboxServiceFake::addApiRoutes() {
    httplib::Server& server = api_.server();
    server.Get(R"(/1/metadata/dropbox(/.*)?)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const std::string path = pathOf(request);
        std::lock_guard guard(lock_);
        // The root is answered from an entry built on the spot rather than looked up, so it exists
        // even when nothing is stored.
        if (keyOf(path) == "/") {
            response.set_content(metadataLocked({"/", true, {}}, true), kJson);
            return;
        }
        const auto found = entries_.find(keyOf(path));
        if (found == entries_.end()) return answerError(response, 404, "Path '" + path + "' not found");
        response.set_content(metadataLocked(found->second, true), kJson);
    });
    server.Get("/1/account/info", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        uint64_t used = 0;
        {
            std::lock_guard guard(lock_);
            for (const auto& [key, entry] : entries_) used += entry.bytes.size();
        }
        const nlohmann::json answer = {
            {"display_name", "Test User"},
            {"uid", 12345},
            {"country", "CH"},
            {"quota_info", {{"quota", kQuotaBytes}, {"normal", used}, {"shared", 0}}}};
        response.set_content(answer.dump(), kJson);
    });
    server.Post("/1/fileops/create_folder", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const std::string path = param(request, "path");
        if (param(request, "root") != "dropbox" || path.empty()) return answerError(response, 400, "Bad input");
        std::lock_guard guard(lock_);
        // A file at the path blocks the folder just as another folder does, since both are entries
        // under the same key.
        if (keyOf(path) == "/" || entries_.count(keyOf(path))) {
            return answerError(response, 403, "There is already a folder at the given destination");
        }
        makeFoldersLocked(path);
        response.set_content(metadataLocked(entries_.at(keyOf(path)), false), kJson);
    });
    server.Post("/1/fileops/delete", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const std::string path = param(request, "path");
        std::lock_guard guard(lock_);
        const auto found = entries_.find(keyOf(path));
        if (found == entries_.end()) return answerError(response, 404, "Path '" + path + "' not found");
        // The description is taken before the removal, because found and its entry are gone
        // afterwards.
        auto answer = nlohmann::json::parse(metadataLocked(found->second, false));
        answer["is_deleted"] = true;
        removeLocked(path);
        response.set_content(answer.dump(), kJson);
    });
    for (const char* operation : {"copy", "move"}) {
        // Captured by value below, because the handlers run long after the loop has ended.
        const bool move = std::string(operation) == "move";
        server.Post(std::string("/1/fileops/") + operation,
                    [this, move](const httplib::Request& request, httplib::Response& response) {
                        if (!authorized(request, response)) return;
                        const std::string from = param(request, "from_path");
                        const std::string to = param(request, "to_path");
                        std::lock_guard guard(lock_);
                        if (!entries_.count(keyOf(from))) return answerError(response, 404, "Not found");
                        if (entries_.count(keyOf(to))) return answerError(response, 403, "Destination exists");
                        // A move is a copy followed by removing the source, in that order, since
                        // the copy reads the source. An existing destination was refused above, so
                        // nothing is overwritten.
                        copyLocked(from, to);
                        if (move) removeLocked(from);
                        response.set_content(metadataLocked(entries_.at(keyOf(to)), false), kJson);
                    });
    }
}

// The sign-in shares the API server, while content has an origin of its own, so a request sent to
// the wrong host finds no route.
AddressSettings DropboxServiceFake::addressSettings() const {
    return {{kDropboxApiHostKey, api_.origin()},
            {kDropboxContentHostKey, content_.origin()},
            {kDropboxSignInHostKey, api_.origin()}};
}

void DropboxServiceFake::addSignInRoutes() {
    httplib::Server& server = api_.server();
    // The page asks the person; its link carries what the page was asked for, and the answer goes back to the
    // application's own scheme, as the service sends it.
    server.Get("/1/connect", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string state = param(request, "state");
        if (param(request, "k") != appKey_ || state.empty()) {
            response.status = 400;
            response.set_content(signInPage("Dropbox", "This application is not known.", "/"), "text/html");
            return;
        }
        response.set_content(signInPage("Dropbox - API Request Authorization",
                                        "An application would like access to your Dropbox.",
                                        "/1/connect/allow" + queryOf({{"k", appKey_}, {"state", state}})),
                             "text/html");
    });
    server.Get("/1/connect/allow", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string state = param(request, "state");
        if (param(request, "k") != appKey_ || state.empty()) return answerError(response, 400, "Bad request");
        response.status = 302;
        // Hands out the pair that the constructor built the expected header from, so a program
        // that signs in this way is then authorized. The uid is the one that the account route
        // reports.
        response.set_header("Location", "db-" + appKey_ + "://1/connect" +
                                            queryOf({{"oauth_token", token_},
                                                     {"oauth_token_secret", tokenSecret_},
                                                     {"uid", "12345"},
                                                     {"state", state}}));
    });
}

void DropboxServiceFake::addContentRoutes() {
    httplib::Server& server = content_.server();
    server.Get(R"(/1/files/dropbox(/.*))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const std::string path = pathOf(request);
        std::lock_guard guard(lock_);
        const auto found = entries_.find(keyOf(path));
        if (found == entries_.end() || found->second.isFolder) {
            return answerError(response, 404, "File not found");
        }
        // The server library answers a range request with 206 and the asked-for bytes.
        response.set_content(found->second.bytes, "application/octet-stream");
    });
    server.Put("/1/chunked_upload", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::string id = param(request, "upload_id");
        const uint64_t offset = std::stoull(param(request, "offset").empty() ? "0" : param(request, "offset"));
        std::lock_guard guard(lock_);
        // A fault strikes only chunks at the chosen offset. A positive count runs down, so 2 fails
        // two requests and lets the third through; a negative one is never lowered and fails each
        // time.
        const bool faulted = chunkFaultsLeft_ != 0 && offset == chunkFaultOffset_;
        if (faulted) {
            if (chunkFaultsLeft_ > 0) --chunkFaultsLeft_;
            ++failedChunks_;
            // Failing here leaves the upload as it was, so the same chunk can be sent again.
            // Otherwise the chunk goes through the checks below and is stored, and the failure is
            // answered only then.
            if (!chunkFaultAfterTaking_) return answerError(response, chunkFaultStatus_, "Injected failure");
        }
        const uint64_t size = request.body.size();
        if (size > chunkSize_) {
            return answerError(response, 400, "Chunk of " + std::to_string(size) + " bytes is over the limit");
        }
        // A chunk without an id opens a new upload, which must start at 0. Its size becomes the
        // measure for the chunks that follow.
        if (id.empty()) {
            if (offset != 0) return answerError(response, 400, "Offset without an upload");
            id = "upload-" + std::to_string(nextUpload_++);
            uploads_[id];
            chunkRules_[id].firstChunk = size;
        }
        const auto found = uploads_.find(id);
        if (found == uploads_.end()) return answerError(response, 404, "Unknown upload_id");
        // The refusal tells how many bytes are held, so the program can go on from there. This
        // also meets a retry after a fault that stored its chunk: with 8 bytes held, sending
        // offset 4 again gets 400 with "offset" 8.
        if (offset != found->second.size()) {
            response.status = 400;
            response.set_content(nlohmann::json{{"upload_id", id}, {"offset", found->second.size()}}.dump(), kJson);
            return;
        }
        ChunkRule& rule = chunkRules_[id];
        // No chunk may be larger than the first, and a smaller one must be the last. After a first
        // chunk of 4, the sizes 4 and 2 are taken and then nothing more; a 5 is refused at once.
        if (rule.shortChunkTaken || size > rule.firstChunk) {
            return answerError(response, 400, "Chunk of " + std::to_string(size) + " bytes out of line with the upload");
        }
        rule.shortChunkTaken = size < rule.firstChunk;
        takenChunks_.push_back(size);
        found->second += request.body;
        // The bytes are already stored and counted at this point, so the program sees a failure
        // although the upload has moved on.
        if (faulted) return answerError(response, chunkFaultStatus_, "Injected failure");
        // A success without "offset": the chunk is stored, but the program has to work out the new
        // position itself. Each such answer uses up one of the count.
        if (offsetlessAnswers_ > 0) {
            --offsetlessAnswers_;
            response.set_content(nlohmann::json{{"upload_id", id}, {"expires", "Tomorrow"}}.dump(), kJson);
            return;
        }
        response.set_content(
            nlohmann::json{{"upload_id", id}, {"offset", found->second.size()}, {"expires", "Tomorrow"}}.dump(), kJson);
    });
    server.Post(R"(/1/commit_chunked_upload/dropbox(/.*))",
                [this](const httplib::Request& request, httplib::Response& response) {
                    if (!authorized(request, response)) return;
                    const std::string path = pathOf(request);
                    std::lock_guard guard(lock_);
                    const auto found = uploads_.find(param(request, "upload_id"));
                    if (found == uploads_.end()) return answerError(response, 400, "Unknown upload_id");
                    if (auto existing = entries_.find(keyOf(path)); existing != entries_.end()) {
                        if (existing->second.isFolder) return answerError(response, 403, "A folder is there");
                        // Only an explicit "false" protects an existing file; without the
                        // parameter the file is replaced.
                        if (param(request, "overwrite") == "false") return answerError(response, 409, "Conflict");
                    }
                    makeFoldersLocked(parentOf(path));
                    auto& entry = entries_[keyOf(path)];
                    // An overwritten file keeps the path it was first stored with; only a new
                    // entry takes the one from the request.
                    if (entry.path.empty()) entry.path = path;
                    entry.isFolder = false;
                    entry.bytes = std::move(found->second);
                    // The rule goes first, because erasing the upload invalidates found. After
                    // that the id is spent, and a second commit gets 400.
                    chunkRules_.erase(found->first);
                    uploads_.erase(found);
                    response.set_content(metadataLocked(entry, false), kJson);
                });
}

ServedFake serveDropboxFake(const TestCertificateAuthority& authority, const std::string& appKey,
                            const std::string& appSecret) {
    // The token pair is fixed, so a program keeps its sign-in when the fake is started again with
    // the same key and secret.
    auto fake = std::make_shared<DropboxServiceFake>(authority, appKey, appSecret, "servedaccesstoken0",
                                                     "servedtokensecret0");
    AddressSettings settings = fake->addressSettings();
    return {std::move(fake), std::move(settings)};
}

} // namespace tessaly::testing
