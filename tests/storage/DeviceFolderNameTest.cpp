#include "storage/DeviceFolderName.h"

#include "dev/ShellText.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct NameCase {
    const char* deviceName;
    const char* folderName;
};

// Ordinary names keep the folder earlier versions stored; every other name becomes one plain component that reads
// back to the phone's own name.
TEST(DeviceFolderName, OneComponentThatReadsBackToTheName) {
    const NameCase cases[] = {
        {"Anna's iPhone", "Anna's iPhone"},
        {"Zoë’s \"Big\" iPhone 100% #1", "Zoë’s \"Big\" iPhone 100% #1"},
        {"../Escape", "%2E.%2FEscape"},
        // Servers leave names with a leading "." out of their listings.
        {".hidden", "%2Ehidden"},
        {"Anna/Phone", "Anna%2FPhone"},
        {"Work\\Home", "Work%5CHome"},
        {"Lab%20Phone", "Lab%20Phone"},
        {"Lab%2FPhone", "Lab%252FPhone"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"Line\nBreak\r", "Line%0ABreak%0D"},
        {"50%", "50%"},
    };
    for (const auto& [deviceName, folderName] : cases) {
        SCOPED_TRACE(deviceName);
        const std::string folder = deviceFolderName(deviceName);
        EXPECT_EQ(folder, folderName);
        EXPECT_TRUE(dev::isPlainPathComponent(folder));
        EXPECT_EQ(deviceNameOfFolder(folder), deviceName);
    }
    const std::string withNul("A\0B", 3);
    EXPECT_EQ(deviceFolderName(withNul), "A%00B");
    EXPECT_EQ(deviceNameOfFolder("A%00B"), withNul);
}

} // namespace
} // namespace tessaly
