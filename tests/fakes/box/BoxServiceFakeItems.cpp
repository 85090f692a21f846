// The store of the Box fake: items by id, names unique among siblings with case ignored.
#include "fakes/box/BoxServiceFake.h"

#include <nlohmann/json.hpp>

namespace tessaly::testing {

// Turns stored items into the JSON text that the routes send, and answers questions about paths;
// the path methods take the lock themselves, while the JSON helpers leave that to their caller.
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

std::optional<std::string> BoxServiceFake::idOf(const std::string& path) const {
    std::lock_guard guard(lock_);
    return tree_.idOf(path);
}

// Looks up the path and reads the item under one lock, so the item cannot vanish in between. An
// unknown path gives false.
bool BoxServiceFake::isFolder(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto id = tree_.idOf(path);
    return id && items_.at(*id).isFolder;
}

} // namespace tessaly::testing
