/*
 * Holds the items flat, in a map from id to item, each item naming its parent's id; a path is
 * resolved by walking from the root id one name at a time. child() decides which sibling a name
 * means, so lookups, folder making and file writing agree on it. The FakeItemStore methods take
 * the lock once and then call only the tree, not each other, because the mutex is not recursive.
 */
#include "fakes/FakeItemTree.h"

#include "fnd/text/TextPieces.h"

#include <algorithm>
#include <cctype>

namespace tessaly::testing {

FakeItemTree::FakeItemTree(std::string rootId, Names names, IdMaker makeId, std::string folderMimeType,
                           std::string fileMimeType)
    : rootId_(std::move(rootId)), names_(names), makeId_(std::move(makeId)),
      folderMimeType_(std::move(folderMimeType)), fileMimeType_(std::move(fileMimeType)) {}

bool FakeItemTree::sameName(const std::string& a, const std::string& b) const {
    if (names_ == Names::SeveralOfOneName) return a == b;
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // characters go in as unsigned, since std::tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Doesn't look for a sibling of that name: makeFolders() and putFile() ask child() first. Serials
// start at 1 and are not reused after a removal, so a lower one is always the older item.
std::string FakeItemTree::add(const std::string& name, bool isFolder, const std::string& parent,
                              std::string mimeType) {
    const int serial = ++serial_;
    const std::string id = makeId_(isFolder, serial);
    if (mimeType.empty()) mimeType = isFolder ? folderMimeType_ : fileMimeType_;
    items_[id] = {id, name, isFolder, std::move(mimeType), parent, {}, serial};
    return id;
}

const FakeItem* FakeItemTree::child(const std::string& parent, const std::string& name) const {
    const FakeItem* first = nullptr;
    for (const auto& [id, item] : items_) {
        // The map runs in id order, not in order of creation, so the serials decide: of two
        // matches with serials 7 and 3, the one with 3 wins wherever it stands.
        if (item.parent == parent && sameName(item.name, name) && (!first || item.serial < first->serial)) {
            first = &item;
        }
    }
    return first;
}

std::optional<std::string> FakeItemTree::idOf(const std::string& path) const {
    std::string current = rootId_;
    // Empty pieces are skipped, so "/a//b/" walks a, then b. A path without names gives the root
    // id, for which the constructor adds no item.
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const FakeItem* found = child(current, part);
        if (!found) return std::nullopt;
        current = found->id;
    }
    return current;
}

std::string FakeItemTree::makeFolders(const std::string& path) {
    std::string current = rootId_;
    for (const std::string& part : fnd::split(path, '/', fnd::EmptyPieces::Skip)) {
        const FakeItem* found = child(current, part);
        current = found ? found->id : add(part, true, current);
    }
    return current;
}

void FakeItemTree::remove(const std::string& id) {
    // The ids are copied out before anything is erased, since each nested call erases from the map
    // this loop walks.
    std::vector<std::string> children;
    for (const auto& [childId, item] : items_) {
        if (item.parent == id) children.push_back(childId);
    }
    for (const std::string& each : children) remove(each);
    items_.erase(id);
}

std::string FakeItemTree::putFile(const std::string& path, const std::string& bytes) {
    // "a/b.txt" splits into the folder "a" and the name "b.txt"; "b.txt" alone goes under the
    // root.
    const size_t slash = path.rfind('/');
    const std::string parent = makeFolders(slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const FakeItem* existing = child(parent, name);
    // An existing item keeps its id, type and serial; only its bytes are replaced.
    const std::string id = existing ? existing->id : add(name, false, parent);
    items_[id].bytes = bytes;
    return id;
}

std::optional<std::string> FakeItemTree::fileContents(const std::string& path) const {
    const auto id = idOf(path);
    // The count matters for the root: its id is found without an item, and at() would throw.
    if (!id || !items_.count(*id) || items_.at(*id).isFolder) return std::nullopt;
    return items_.at(*id).bytes;
}

std::vector<std::string> FakeItemTree::childNames(const std::string& path) const {
    std::vector<std::string> names;
    const auto id = idOf(path);
    if (!id) return names;
    for (const auto& [childId, item] : items_) {
        if (item.parent == *id) names.push_back(item.name);
    }
    return names;
}

std::string FakeItemStore::putFile(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(lock_);
    return tree_.putFile(path, bytes);
}

std::string FakeItemStore::putFolder(const std::string& path) {
    std::lock_guard guard(lock_);
    return tree_.makeFolders(path);
}

bool FakeItemStore::exists(const std::string& path) const {
    std::lock_guard guard(lock_);
    return tree_.idOf(path).has_value();
}

bool FakeItemStore::removePath(const std::string& path) {
    std::lock_guard guard(lock_);
    // Lookup and removal share one hold of the lock, so no other holder can change the tree in
    // between.
    const auto id = tree_.idOf(path);
    if (id) tree_.remove(*id);
    return id.has_value();
}

bool FakeItemStore::renamePath(const std::string& path, const std::string& newName) {
    std::lock_guard guard(lock_);
    const auto id = tree_.idOf(path);
    // Children refer to their parent by id, so a renamed folder keeps its contents.
    if (id) items_.at(*id).name = newName;
    return id.has_value();
}

std::optional<std::string> FakeItemStore::fileContents(const std::string& path) const {
    std::lock_guard guard(lock_);
    return tree_.fileContents(path);
}

std::vector<std::string> FakeItemStore::childNames(const std::string& path) const {
    std::lock_guard guard(lock_);
    return tree_.childNames(path);
}

} // namespace tessaly::testing
