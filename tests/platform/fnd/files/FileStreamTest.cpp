// The file streams: every file they open is close-on-exec, and they read and write as the standard ones do.
#include "fnd/files/File.h"
#include "fnd/files/FileStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The close-on-exec flag of the one descriptor of this process open on `path`; -1 when none is.
int closeOnExecOf(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            return (::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC) ? 1 : 0;
        }
    }
    return -1;
}

TEST(FileStream, OpensCloseOnExecAndReadsAndWritesAsTheStandardStreams) {
    const fs::path folder = fs::temp_directory_path() / "file-stream-test";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path path = folder / "text";
    {
        fnd::OutputFileStream out(path.string());
        ASSERT_TRUE(out);
        EXPECT_EQ(closeOnExecOf(path), 1);
        out << "first";
    }
    {
        fnd::OutputFileStream out;
        out.open(path.string(), std::ios::binary | std::ios::app, 1);
        EXPECT_EQ(closeOnExecOf(path), 1);
        out << " second";
        out.close();
        EXPECT_TRUE(out);
    }
    {
        fnd::InputFileStream in(path.string(), std::ios::binary | std::ios::ate);
        ASSERT_TRUE(in);
        EXPECT_EQ(closeOnExecOf(path), 1);
        EXPECT_EQ(in.tellg(), std::streampos(12));
        in.seekg(0);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first second");
    }
    // A stream never opened is in a good state, as the standard ones are; one whose file is missing is not.
    fnd::OutputFileStream unopened;
    EXPECT_TRUE(unopened);
    EXPECT_FALSE(unopened.is_open());
    fnd::InputFileStream missing((folder / "missing").string());
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.is_open());
    fs::remove_all(folder);
}

} // namespace
