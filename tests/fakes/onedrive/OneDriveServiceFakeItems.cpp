// The store of the OneDrive fake: items by id, names unique among siblings with case ignored.
#include "fakes/onedrive/OneDriveServiceFake.h"

#include "fnd/text/TextPieces.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tessaly::testing {

namespace {

constexpr char kRootId[] = "folder.root";

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::string OneDriveServiceFake::describe(const Item& item) const {
    nlohmann::json entry{{"id", item.id},
                         {"name", item.name},
                         {"description", nullptr},
                         {"parent_id", item.parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(item.parent)},
                         {"type", item.isFolder ? "folder" : "file"},
                         {"size", item.bytes.size()}};
    if (!item.isFolder) entry["source"] = content_.origin() + "/download/" + item.id;
    return entry.dump();
}

std::string OneDriveServiceFake::newItemLocked(const std::string& name, bool isFolder, const std::string& parent) {
    const int serial = ++serial_;
    // Ids as the service writes them, with "." and "!" inside.
    const std::string id = std::string(isFolder ? "folder" : "file") + ".a1b2c3!" + std::to_string(serial);
    items_[id] = {id, name, isFolder, parent, {}, serial};
    return id;
}

const OneDriveServiceFake::Item* OneDriveServiceFake::childLocked(const std::string& parent,
                                                                  const std::string& name) const {
    for (const auto& [id, item] : items_) {
        if (item.parent == parent && sameIgnoringCase(item.name, name)) return &item;
    }
    return nullptr;
}

std::optional<std::string> OneDriveServiceFake::idOfLocked(const std::string& path) const {
    std::string current = kRootId;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const Item* child = childLocked(current, part);
        if (!child) return std::nullopt;
        current = child->id;
    }
    return current;
}

std::string OneDriveServiceFake::makeFoldersLocked(const std::string& path) {
    std::string current = kRootId;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const Item* child = childLocked(current, part);
        current = child ? child->id : newItemLocked(part, true, current);
    }
    return current;
}

void OneDriveServiceFake::removeLocked(const std::string& id) {
    std::vector<std::string> children;
    for (const auto& [childId, item] : items_) {
        if (item.parent == id) children.push_back(childId);
    }
    for (const std::string& child : children) removeLocked(child);
    items_.erase(id);
}

std::string OneDriveServiceFake::putFile(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(lock_);
    const size_t slash = path.rfind('/');
    const std::string parent = makeFoldersLocked(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const Item* existing = childLocked(parent, name);
    const std::string id = existing ? existing->id : newItemLocked(name, false, parent);
    items_[id].bytes = bytes;
    return id;
}

std::string OneDriveServiceFake::putFolder(const std::string& path) {
    std::lock_guard guard(lock_);
    return makeFoldersLocked(path);
}

bool OneDriveServiceFake::exists(const std::string& path) const {
    std::lock_guard guard(lock_);
    return idOfLocked(path).has_value();
}

std::optional<std::string> OneDriveServiceFake::fileContents(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    if (!id || items_.at(*id).isFolder) return std::nullopt;
    return items_.at(*id).bytes;
}

std::vector<std::string> OneDriveServiceFake::childNames(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    const auto id = idOfLocked(path);
    if (!id) return names;
    for (const auto& [childId, item] : items_) {
        if (item.parent == *id) names.push_back(item.name);
    }
    return names;
}

} // namespace tessaly::testing
