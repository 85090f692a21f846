#pragma once
// PlaceOwner: the address book's and the calendar's databases lie in the mobile user's folders, where that user may
// put a link in the place of any folder or file at any moment, and SQLite reaches them by path, the database and
// the journal beside it alike, again at every transaction. Root does that work on a thread that reaches files with
// the rights of whoever can change the place (fnd::FileUser), so that a link leads only where that user could go
// anyway, and what is made there belongs to that user, as the phone expects.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ab {

struct PlaceOwner {
    uint32_t user = 0;
    uint32_t group = 0;
    auto operator<=>(const PlaceOwner&) const = default;
};

// Who can change what lies at `path`: the owner of the first entry that is not root's, looking at `path` itself
// and then at each folder above it, each read without following a link (a missing one is passed over); root when
// every one is root's.
PlaceOwner ownerOfPlace(const std::string& path);

// Gives `folder`, and the files of `names` in it with the journals SQLite keeps beside them, to `owner` where root
// made them there: a database the owner could not write would be no database for the phone. Reached through the
// folder held open without a link anywhere on its way; only a plain file with no other name than this one changes
// hands, never a link or what it leads to. Nothing happens for a root owner or a folder that is not there.
void giveStoreToOwner(const std::string& folder, const std::vector<std::string>& names, const PlaceOwner& owner);

// Runs `work` with `owner`'s rights on the thread kept for them, which keeps them for the life of the process, and
// waits for it; answers what `work` answers and throws what it throws. Called on such a thread, it runs `work` at
// once, taking `owner`'s rights on for the length of the call where the thread's are others. Throws StoreError
// when the rights cannot be taken on.
void runAsOwner(const PlaceOwner& owner, const std::function<void()>& work);

template <class Work> std::invoke_result_t<Work&> asOwner(const PlaceOwner& owner, Work&& work) {
    using Answer = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Answer>) {
        runAsOwner(owner, work);
    } else {
        std::optional<Answer> answer;
        runAsOwner(owner, [&] { answer.emplace(work()); });
        return std::move(*answer);
    }
}

} // namespace ab
