/*
 * Keeps a set of folder paths behind a lock.
 */
#include "storage/RunFolders.h"

#include "fnd/text/TextCompare.h"

namespace tessaly {

std::string RunFolders::key(const std::string& folder) const {
    // Both noting and looking up go through this key: with case ignored, noting "Phone/A" makes
    // "phone/a" held too.
    return caseIgnored_ ? fnd::foldedText(folder, fnd::CaseInsensitive) : folder;
}

bool RunFolders::holds(const std::string& folder) const {
    std::lock_guard guard(lock_);
    return folders_.count(key(folder)) > 0;
}

void RunFolders::note(const std::string& folder) {
    std::lock_guard guard(lock_);
    folders_.insert(key(folder));
}

void RunFolders::clear() {
    std::lock_guard guard(lock_);
    folders_.clear();
}

} // namespace tessaly
