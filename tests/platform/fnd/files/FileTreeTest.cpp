// Listings, walks, copies and removals of trees, and the folder and rename operations, around links.
#include "FileTestSupport.h"

namespace fnd::testing {
namespace {

class FileTreeTest : public FileTest {
protected:
    // root/tree: a/one, a/b/two, link-to-outside -> root/outside (holding "precious"), dangling -> nowhere.
    void makeTree() {
        // Folders come before their contents because put and link create only the entry itself. An
        // ASSERT that fails in here ends makeTree alone, and the calling test goes on with a
        // partial tree.
        ASSERT_TRUE(createFolders(at("tree/a/b")).ok());
        put("tree/a/one", "1");
        put("tree/a/b/two", "22");
        ASSERT_TRUE(createFolder(at("outside")).ok());
        put("outside/precious", "keep");
        link(at("outside"), "tree/link-to-outside");
        link(at("nowhere"), "tree/dangling");
    }
};

TEST_F(FileTreeTest, ListingNamesEntriesWithoutFollowingLinks) {
    makeTree();
    // Names are compared in sorted order, and the indexes below rely on it: 0 is a, 1 is dangling,
    // 2 is link-to-outside.
    EXPECT_EQ(listFolder(at("tree")).value(), (std::vector<std::string>{"a", "dangling", "link-to-outside"}));
    const auto entries = listFolderEntries(at("tree")).value();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, FileKind::Directory);
    EXPECT_EQ(entries[1].kind, FileKind::Symlink);
    EXPECT_EQ(entries[2].kind, FileKind::Symlink) << "a link to a folder is a link";
    // The link points to a real folder, yet listing through it is refused with a failure of its
    // own, distinct from the one for a plain file.
    EXPECT_EQ(listFolder(at("tree/link-to-outside")).error().failure, FileFailure::IsLink);
    EXPECT_EQ(listFolder(at("tree/a/one")).error().failure, FileFailure::NotDirectory);
    EXPECT_EQ(listFolder(at("none")).error().failure, FileFailure::NotFound);
}

TEST_F(FileTreeTest, WalkVisitsParentsFirstAndEntersNoLink) {
    makeTree();
    std::vector<std::string> seen;
    // The walked folder itself is not visited. Depth counts from its direct children, so a is 0
    // and a/b/two, two folders further down, is 2.
    ASSERT_TRUE(walkTree(at("tree"), [&](const TreeEntry& entry) {
                    seen.push_back(entry.relativePath + "@" + std::to_string(entry.depth));
                    EXPECT_EQ(entry.path, at("tree/" + entry.relativePath));
                    return WalkStep::Continue;
                }).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"a@0", "a/b@1", "a/b/two@2", "a/one@1", "dangling@0",
                                              "link-to-outside@0"}));

    seen.clear();
    // SkipChildren on a/b leaves out a/b/two but not its sibling a/one. Stop at a/one then ends
    // the walk before the two links, and ending early this way still counts as success.
    ASSERT_TRUE(walkTree(at("tree"), [&](const TreeEntry& entry) {
                    seen.push_back(entry.relativePath);
                    if (entry.relativePath == "a/b") return WalkStep::SkipChildren;
                    return entry.relativePath == "a/one" ? WalkStep::Stop : WalkStep::Continue;
                }).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/b", "a/one"}));
    EXPECT_EQ(walkTree(at("none"), [](const TreeEntry&) { return WalkStep::Continue; }).error().failure,
              FileFailure::NotFound);
}

TEST_F(FileTreeTest, WalkFailsOrSkipsAFolderItCannotRead) {
    makeTree();
    // Root reads anything it may; a walk as root meets an unreadable folder only without the override capability,
    // so an unlistable entry is made by swapping a folder for a file mid-walk.
    size_t visited = 0;
    // The visitor sees a folder before the walk lists it, so swapping a for a file here makes the
    // walk try to enter something that is no longer a folder.
    auto swapAway = [&](const TreeEntry& entry) {
        ++visited;
        if (entry.relativePath == "a") {
            EXPECT_TRUE(removeTree(at("tree/a")).ok());
            put("tree/a", "now a file");
        }
        return WalkStep::Continue;
    };
    // No policy is passed, so this shows the default: a folder that cannot be entered fails the
    // whole walk.
    const auto failed = walkTree(at("tree"), swapAway);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().failure, FileFailure::NotDirectory);
    // The first walk left a file at tree/a. It has to be a folder again, or the second walk would
    // have nothing to enter and so nothing to skip.
    ASSERT_TRUE(removeFile(at("tree/a")).ok());
    ASSERT_TRUE(createFolders(at("tree/a/b")).ok());
    visited = 0;
    EXPECT_TRUE(walkTree(at("tree"), swapAway, UnreadableFolders::Skip).ok());
    EXPECT_EQ(visited, 3u) << "a, then the two links";
}

TEST_F(FileTreeTest, RemoveTreeRemovesLinksNotWhatTheyPointTo) {
    makeTree();
    EXPECT_TRUE(removeTree(at("tree")).ok());
    EXPECT_FALSE(fileExists(at("tree")));
    EXPECT_EQ(contents("outside/precious"), "keep");
    EXPECT_TRUE(removeTree(at("tree")).ok()) << "nothing there is a success";

    // Here the path handed to removeTree is itself a link, not a link met inside a tree. The link
    // goes and the folder behind it keeps its file.
    link(at("outside"), "lone-link");
    EXPECT_TRUE(removeTree(at("lone-link")).ok());
    EXPECT_FALSE(fileExists(at("lone-link")));
    EXPECT_EQ(contents("outside/precious"), "keep");
}

TEST_F(FileTreeTest, RemoveFileAndFolderRefuseTheOtherKind) {
    makeTree();
    EXPECT_EQ(removeFile(at("tree/a")).error().failure, FileFailure::NotRegularFile);
    // A link counts as a file for removal even when it leads to a folder. The second attempt gives
    // NotFound, where removeTree treats a missing path as success.
    EXPECT_TRUE(removeFile(at("tree/link-to-outside")).ok());
    EXPECT_TRUE(isDirectory(at("outside")));
    EXPECT_EQ(removeFile(at("tree/link-to-outside")).error().failure, FileFailure::NotFound);
    // A folder that still has entries reports Exists, the same failure as a name already taken, so
    // callers cannot tell the two apart by the failure alone.
    EXPECT_EQ(removeFolder(at("tree/a")).error().failure, FileFailure::Exists) << "not empty";
    EXPECT_EQ(removeFolder(at("tree/a/one")).error().failure, FileFailure::NotDirectory);
}

TEST_F(FileTreeTest, CopyTreeKeepsLinksAsLinksAndModes) {
    makeTree();
    // Both modes are set explicitly, and 0640 differs from the 0644 that put asks for, so a copy
    // made with that mode would be noticed.
    ASSERT_TRUE(setPermissions(at("tree/a/one"), 0640).ok());
    ASSERT_TRUE(setPermissions(at("tree/a/b"), 0711).ok());
    ASSERT_TRUE(copyTree(at("tree"), at("copy")).ok());
    EXPECT_EQ(contents("copy/a/one"), "1");
    EXPECT_EQ(contents("copy/a/b/two"), "22");
    EXPECT_EQ(modeOf("copy/a/one"), 0640u);
    EXPECT_EQ(modeOf("copy/a/b"), 0711u);
    // The copied link must hold the same target text as the source link. It is neither followed
    // nor rewritten to point into the copy.
    EXPECT_EQ(readLink(at("copy/link-to-outside")).value(), at("outside"));
    EXPECT_EQ(readLink(at("copy/dangling")).value(), at("nowhere"));

    put("taken", "mine");
    EXPECT_EQ(copyTree(at("tree"), at("taken")).error().failure, FileFailure::Exists);
    EXPECT_EQ(contents("taken"), "mine") << "a failed copy never removes what was there";
    // The source may also be a single file, in which case the target names the new file itself and
    // not a folder to put it in.
    EXPECT_TRUE(copyTree(at("tree/a/one"), at("single")).ok());
    EXPECT_EQ(contents("single"), "1");

    // A FIFO inside stops the copy, and the part already copied goes again.
    ASSERT_EQ(::mkfifo(at("tree/a/zz-fifo").c_str(), 0600), 0);
    // In name order zz-fifo comes after a/b and a/one, so a copy going in that order has already
    // written files under second when it fails.
    EXPECT_EQ(copyTree(at("tree"), at("second")).error().failure, FileFailure::NotRegularFile);
    EXPECT_FALSE(fileExists(at("second")));
}

TEST_F(FileTreeTest, CopiesKeepEveryByteWithinAndAcrossFileSystems) {
    // The device's /tmp is a tmpfs and /var/root is not: parts and archives cross between the two.
    const std::string elsewhere = "/var/root/fnd-files-copy";
    // This folder lies outside root_, so TearDown does not remove it. A run that stopped at an
    // ASSERT may have left it behind, and createFolder would then fail with Exists.
    ASSERT_TRUE(removeTree(elsewhere).ok());
    ASSERT_TRUE(createFolder(elsewhere).ok());
    std::string large;
    for (size_t i = 0; large.size() < (size_t{3} << 20) + 12345; ++i) large += std::to_string(i * 7919) + '\n';
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"empty", ""}, {"small", "a few bytes"}, {"large", large}};
    for (const auto& file : files) {
        put(file.name, file.bytes);
        // Each file is copied once beside its source and once to the other folder. The fallback
        // text keeps a missing copy of the empty file from passing as an empty one.
        for (const std::string& target : {at(std::string(file.name) + "-copy"), elsewhere + "/" + file.name}) {
            ASSERT_TRUE(copyTree(at(file.name), target).ok()) << target;
            EXPECT_EQ(readFile(target).valueOr("<unreadable>"), file.bytes) << target;
        }
    }
    EXPECT_TRUE(removeTree(elsewhere).ok());
}

TEST_F(FileTreeTest, FoldersAreMadeThroughLinkedParents) {
    ASSERT_TRUE(createFolder(at("real")).ok());
    link(at("real"), "var");
    // The path runs through the link var and ends in a slash. The folders must appear under real,
    // with the link left in place as a parent.
    EXPECT_TRUE(createFolders(at("var/mobile/Media/")).ok());
    EXPECT_TRUE(isDirectory(at("real/mobile/Media")));
    EXPECT_TRUE(createFolders(at("var/mobile")).ok()) << "existing folders are fine";
    EXPECT_TRUE(createFolders(at("var")).ok()) << "so is a link to a folder";
    put("file", "");
    EXPECT_EQ(createFolders(at("file")).error().failure, FileFailure::NotDirectory);
    EXPECT_EQ(createFolders(at("file/below")).error().failure, FileFailure::NotDirectory);
    // Unlike createFolders, createFolder insists on making the folder and refuses one that exists.
    EXPECT_EQ(createFolder(at("real")).error().failure, FileFailure::Exists);
}

TEST_F(FileTreeTest, QueriesSeeTheLinkItself) {
    makeTree();
    EXPECT_TRUE(fileExists(at("tree/dangling")));
    EXPECT_TRUE(isSymlink(at("tree/dangling")));
    EXPECT_FALSE(isDirectory(at("tree/link-to-outside")));
    // Only the following variant looks behind the link, so the same dangling link that exists
    // above is NotFound here.
    EXPECT_TRUE(fileInfoFollowingLinks(at("tree/link-to-outside")).value().isDirectory());
    EXPECT_EQ(fileInfoFollowingLinks(at("tree/dangling")).error().failure, FileFailure::NotFound);
    EXPECT_EQ(fileSize(at("tree/a/b/two")), 2u);
    // A missing file gives no size instead of an error, which keeps it distinct from an empty file
    // of size 0.
    EXPECT_EQ(fileSize(at("none")), std::nullopt);
    EXPECT_TRUE(isRegularFile(at("tree/a/one")));
    EXPECT_FALSE(isRegularFile(at("tree/a")));
    EXPECT_GT(fileInfo(at("tree/a/one")).value().modificationTime, 1.6e9);
}

TEST_F(FileTreeTest, RenamesReplaceOrRefuse) {
    put("a", "A");
    put("b", "B");
    // The exclusive rename refuses a taken name and leaves both files alone, so a is still there
    // for the replacing rename below.
    EXPECT_EQ(renameExclusively(at("a"), at("b")).error().failure, FileFailure::Exists);
    EXPECT_EQ(contents("b"), "B");
    EXPECT_TRUE(renameItem(at("a"), at("b")).ok());
    EXPECT_EQ(contents("b"), "A");
    EXPECT_TRUE(renameExclusively(at("b"), at("c")).ok());
    // The previous rename moved b to c, so the source is gone.
    EXPECT_EQ(renameItem(at("b"), at("d")).error().failure, FileFailure::NotFound);
}

} // namespace
} // namespace fnd::testing
