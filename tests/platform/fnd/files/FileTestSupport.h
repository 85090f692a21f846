#pragma once
// A fresh folder for a file test, removed afterwards, and the few raw calls that set up what the tests look at.
#include "fnd/files/File.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd::testing {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fnd-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { (void)removeTree(root_); }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(createFile(at(name), bytes, 0644).ok()) << name;
    }
    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
    }
    std::string contents(const std::string& name) const { return readFile(at(name)).valueOr("<unreadable>"); }
    uint32_t modeOf(const std::string& name) const { return fileInfo(at(name)).value().permissions; }

    std::string root_;
};

} // namespace fnd::testing
