// The store of the Drive fake: items by id, several of one name allowed among siblings.
#include "fakes/googledrive/GoogleDriveServiceFake.h"

#include "fnd/text/TextPieces.h"

#include <nlohmann/json.hpp>

namespace tessaly::testing {

namespace {

constexpr char kFolderMimeType[] = "application/vnd.google-apps.folder";
constexpr char kRoot[] = "root";

} // namespace

std::string GoogleDriveServiceFake::describe(const Item& item) {
    return nlohmann::json{{"kind", "drive#file"},
                          {"id", item.id},
                          {"name", item.name},
                          {"mimeType", item.mimeType},
                          {"size", std::to_string(item.bytes.size())},
                          {"webContentLink", "https://drive.example/uc?id=" + item.id}}
        .dump();
}

std::string GoogleDriveServiceFake::newItemLocked(const std::string& name, const std::string& mimeType,
                                                  const std::string& parent) {
    const int serial = ++serial_;
    const std::string id = "id" + std::to_string(serial);
    items_[id] = {id, name, mimeType, parent, {}, serial};
    return id;
}

const GoogleDriveServiceFake::Item* GoogleDriveServiceFake::childLocked(const std::string& parent,
                                                                        const std::string& name) const {
    const Item* first = nullptr;
    for (const auto& [id, item] : items_) {
        if (item.parent == parent && item.name == name && (!first || item.serial < first->serial)) first = &item;
    }
    return first;
}

std::optional<std::string> GoogleDriveServiceFake::idOfLocked(const std::string& path) const {
    std::string current = kRoot;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const Item* child = childLocked(current, part);
        if (!child) return std::nullopt;
        current = child->id;
    }
    return current;
}

std::string GoogleDriveServiceFake::makeFoldersLocked(const std::string& path) {
    std::string current = kRoot;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const Item* child = childLocked(current, part);
        current = child ? child->id : newItemLocked(part, kFolderMimeType, current);
    }
    return current;
}

void GoogleDriveServiceFake::removeLocked(const std::string& id) {
    std::vector<std::string> children;
    for (const auto& [childId, item] : items_) {
        if (item.parent == id) children.push_back(childId);
    }
    for (const std::string& child : children) removeLocked(child);
    items_.erase(id);
}

std::string GoogleDriveServiceFake::putFile(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(lock_);
    const size_t slash = path.rfind('/');
    const std::string parent = makeFoldersLocked(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const Item* existing = childLocked(parent, name);
    const std::string id = existing ? existing->id : newItemLocked(name, "binary/octet-stream", parent);
    items_[id].bytes = bytes;
    return id;
}

std::string GoogleDriveServiceFake::putFolder(const std::string& path) {
    std::lock_guard guard(lock_);
    return makeFoldersLocked(path);
}

bool GoogleDriveServiceFake::exists(const std::string& path) const {
    std::lock_guard guard(lock_);
    return idOfLocked(path).has_value();
}

std::optional<std::string> GoogleDriveServiceFake::fileContents(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto id = idOfLocked(path);
    if (!id || *id == kRoot || items_.at(*id).mimeType == kFolderMimeType) return std::nullopt;
    return items_.at(*id).bytes;
}

std::vector<std::string> GoogleDriveServiceFake::childNames(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    const auto id = idOfLocked(path);
    if (!id) return names;
    for (const auto& [childId, item] : items_) {
        if (item.parent == *id) names.push_back(item.name);
    }
    return names;
}

size_t GoogleDriveServiceFake::countNamed(const std::string& name) const {
    std::lock_guard guard(lock_);
    return static_cast<size_t>(
        std::count_if(items_.begin(), items_.end(), [&](const auto& entry) { return entry.second.name == name; }));
}

} // namespace tessaly::testing
