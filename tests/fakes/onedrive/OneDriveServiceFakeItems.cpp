// The store of the OneDrive fake: items by id, names unique among siblings with case ignored.
#include "fakes/onedrive/OneDriveServiceFake.h"

#include <nlohmann/json.hpp>

namespace tessaly::testing {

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

} // namespace tessaly::testing
