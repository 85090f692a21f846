// The store of the Box fake: items by id, names unique among siblings with case ignored.
#include "fakes/box/BoxServiceFake.h"

#include "fnd/text/TextPieces.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tessaly::testing {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::string BoxServiceFake::newId() { return std::to_string(nextId_++); }

std::string BoxServiceFake::describe(const Item& item) {
    return nlohmann::json{{"type", item.isFolder ? "folder" : "file"},
                          {"id", item.id},
                          {"name", item.name},
                          {"size", item.bytes.size()},
                          {"etag", "0"}}
        .dump();
}

std::string BoxServiceFake::conflictLocked(const Item& existing) const {
    return nlohmann::json{{"type", "error"},
                          {"status", 409},
                          {"code", "item_name_in_use"},
                          {"context_info", {{"conflicts", {nlohmann::json::parse(describe(existing))}}}}}
        .dump();
}

const BoxServiceFake::Item* BoxServiceFake::childLocked(const std::string& parent, const std::string& name) const {
    for (const auto& [id, item] : items_) {
        if (item.parent == parent && id != "0" && sameIgnoringCase(item.name, name)) return &item;
    }
    return nullptr;
}

std::optional<std::string> BoxServiceFake::idOfLocked(const std::string& path) const {
    std::string current = "0";
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const Item* child = childLocked(current, part);
        if (!child) return std::nullopt;
        current = child->id;
    }
    return current;
}

std::string BoxServiceFake::makeFoldersLocked(const std::string& path) {
    std::string current = "0";
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        if (const Item* child = childLocked(current, part)) {
            current = child->id;
            continue;
        }
        const std::string id = newId();
        items_[id] = {id, part, true, current, {}};
        current = id;
    }
    return current;
}

void BoxServiceFake::removeLocked(const std::string& id) {
    std::vector<std::string> children;
    for (const auto& [childId, item] : items_) {
        if (item.parent == id && childId != "0") children.push_back(childId);
    }
    for (const std::string& child : children) removeLocked(child);
    items_.erase(id);
}

std::string BoxServiceFake::putFile(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(lock_);
    const size_t slash = path.rfind('/');
    const std::string parent = makeFoldersLocked(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const Item* existing = childLocked(parent, name)) {
        items_[existing->id].bytes = bytes;
        return existing->id;
    }
    const std::string id = newId();
    items_[id] = {id, name, false, parent, bytes};
    return id;
}

std::string BoxServiceFake::putFolder(const std::string& path) {
    std::lock_guard guard(lock_);
    return makeFoldersLocked(path);
}

std::optional<std::string> BoxServiceFake::idOf(const std::string& path) const {
    std::lock_guard guard(lock_);
    return idOfLocked(path);
}

std::optional<std::string> BoxServiceFake::fileContents(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    if (!id || items_.at(*id).isFolder) return std::nullopt;
    return items_.at(*id).bytes;
}

bool BoxServiceFake::isFolder(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    return id && items_.at(*id).isFolder;
}

std::vector<std::string> BoxServiceFake::childNames(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    const auto id = idOfLocked(path);
    if (!id) return names;
    for (const auto& [childId, item] : items_) {
        if (item.parent == *id && childId != "0") names.push_back(item.name);
    }
    return names;
}

} // namespace tessaly::testing
