#pragma once
// TarMessages: what tar's own lines say of an unpack that did not go through. tar runs with LC_ALL=C, so its messages
// are fixed forms ("NAME: Cannot open: File exists"); they are read by one table of those forms, each with the
// cause it stands for, and the names in them are turned back from tar's escapes into the paths it wrote.
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Why tar did not write a member, or the whole archive.
enum class TarCause {
    InTheWay,     // a folder stands where a file belongs (or a file where a folder belongs)
    NoSpace,      // the file system filled up
    NameTooLong,  // the path is longer than the file system takes
    NotPermitted, // the place refused the write
    Damaged,      // the archive itself ends early or is no archive: nothing after it was read
    Other,        // a line of no known form
};

struct TarMessage {
    // The member's place as tar names it (relative to the folder it unpacked into); empty for a line about the
    // whole archive.
    std::string path;
    TarCause cause = TarCause::Other;
};

// The messages of `errors` (tar's standard error, other stages' lines among them), in order, each path once with its
// first cause (and each cause of the whole archive once). Lines that report nothing left unwritten (tar's closing line, a time stamp in the future, a member
// not in the archive) are passed over; lines of other programs as well.
std::vector<TarMessage> readTarMessages(std::string_view errors);

// A name as tar writes it in its messages (its escape quoting: "\n", "\\", "\:", octal bytes), turned back.
std::string unescapedTarName(std::string_view quoted);

} // namespace tessaly
