/*
 * Answers SugarSync-style XML requests from an in-memory tree of items, so that tests can run a
 * client against it and then look at what was stored. A login checks the four credentials and
 * hands out a token, and the other routes compare that token with the request's header before they
 * touch the store. Items are kept by id and point to their parent by id, while a separate list
 * keeps the order in which they were made; the two have to change together. Routes and test calls
 * share this state under one mutex: methods ending in "Locked" expect the caller to hold it, the
 * public store calls take it themselves. Names are stored percent-encoded as the client sends them
 * and decoded when a test's path is looked up.
 */
#include "fakes/sugarsync/SugarSyncServiceFake.h"

#include "fnd/text/TextPieces.h"

#include "fnd/values/XmlDictionary.h"

#include <algorithm>
#include <cctype>

namespace tessaly::testing {

namespace {

// The id of the tree's root. New ids are decimal numbers, so they cannot collide with it.
constexpr char kBriefcaseId[] = "mb";
constexpr char kXml[] = "application/xml; charset=UTF-8";

// Quotes stay as they are, because the results are only placed between tags and not inside
// attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// A value that is not a string reads as empty, so callers can compare or test for empty without
// checking its type first.
std::string text(const fnd::Value& value) { return value.isString() ? value.asString() : std::string(); }

// The XML reader trims element texts: the expected values are compared the same way.
std::string trimmed(const std::string& value) {
    const size_t start = value.find_first_not_of(" \t\r\n");
    // Without this, a text of blanks alone would pass npos to substr, which throws.
    if (start == std::string::npos) return {};
    return value.substr(start, value.find_last_not_of(" \t\r\n") - start + 1);
}

// The client's encoding of names: every byte but ASCII letters, digits and "-._~" as "%XX".
std::string encoded(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because isalnum and the shift below need values from 0 to
    // 255. A space (0x20) gives 2 and 0, so "a b" becomes "a%20b".
    for (const unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The request's XML; none (answered 400) when it does not parse.
std::optional<fnd::Value> xmlBody(const httplib::Request& request, httplib::Response& response) {
    // On failure the status is already set, so a route only has to return. Routes call this before
    // they take the lock, as it touches no shared state.
    try {
        return fnd::readXmlDictionary(request.body);
    } catch (const std::exception&) {
        response.status = 400;
        return std::nullopt;
    }
}

// Undoes encoded(). A "%" without two hex digits after it is kept as it is, so "100%" stays "100%"
// while "a%20b" becomes "a b".
std::string decoded(const std::string& name) {
    std::string out;
    for (size_t at = 0; at < name.size(); ++at) {
        if (name[at] == '%' && at + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(name[at + 2]))) {
            out += static_cast<char>(std::stoi(name.substr(at + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step then moves past the "%".
            at += 2;
        } else {
            out += name[at];
        }
    }
    return out;
}

} // namespace

SugarSyncServiceFake::SugarSyncServiceFake(const TestCertificateAuthority& authority, std::string login,
                                           std::string password, std::string accessKey, std::string privateAccessKey)
    : server_(authority), login_(std::move(login)), password_(std::move(password)), accessKey_(std::move(accessKey)),
      privateAccessKey_(std::move(privateAccessKey)) {
    // The root has an empty parent and is left out of order_, so no listing shows it, yet path
    // lookups can start from it.
    items_[kBriefcaseId] = {kBriefcaseId, "Magic Briefcase", true, "", "", false};
    // The service's failures are a line of plain text.
    server_.setErrorAnswer([](int status, httplib::Response& response) {
        response.set_content(status >= 500 ? "Internal server error" : "Request refused", "text/plain");
    });
    // The routes are in place before the server starts, so the first request already finds them.
    addAuthorizationRoutes();
    addFolderRoutes();
    addFileRoutes();
    server_.start();
}

std::string SugarSyncServiceFake::token() const {
    std::lock_guard guard(lock_);
    return token_;
}

void SugarSyncServiceFake::setExpiration(std::optional<std::string> value) {
    std::lock_guard guard(lock_);
    expiration_ = std::move(value);
}

void SugarSyncServiceFake::omitExpiration(int times) {
    // This sets the count and does not add to what is left of an earlier call.
    std::lock_guard guard(lock_);
    omittedExpirations_ = times;
}

std::string SugarSyncServiceFake::lastAuthorizationBody() const {
    std::lock_guard guard(lock_);
    return lastAuthorizationBody_;
}

size_t SugarSyncServiceFake::authorizationCount() const {
    std::lock_guard guard(lock_);
    return authorizations_;
}

void SugarSyncServiceFake::cutNextDownloadAfter(size_t bytes) {
    std::lock_guard guard(lock_);
    cutAfter_ = bytes;
}

void SugarSyncServiceFake::setMagicBriefcaseAddress(std::optional<std::string> address) {
    // Passing none brings back the address of the fake's own root folder.
    std::lock_guard guard(lock_);
    briefcaseAddress_ = std::move(address);
}

std::string SugarSyncServiceFake::folderRef(const std::string& id) const { return origin() + "/folder/" + id; }

std::string SugarSyncServiceFake::fileRef(const std::string& id) const { return origin() + "/file/" + id; }

// Takes the lock itself, and the mutex is not recursive, so a route has to call this before taking
// its own guard.
bool SugarSyncServiceFake::authorized(const httplib::Request& request, httplib::Response& response) const {
    std::lock_guard guard(lock_);
    // The test for an empty token matters before the first login: a request without the header
    // reads as an empty string and would otherwise match.
    if (!token_.empty() && request.get_header_value("Authorization") == token_) return true;
    response.status = 401;
    response.set_content("Authorization required", "text/plain");
    return false;
}

void SugarSyncServiceFake::addAuthorizationRoutes() {
    auto& server = server_.server();
    server.Post("/authorization", [this](const httplib::Request& request, httplib::Response& response) {
        fnd::Value body;
        try {
            body = fnd::readXmlDictionary(request.body)["authRequest"];
        } catch (const std::exception&) {
            response.status = 400;
            return;
        }
        std::lock_guard guard(lock_);
        // Refused logins are counted and recorded too; only a body that fails to parse leaves both
        // untouched.
        ++authorizations_;
        lastAuthorizationBody_ = request.body;
        // Login and password are compared in trimmed form because the reader has trimmed what the
        // client sent. A password "pw " is therefore matched as "pw".
        if (text(body["username"]) != trimmed(login_) || text(body["password"]) != trimmed(password_) ||
            text(body["accessKeyId"]) != accessKey_ || text(body["privateAccessKey"]) != privateAccessKey_) {
            response.status = 401;
            response.set_content("Authentication failed", "text/plain");
            return;
        }
        // The serial makes each login's token differ from the one before ("token-1", "token-2"),
        // and since only the latest is kept, an earlier one is refused from here on.
        token_ = origin() + "/authorization/token-" + std::to_string(++tokenSerial_);
        std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><authorization>";
        // An omission wins over a set expiration, and only successful logins use one up, as
        // refused ones have returned above.
        if (omittedExpirations_ > 0) {
            --omittedExpirations_;
        } else if (expiration_) {
            answer += "<expiration>" + *expiration_ + "</expiration>";
        }
        answer += "<user>" + origin() + "/user</user></authorization>";
        response.status = 201;
        response.set_header("Location", token_);
        response.set_content(answer, kXml);
    });
    server.Get("/user", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        response.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><user><username>" + escaped(login_) +
                                 "</username><quota><limit>" + std::to_string(kQuotaLimit) + "</limit><usage>" +
                                 std::to_string(kQuotaUsage) + "</usage></quota><magicBriefcase>" +
                                 briefcaseAddress_.value_or(folderRef(kBriefcaseId)) + "</magicBriefcase></user>",
                             kXml);
    });
}

void SugarSyncServiceFake::setListingPageLimit(size_t items) {
    std::lock_guard guard(lock_);
    // At least one item a page: with a limit of 0 a page would be empty and still say that more
    // follows, so a client paging on would never finish.
    pageLimit_ = std::max<size_t>(items, 1);
}

void SugarSyncServiceFake::setStoredFileListingDelay(int listings) {
    std::lock_guard guard(lock_);
    storedFileListingDelay_ = std::max(listings, 0);
}

// Builds the folder's whole listing on every call and cuts one page out of it. With one folder,
// two files and a limit of 2, start 0 gives the folder and the first file with end 2 and hasMore
// true; start 2 gives the last file with end 3 and hasMore false. A start beyond the list gives an
// empty page without more.
std::string SugarSyncServiceFake::contentsLocked(const std::string& folderId, size_t start, size_t max) {
    // The service lists the collections before the files and pages through both together.
    std::vector<std::string> listed;
    for (const bool folders : {true, false}) {
        for (const std::string& id : order_) {
            Item& item = items_.at(id);
            if (item.parent != folderId || item.isFolder != folders) continue;
            // The countdown runs for each held-back file of the folder, whatever page was asked
            // for. A file with a count of 2 is missing from two calls and appears in the third.
            if (item.unlistedFor > 0) {
                --item.unlistedFor;
                continue;
            }
            listed.push_back(id);
        }
    }
    const size_t end = std::min(listed.size(), start + std::min(max, pageLimit_));
    std::string collections;
    std::string files;
    for (size_t at = start; at < end; ++at) {
        const std::string& id = listed[at];
        const Item& item = items_.at(id);
        // Two strings are enough to keep the paging order, since the folders already stand before
        // the files in the list.
        if (item.isFolder) {
            collections += "<collection type=\"folder\"><displayName>" + escaped(item.displayName) +
                           "</displayName><ref>" + folderRef(id) + "</ref><contents>" + folderRef(id) +
                           "/contents</contents></collection>";
        } else {
            files += "<file><displayName>" + escaped(item.displayName) + "</displayName><ref>" + fileRef(id) +
                     "</ref><size>" + std::to_string(item.bytes.size()) + "</size><presentOnServer>" +
                     (item.presentOnServer ? "true" : "false") + "</presentOnServer><fileData>" + fileRef(id) +
                     "/data</fileData></file>";
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><collectionContents start=\"" + std::to_string(start) +
           "\" hasMore=\"" + (end < listed.size() ? "true" : "false") + "\" end=\"" + std::to_string(end) + "\">" +
           collections + files + "</collectionContents>";
}

void SugarSyncServiceFake::addFolderRoutes() {
    auto& server = server_.server();
    server.Get(R"(/folder/([^/]+)/contents)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        if (!items_.count(id) || !items_.at(id).isFolder) {
            response.status = 404;
            return;
        }
        // A parameter that is absent reads as empty and takes the fallback, so a plain request
        // starts at 0 with the page limit as its size.
        const auto number = [&](const char* key, size_t fallback) {
            const std::string value = request.get_param_value(key);
            return value.empty() ? fallback : static_cast<size_t>(std::stoul(value));
        };
        response.set_content(contentsLocked(id, number("start", 0), number("max", pageLimit_)), kXml);
    });
    server.Post(R"(/folder/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto parsed = xmlBody(request, response);
        if (!parsed) return;
        const fnd::Value& body = *parsed;
        std::lock_guard guard(lock_);
        const std::string parent = request.matches[1];
        if (!items_.count(parent) || !items_.at(parent).isFolder) {
            response.status = 404;
            return;
        }
        // A folder element with or without child elements makes a folder; otherwise the body is
        // read as a file entry.
        const bool folder = body["folder"].isDictionary() || body["folder"].isString();
        const fnd::Value& described = folder ? body["folder"] : body["file"];
        const std::string name = text(described["displayName"]);
        if (name.empty()) {
            response.status = 400;
            return;
        }
        const std::string id = newIdLocked();
        // Names are not checked against the siblings, so a second POST of the same name makes a
        // second item with its own id. A file entry starts without data and its download answers
        // 404 until a PUT stores some.
        items_[id] = {id, name, folder, parent, "", false};
        // Each id except the root's must be in both order_ and items_: the listing and the path
        // lookup fetch items with at(), which throws for an unknown id.
        order_.push_back(id);
        response.status = 201;
        response.set_header("Location", folder ? folderRef(id) : fileRef(id));
    });
    server.Put(R"(/folder/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        const auto parsed = xmlBody(request, response);
        if (!parsed) return;
        const fnd::Value& body = *parsed;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        // The root refuses a rename with 403. Checking that the id exists also keeps items_[id]
        // below from adding an item by accident.
        if (!items_.count(id) || id == kBriefcaseId) {
            response.status = id == kBriefcaseId ? 403 : 404;
            return;
        }
        items_[id].displayName = text(body["folder"]["displayName"]);
        response.status = 204;
    });
    server.Delete(R"(/folder/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        // The API cannot delete the root, since every path lookup starts there.
        if (id == kBriefcaseId) {
            response.status = 403;
            return;
        }
        if (!items_.count(id)) {
            response.status = 404;
            return;
        }
        removeLocked(id);
        response.status = 204;
    });
}

void SugarSyncServiceFake::addFileRoutes() {
    auto& server = server_.server();
    server.Put(R"(/file/([^/]+)/data)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        if (!items_.count(id) || items_.at(id).isFolder) {
            response.status = 404;
            return;
        }
        items_[id].bytes = request.body;
        items_[id].presentOnServer = true;
        // Replacing the data of a file that was already listed starts the countdown again too, so
        // it drops out of the listings for a while.
        items_[id].unlistedFor = storedFileListingDelay_;
        response.status = 204;
    });
    server.Get(R"(/file/([^/]+)/data)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        if (!items_.count(id) || items_.at(id).isFolder || !items_.at(id).presentOnServer) {
            response.status = 404;
            return;
        }
        // The server answers ranges itself: the provider is asked for absolute offsets.
        const std::string bytes = items_.at(id).bytes;
        // The cut is taken only once the file has been found, so a request answered 404 leaves it
        // for the next download. The exchange clears it, so it applies to one download.
        const std::optional<size_t> cut = std::exchange(cutAfter_, std::nullopt);
        response.set_content_provider(
            bytes.size(), "application/octet-stream",
            [bytes, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                if (cut && offset >= *cut) return false;
                const size_t end = cut ? std::min(offset + length, *cut) : offset + length;
                sink.write(bytes.data() + offset, end - offset);
                return true;
            });
    });
    server.Delete(R"(/file/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        std::lock_guard guard(lock_);
        const std::string id = request.matches[1];
        // A folder's id is answered 404 here, so folders can only be deleted through their own
        // route.
        if (!items_.count(id) || items_.at(id).isFolder) {
            response.status = 404;
            return;
        }
        removeLocked(id);
        response.status = 204;
    });
}

// Ids only count up and are not reused, so the address of a deleted item does not lead to a newer
// one.
std::string SugarSyncServiceFake::newIdLocked() { return std::to_string(nextId_++); }

// Walks down from the root one name at a time, comparing decoded names with case respected. Among
// siblings of the same name the one made first wins. Empty pieces are skipped, so "" and "/" give
// the root, and files held back from listings are found as well.
std::optional<std::string> SugarSyncServiceFake::idOfLocked(const std::string& path) const {
    std::string current = kBriefcaseId;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        std::optional<std::string> found;
        for (const std::string& id : order_) {
            const Item& item = items_.at(id);
            if (item.parent == current && decoded(item.displayName) == part) {
                found = id;
                break;
            }
        }
        if (!found) return std::nullopt;
        current = *found;
    }
    return current;
}

// Returns the id of the last folder on the path, making those that are missing. For "a/b" where
// only "a" exists, the first step finds "a" and the second makes "b" with a's id as its parent; an
// empty path gives the root.
std::string SugarSyncServiceFake::makeFoldersLocked(const std::string& path) {
    std::string current = kBriefcaseId;
    std::string walked;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        walked += (walked.empty() ? "" : "/") + part;
        if (auto existing = idOfLocked(walked)) {
            current = *existing;
            continue;
        }
        const std::string id = newIdLocked();
        // The name is encoded as the client would send it, so seeded and uploaded items look alike
        // in listings.
        items_[id] = {id, encoded(part), true, current, "", false};
        order_.push_back(id);
        current = id;
    }
    return current;
}

// The id must not be a reference into items_ or order_, because it is still read after the item
// has been erased.
void SugarSyncServiceFake::removeLocked(const std::string& id) {
    std::vector<std::string> children;
    for (const auto& [childId, item] : items_) {
        if (item.parent == id) children.push_back(childId);
    }
    // The children are collected first because each recursive call erases from items_, which could
    // invalidate the iterator of a loop still running over it.
    for (const std::string& child : children) removeLocked(child);
    items_.erase(id);
    std::erase(order_, id);
}

void SugarSyncServiceFake::putFile(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(lock_);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = makeFoldersLocked(folder);
    // An existing file keeps its id and its place in the order and only its bytes change, so
    // addresses a client already holds still work.
    if (auto existing = idOfLocked(path)) {
        items_[*existing].bytes = bytes;
        return;
    }
    const std::string id = newIdLocked();
    // A file seeded this way has its data from the start and no listing delay, so the next listing
    // shows it.
    items_[id] = {id, encoded(name), false, parent, bytes, true};
    order_.push_back(id);
}

void SugarSyncServiceFake::putFolder(const std::string& path) {
    std::lock_guard guard(lock_);
    (void)makeFoldersLocked(path);
}

bool SugarSyncServiceFake::removePath(const std::string& path) {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    if (id) removeLocked(*id);
    return id.has_value();
}

bool SugarSyncServiceFake::renamePath(const std::string& path, const std::string& newName) {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    // Children point to their parent by id, so renaming a folder moves nothing else and the paths
    // below it follow at once.
    if (id) items_.at(*id).displayName = encoded(newName);
    return id.has_value();
}

void SugarSyncServiceFake::dropToken() {
    std::lock_guard guard(lock_);
    // The replacement is not empty and differs from every "token-" value a login gives, so the
    // client's old token stops matching. The next successful login overwrites it.
    token_ = origin() + "/authorization/dropped";
}

bool SugarSyncServiceFake::exists(const std::string& path) const {
    std::lock_guard guard(lock_);
    return idOfLocked(path).has_value();
}

std::optional<std::string> SugarSyncServiceFake::fileContents(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    // None means missing or a folder; an empty file, or an entry still without data, gives an
    // empty string.
    if (!id || items_.at(*id).isFolder) return std::nullopt;
    return items_.at(*id).bytes;
}

std::vector<std::string> SugarSyncServiceFake::childNames(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    const auto folder = idOfLocked(path);
    if (!folder) return names;
    // The names come in the order the items were made, folders and files mixed, including files
    // that listings still leave out. A missing folder gives the same empty result as an empty one.
    for (const std::string& id : order_) {
        if (items_.at(id).parent == *folder) names.push_back(decoded(items_.at(id).displayName));
    }
    return names;
}

size_t SugarSyncServiceFake::countNamed(const std::string& folderPath, const std::string& name) const {
    // Takes no lock here because childNames does, and locking twice on one thread would hang.
    const auto names = childNames(folderPath);
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

} // namespace tessaly::testing
