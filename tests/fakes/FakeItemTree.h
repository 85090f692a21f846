#pragma once
// The store of the fakes of services that keep items by id in a tree (Google Drive, OneDrive): folders and files
// under a root id, found by paths of names joined by "/". A service either allows several items of one name among
// siblings (the oldest counts for a path) or keeps names unique with case ignored. Not locked: the fake that owns it
// holds its own lock around every call.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

struct FakeItem {
    std::string id;
    std::string name;
    bool isFolder = false;
    // The service's type of the item, for services that give one.
    std::string mimeType;
    std::string parent;
    std::string bytes;
    // The order of creation.
    int serial = 0;
};

class FakeItemTree {
public:
    enum class Names { SeveralOfOneName, UniqueIgnoringCase };
    // The id of a new item from its kind and its serial, in the service's own form.
    using IdMaker = std::function<std::string(bool isFolder, int serial)>;

    FakeItemTree(std::string rootId, Names names, IdMaker makeId, std::string folderMimeType = {},
                 std::string fileMimeType = {});

    const std::string& rootId() const { return rootId_; }
    std::map<std::string, FakeItem>& items() { return items_; }
    const std::map<std::string, FakeItem>& items() const { return items_; }

    // A new item; its id.
    std::string add(const std::string& name, bool isFolder, const std::string& parent, std::string mimeType = {});
    // The child of that name (the oldest where several have it); none without one.
    const FakeItem* child(const std::string& parent, const std::string& name) const;
    std::optional<std::string> idOf(const std::string& path) const;
    // The folder at the path, made with the folders on the way where missing; its id.
    std::string makeFolders(const std::string& path);
    // The item and everything below it.
    void remove(const std::string& id);
    // A file at the path (its folders made), new or with new contents; its id.
    std::string putFile(const std::string& path, const std::string& bytes);
    std::optional<std::string> fileContents(const std::string& path) const;
    std::vector<std::string> childNames(const std::string& path) const;

private:
    bool sameName(const std::string& a, const std::string& b) const;

    std::string rootId_;
    Names names_;
    IdMaker makeId_;
    std::string folderMimeType_;
    std::string fileMimeType_;
    std::map<std::string, FakeItem> items_;
    int serial_ = 0;
};

// The store's side of such a fake that its tests see: the tree under the fake's one lock, which the fake's routes
// take too.
class FakeItemStore {
public:
    std::string putFile(const std::string& path, const std::string& bytes);
    std::string putFolder(const std::string& path);
    bool exists(const std::string& path) const;
    // Removes the item and everything below it, as another device does; whether it was there.
    bool removePath(const std::string& path);
    // Gives the item a new name in its folder, as another device does; whether it was there.
    bool renamePath(const std::string& path, const std::string& newName);
    std::optional<std::string> fileContents(const std::string& path) const;
    // Names of a folder's children.
    std::vector<std::string> childNames(const std::string& path) const;

protected:
    explicit FakeItemStore(FakeItemTree tree) : tree_(std::move(tree)) {}

    mutable std::mutex lock_;
    FakeItemTree tree_;
    std::map<std::string, FakeItem>& items_ = tree_.items();
};

} // namespace tessaly::testing
