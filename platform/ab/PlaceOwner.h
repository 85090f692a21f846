#pragma once
// PlaceOwner: the address book's and the calendar's databases lie in the mobile user's folders, where that user may
// put a link in the place of any folder or file at any moment, and SQLite reaches them by path, the database and
// the journal beside it alike, again at every transaction. Root does that work on the thread kept for whoever can
// change the place, with that user's rights (fnd/files/OwnerThread.h), so that a link leads only where that user
// could go anyway, and what is made there belongs to that user, as the phone expects.
#include "fnd/files/OwnerThread.h"

#include <functional>
#include <string>
#include <vector>

namespace ab {

using PlaceOwner = fnd::FileOwner;

// Who can change what lies at `path`: the owner of the first entry that is not root's, looking at `path` itself
// and then at each folder above it, each read without following a link (a missing one is passed over); root when
// every one is root's.
PlaceOwner ownerOfPlace(const std::string& path);

// Gives `folder`, and the files of `names` in it with the journals SQLite keeps beside them, to `owner` where root
// made them there: a database the owner could not write would be no database for the phone. Reached through the
// folder held open without a link anywhere on its way; only a plain file with no other name than this one changes
// hands, never a link or what it leads to. Nothing happens for a root owner or a folder that is not there.
void giveStoreToOwner(const std::string& folder, const std::vector<std::string>& names, const PlaceOwner& owner);

// Runs `work` with `owner`'s rights (fnd::runAs) and waits for it; throws what `work` throws, and StoreError when
// the rights cannot be taken on.
void runAsOwner(const PlaceOwner& owner, const std::function<void()>& work);

template <class Work> std::invoke_result_t<Work&> asOwner(const PlaceOwner& owner, Work&& work) {
    return fnd::answerOf([&](const std::function<void()>& run) { runAsOwner(owner, run); }, work);
}

} // namespace ab
