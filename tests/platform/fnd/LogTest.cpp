#include "fnd/Log.h"

#include <gtest/gtest.h>

namespace {

TEST(Log, LinesCarryTheFunctionAndLine) {
    testing::internal::CaptureStderr();
    FND_LOG("hello");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LinesCarryTheFunctionAndLine"), std::string::npos) << err;
    EXPECT_NE(err.find(" [L:"), std::string::npos) << err;
    EXPECT_NE(err.find("] hello\n"), std::string::npos) << err;
    EXPECT_EQ(fnd::logPrefix("void f()", 12), "void f() [L:12] ");
}

} // namespace
