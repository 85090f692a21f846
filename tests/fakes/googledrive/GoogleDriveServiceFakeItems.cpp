// The store of the Drive fake: items by id, several of one name allowed among siblings.
#include "fakes/googledrive/GoogleDriveServiceFake.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessaly::testing {

namespace {

// Writes items out as the service's JSON, adds new ones to the tree and counts them by name; this
// one MIME type decides whether an added item is a folder.
constexpr char kFolderMimeType[] = "application/vnd.google-apps.folder";

} // namespace

std::string GoogleDriveServiceFake::describe(const Item& item) {
    // The size goes out as a decimal string, not a number: 1024 bytes read "1024".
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
    // Takes no lock itself, so the caller must hold lock_.
    return tree_.add(name, mimeType == kFolderMimeType, parent, mimeType);
}

size_t GoogleDriveServiceFake::countNamed(const std::string& name) const {
    std::lock_guard guard(lock_);
    // Compares names exactly and counts folders as well as files.
    return static_cast<size_t>(
        std::count_if(items_.begin(), items_.end(), [&](const auto& entry) { return entry.second.name == name; }));
}

} // namespace tessaly::testing
