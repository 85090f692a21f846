#pragma once
// OwnerThread: root's work in places another user owns (the mobile user's folders, where that user may put a link in
// the place of any folder or file at any moment), done with that user's file rights (FileUser) so that a link leads
// only where the user could go anyway and what is made there is theirs. One thread is kept for each owner for the
// life of the process: it takes the rights on once when it starts and keeps them (each change of identity costs a
// moment in which root's own commands are shut out of the process's /proc entries), and runs the work handed to it
// one piece at a time for the callers waiting on it.
#include "fnd/files/FileError.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace fnd {

struct FileOwner {
    uint32_t user = 0;
    uint32_t group = 0;
    auto operator<=>(const FileOwner&) const = default;
};

// Runs `work` with `owner`'s rights on the thread kept for them and waits for it; throws what `work` throws. Called
// on such a thread, it runs `work` at once, taking `owner`'s rights on for the length of the call where the thread's
// are another's: waiting for another owner's thread from there could wait for ever. PermissionDenied, with `work`
// not run, when the rights cannot be taken on.
FileResult<void> runAs(const FileOwner& owner, const std::function<void()>& work);

// What `work` answers, run through `run` (a call that takes a std::function<void()> and runs it once, as a caller's
// wrapper around runAs() does).
template <class Run, class Work> std::invoke_result_t<Work&> answerOf(Run&& run, Work&& work) {
    using Answer = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Answer>) {
        run(std::function<void()>([&] { work(); }));
    } else {
        std::optional<Answer> answer;
        run(std::function<void()>([&] { answer.emplace(work()); }));
        return std::move(*answer);
    }
}

} // namespace fnd
