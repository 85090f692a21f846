// The store of the Dropbox fake: entries by case-folded path, each keeping the path as it was made.
#include "fakes/dropbox/DropboxServiceFake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tessaly::testing {

// Keeps the fake's files and folders in one flat map and answers questions about them. A path goes
// through keyOf before a lookup, so "/Photos/" and "photos" reach one entry, while the entry
// itself keeps the spelling it was made with. Folder structure exists only in the keys: children,
// moves and removals are found by scanning for a parent or a key prefix. The root has no entry, so
// code that accepts it tests for "/" itself. Public methods take lock_, which is not recursive;
// the Locked helpers expect it held and must not call the public methods.
std::string DropboxServiceFake::keyOf(const std::string& path) {
    std::string key = path;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

// Keeps the case of its input, so folders made on the way get the caller's spelling: "/A/b" gives
// "/A", while "/A" and "A" both give "/".
std::string DropboxServiceFake::parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

void DropboxServiceFake::makeFoldersLocked(const std::string& path) {
    if (keyOf(path) == "/") return;
    makeFoldersLocked(parentOf(path));
    // Parents are made first, and try_emplace leaves an entry that is already there alone, so a
    // folder keeps its first spelling.
    auto [entry, added] = entries_.try_emplace(keyOf(path));
    if (added) entry->second = {path, true, {}};
}

void DropboxServiceFake::putFile(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(lock_);
    makeFoldersLocked(parentOf(path));
    auto& entry = entries_[keyOf(path)];
    // An empty path marks an entry that operator[] has just made; overwriting "/a.txt" as "/A.TXT"
    // changes the bytes but not the stored name.
    if (entry.path.empty()) entry.path = path;
    entry.isFolder = false;
    entry.bytes = bytes;
}

void DropboxServiceFake::putFolder(const std::string& path) {
    std::lock_guard guard(lock_);
    makeFoldersLocked(path);
}

bool DropboxServiceFake::exists(const std::string& path) const {
    std::lock_guard guard(lock_);
    return keyOf(path) == "/" || entries_.count(keyOf(path)) > 0;
}

bool DropboxServiceFake::movePath(const std::string& path, const std::string& to) {
    std::lock_guard guard(lock_);
    if (!entries_.count(keyOf(path))) return false;
    copyLocked(path, to);
    removeLocked(path);
    return true;
}

bool DropboxServiceFake::isFolder(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(keyOf(path));
    return keyOf(path) == "/" || (found != entries_.end() && found->second.isFolder);
}

std::optional<std::string> DropboxServiceFake::fileContents(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(keyOf(path));
    if (found == entries_.end() || found->second.isFolder) return std::nullopt;
    return found->second.bytes;
}

std::optional<std::string> DropboxServiceFake::storedPath(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(keyOf(path));
    if (found == entries_.end()) return std::nullopt;
    return found->second.path;
}

// The pointers lead into entries_, so they hold only while the caller keeps the lock and erases
// nothing.
std::vector<const DropboxServiceFake::Entry*> DropboxServiceFake::childrenLocked(const std::string& path) const {
    std::vector<const Entry*> children;
    const std::string parent = keyOf(path);
    for (const auto& [key, entry] : entries_) {
        if (key != parent && keyOf(parentOf(key)) == parent) children.push_back(&entry);
    }
    return children;
}

std::vector<std::string> DropboxServiceFake::childNames(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const Entry* entry : childrenLocked(path)) names.push_back(entry->path.substr(entry->path.rfind('/') + 1));
    return names;
}

// Counts the uploads held, not their bytes.
size_t DropboxServiceFake::openUploadSessions() const {
    std::lock_guard guard(lock_);
    return uploads_.size();
}

// There is one fault slot: a new call replaces the former fault, including what was left of its
// count.
void DropboxServiceFake::failChunksAt(uint64_t offset, int status, int times, bool afterTaking) {
    std::lock_guard guard(lock_);
    chunkFaultOffset_ = offset;
    chunkFaultStatus_ = status;
    chunkFaultsLeft_ = times;
    chunkFaultAfterTaking_ = afterTaking;
}

void DropboxServiceFake::setChunkSize(uint64_t bytes) {
    std::lock_guard guard(lock_);
    chunkSize_ = bytes;
}

std::vector<uint64_t> DropboxServiceFake::takenChunkSizes() const {
    std::lock_guard guard(lock_);
    return takenChunks_;
}

int DropboxServiceFake::failedChunks() const {
    std::lock_guard guard(lock_);
    return failedChunks_;
}

void DropboxServiceFake::answerChunksWithoutOffset(int times) {
    std::lock_guard guard(lock_);
    offsetlessAnswers_ = times;
}

std::string DropboxServiceFake::metadataLocked(const Entry& entry, bool withContents) const {
    const auto describe = [](const Entry& item) {
        return nlohmann::json{{"path", item.path},
                              {"is_dir", item.isFolder},
                              {"bytes", item.bytes.size()},
                              {"size", std::to_string(item.bytes.size()) + " bytes"},
                              {"root", "dropbox"},
                              {"icon", item.isFolder ? "folder" : "page_white"},
                              {"modified", nullptr}};
    };
    nlohmann::json answer = describe(entry);
    if (withContents && entry.isFolder) {
        answer["contents"] = nlohmann::json::array();
        // Children are described without their own contents, so a listing goes one level deep.
        for (const Entry* child : childrenLocked(entry.path)) answer["contents"].push_back(describe(*child));
    }
    return answer.dump();
}

void DropboxServiceFake::removeLocked(const std::string& path) {
    const std::string key = keyOf(path);
    // The added "/" keeps "/ab" from being removed along with "/a".
    std::erase_if(entries_, [&](const auto& item) { return item.first == key || item.first.rfind(key + "/", 0) == 0; });
}

void DropboxServiceFake::copyLocked(const std::string& from, const std::string& to) {
    const std::string fromKey = keyOf(from);
    std::vector<Entry> copies;
    for (const auto& [key, entry] : entries_) {
        // Copies are gathered before any is inserted, so the loop cannot meet its own results when
        // the target lies inside the source.
        if (key == fromKey || key.rfind(fromKey + "/", 0) == 0) {
            Entry copy = entry;
            // Lowering the case keeps the length, so the key's size also cuts the stored path:
            // "/A/X.txt" copied from "/a" to "/B" becomes "/B/X.txt".
            copy.path = to + entry.path.substr(fromKey.size());
            copies.push_back(std::move(copy));
        }
    }
    makeFoldersLocked(parentOf(to));
    for (Entry& copy : copies) entries_[keyOf(copy.path)] = std::move(copy);
}

} // namespace tessaly::testing
