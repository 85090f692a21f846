// tar's own lines, as GNU tar writes them in the C locale, read into the members it did not write and why.
#include "engine/TarMessages.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The escapes are undone after the name is split off, so an escaped colon stays part of it. Octal
// escapes become single bytes: \303 is 3*64 + 3 = 195, or C3, and \251 is 2*64 + 5*8 + 1 = 169, or
// A9, together one UTF-8 letter.
TEST(TarMessages, ReadsEachFormIntoItsCauseAndTheNameBackFromTarsEscapes) {
    const struct {
        const char* name;
        // Everything the command printed, possibly several lines and lines of other programs.
        const char* errors;
        // In the order of the lines, with one entry for a member named twice. The path is empty
        // when the archive itself is at fault; mere warnings and tar's closing line add nothing.
        std::vector<TarMessage> read;
    } cases[] = {
        {"a folder in the way, and tar's closing line",
         "tar: var/a/db: Cannot open: File exists\ntar: Exiting with failure status due to previous errors\n",
         {{"var/a/db", TarCause::InTheWay}}},
        {"a full disk, by its short write and by its error",
         "tar: a/big: Wrote only 5632 of 10240 bytes\ntar: a/dir: Cannot mkdir: No space left on device\n",
         {{"a/big", TarCause::NoSpace}, {"a/dir", TarCause::NoSpace}}},
        {"a path too long, told twice for one member", "tar: a/d/file: Cannot stat: File name too long\n"
                                                      "tar: a/d/file: Was unable to backup this file: File name too long\n",
         {{"a/d/file", TarCause::NameTooLong}}},
        {"a name with a colon, a newline, a blank and a backslash",
         "tar: a/we\\:ird\\nn\\\\x y: Cannot open: Permission denied\n",
         {{"a/we:ird\nn\\x y", TarCause::NotPermitted}}},
        {"an octal byte", "tar: a/\\303\\251t\\303\\251: Cannot open: File exists\n", {{"a/\xc3\xa9t\xc3\xa9", TarCause::InTheWay}}},
        {"tar named by its path", "/usr/bin/tar: a/b: Cannot open: File exists\n", {{"a/b", TarCause::InTheWay}}},
        {"warnings that leave nothing unwritten",
         "tar: a/b: time stamp 2030-01-01 00:00:00 is 100 s in the future\ntar: a/c: Not found in archive\n", {}},
        {"the archive itself", "tar: Unexpected EOF in archive\ntar: Error is not recoverable: exiting now\n",
         {{"", TarCause::Damaged}}},
        {"an error of no known form, and another program's line",
         "tar: a/b: Cannot open: Input/output error\nbzip2: data integrity error\n", {{"a/b", TarCause::Other}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TarMessage> read = readTarMessages(c.errors);
        // Must stop the test on a mismatch, because the loop indexes the expected list by the size
        // of the one read.
        ASSERT_EQ(read.size(), c.read.size());
        for (size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].path, c.read[i].path);
            EXPECT_EQ(read[i].cause, c.read[i].cause);
        }
    }
}

} // namespace
} // namespace tessaly
