// The names both runs derive from a kind: they are the stored layout, so a change here strands earlier backups.
#include "core/Supervisor.h"
#include "engine/ArchiveLayout.h"

#include <gtest/gtest.h>

namespace tessaly::archive_layout {
namespace {

TEST(ArchiveLayoutTest, NamesOfAKind) {
    struct Case {
        const char* kind;
        const char* label;
        const char* index;
        size_t part;
        const char* partName;
    };
    const Case cases[] = {
        {kCalendar, "Calendar", "CALENDAR.idx", 0, "CALENDAR-000"},
        {kApplicationsData, "Applications_data", "APPLICATIONS_DATA.idx", 12, "APPLICATIONS_DATA-012"},
        {kSpringBoard, "Springboard", "SPRINGBOARD.idx", 999, "SPRINGBOARD-999"},
        {"TWO WORDS", "Two Words", "TWO WORDS.idx", 1, "TWO WORDS-001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(kindLabel(c.kind), c.label);
        EXPECT_EQ(indexName(c.kind), c.index);
        EXPECT_EQ(partName(c.kind, c.part), c.partName);
        EXPECT_EQ(archivePath(c.kind), Supervisor::sharedSupervisor().temporaryDirectory() + "/" + c.label + ".tbz");
    }
}

} // namespace
} // namespace tessaly::archive_layout
