// Package records from inventory and session lines, their equality and firmware test, and package sections.
#include "model/CydiaFile.h"
#include "model/PackageSection.h"

#include "fnd/text/TextCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Strings = std::vector<std::string>;

// Covers how a tab-separated line becomes a CydiaFile, how records compare and sort, how they
// judge a firmware, and how a PackageSection counts and filters them. An inventory line has seven
// fields and ends in the status, which inventoryLine fills in; a session line, as backupData
// writes it, has six and ends in the dependencies. The same constructor reads both, so several
// tests guard the border between the two forms. Nothing here needs an installed package.
std::string inventoryLine(const std::string& name, const std::string& id, const std::string& depends = "",
                          const std::string& status = "install ok installed") {
    return name + "\t" + id + "\t1.0-1\tAnna <anna@mail.example>\tTweaks_Extra\t" + depends + "\t" + status;
}

TEST(CydiaFileTest, InventoryLineGivesEveryField) {
    CydiaFile package(inventoryLine(" Foo ", "foo",
                                    "mobilesubstrate (>= 0.9), firmware (>= 7.0) | firmware (>= 8.0), libfoo | libbar"));
    ASSERT_TRUE(package.hasPackageName());
    EXPECT_EQ(package.name(), "Foo");
    EXPECT_EQ(package.packageName(), "foo");
    EXPECT_EQ(package.version(), "1.0-1");
    EXPECT_EQ(package.maintainerName(), "Anna <anna@mail.example>");
    EXPECT_EQ(package.sectionName(), "Tweaks Extra");
    // Of several firmware requirements the last one stays, here 8.0 after 7.0, even though the two
    // are alternatives.
    EXPECT_EQ(package.firmwareSpecs(), "firmware (>= 8.0)");
    // The field is split at commas and at bars, versions are cut off, firmware entries are taken
    // out and the rest is sorted. So both alternatives libfoo and libbar are listed, and
    // mobilesubstrate moves from first to last.
    EXPECT_EQ(package.dependsList(), (Strings{"libbar", "libfoo", "mobilesubstrate"}));
    EXPECT_TRUE(package.isTopLevel());
    EXPECT_FALSE(package.isBackupSelected());
    EXPECT_FALSE(package.isRestoreSelected());
    EXPECT_FALSE(package.note());
}

TEST(CydiaFileTest, LinesThatGiveNoPackage) {
    struct Case {
        std::string line;
        bool kept;
    };
    // A package is refused if it is not installed, if its line has too few fields, or if its id is
    // one of those left out. The last three rows show that an id is not refused merely for
    // starting like one of these: cydia-lproj is left out, cydia-extra is not.
    const std::vector<Case> cases = {
        {inventoryLine("Removed", "removed.tweak", "", "deinstall ok config-files"), false},
        {"Short\tshort\t1.0\tme", false},
        {"", false},
        {inventoryLine("", "cydia"), false},
        {inventoryLine("", "cydia-lproj"), false},
        {inventoryLine("", "cy+cpu.arm"), false},
        {inventoryLine("", "gsc.wildcat"), false},
        {inventoryLine("", "base"), false},
        {inventoryLine("", "base-structure"), false},
        {inventoryLine("", "firmware"), false},
        {inventoryLine("", "firmware-sbin"), false},
        {inventoryLine("", "unzip"), false},
        {inventoryLine("", "zip"), false},
        {inventoryLine("", "com.ondrevo.tessaly"), false},
        {inventoryLine("", "cydia-extra"), true},
        {inventoryLine("", "firmwarex"), true},
        {inventoryLine("", "com.ondrevo.tessaly.extra"), true},
    };
    for (const Case& c : cases) {
        CydiaFile package(c.line);
        EXPECT_EQ(package.hasPackageName(), c.kept) << c.line;
        if (!c.kept) {
            // An empty name would otherwise be replaced by the id, so this also shows that a
            // refused line leaves the record blank.
            EXPECT_TRUE(package.name().empty()) << c.line;
        }
        // The key that finds a known package without reading the line again agrees with the record.
        std::string key = "stale";
        EXPECT_EQ(CydiaFile::identityKeyOfLine(c.line, key), c.kept) << c.line;
        // This holds for refused lines as well: the old text in key has to be overwritten with the
        // key of a blank record, or a caller that reuses the string would look up the previous
        // package.
        EXPECT_EQ(key, package.identityKey()) << c.line;
    }
}

TEST(CydiaFileTest, SortByNameGivesTheStableOrderOfNamesWithCaseIgnored) {
    // Names that tie once folded, that share their first 16 bytes, that are prefixes of others, and not ASCII.
    const Strings names = {"Zeta",          "Éclair",           "alpha",  "StatusGlance 12",   "statusglance 12",
                           "StatusGlance 1", "StatusGlance 123", "Ärger",  "STRASSE",           "Straße",
                           "Alpha",         "statusglance 1234", "Клавиатура", "zeta",          "éclair"};
    std::vector<std::shared_ptr<CydiaFile>> packages;
    for (size_t i = 0; i < names.size(); ++i)
        packages.push_back(
            std::make_shared<CydiaFile>(names[i] + "\tcom.example.p" + std::to_string(i) + "\t1\tme\tTweaks\t"));
    // The reference order comes from a plain stable sort with the full text comparison, so a
    // faster way of sorting in sortByName has to give the same result.
    auto expected = packages;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return fnd::compareText(a->name(), b->name(), fnd::CaseInsensitive) < 0;
    });
    CydiaFile::sortByName(packages);
    // The vectors hold pointers, so this compares the records themselves: two tied names in
    // swapped places would fail, even though their texts are equivalent.
    EXPECT_EQ(packages, expected);
    EXPECT_EQ(packages.front()->name(), "alpha") << "ties keep their order";
    for (size_t i = 1; i < packages.size(); ++i) {
        // Neighbours are the hardest pairs: "StatusGlance 123" and "statusglance 1234" agree in 16
        // characters with case ignored, and the one after them decides.
        EXPECT_EQ(packages[i - 1]->compareByName(*packages[i]),
                  fnd::compareText(packages[i - 1]->name(), packages[i]->name(), fnd::CaseInsensitive))
            << packages[i]->name();
    }
}

TEST(CydiaFileTest, NameFallsBackToTheIdAndFiveFieldsGiveOnlyNameAndId) {
    CydiaFile unnamed(inventoryLine("  ", "com.example.unnamed"));
    EXPECT_EQ(unnamed.name(), "com.example.unnamed");

    // With five fields there is no place for dependencies, and the version stays empty although
    // the line has 2.0.
    CydiaFile five("Five\tcom.example.five\t2.0\tme\tUtilities");
    ASSERT_TRUE(five.hasPackageName());
    EXPECT_EQ(five.name(), "Five");
    EXPECT_EQ(five.version(), "");
    EXPECT_FALSE(five.dependsList());
}

TEST(CydiaFileTest, SessionLineReadsBackAsTheSamePackage) {
    CydiaFile installed(inventoryLine("Foo", "foo", "libfoo (>= 2), firmware (>= 8.0), hookcore"));
    const std::string line = installed.backupData();
    // The versions and the firmware requirement are gone, the dependencies are sorted and joined
    // by commas, and the section already has its space in place of the underscore.
    EXPECT_EQ(line, "Foo\tfoo\t1.0-1\tAnna <anna@mail.example>\tTweaks Extra\thookcore,libfoo");

    CydiaFile restored(line);
    ASSERT_TRUE(restored.hasPackageName());
    EXPECT_TRUE(restored.isEqual(installed));
    EXPECT_EQ(restored.sectionName(), "Tweaks Extra");
    EXPECT_EQ(restored.dependsList(), (Strings{"hookcore", "libfoo"}));
    EXPECT_FALSE(restored.firmwareSpecs()) << "the session line keeps no firmware requirement";
    // Writing a restored package again changes nothing, so a session can be saved and loaded
    // repeatedly.
    EXPECT_EQ(restored.backupData(), line);
}

TEST(CydiaFileTest, SessionLineOfAPackageWithoutDependencies) {
    CydiaFile installed(inventoryLine("Bare", "bare"));
    // The line ends in a tab, which leaves an empty sixth field. It has to be read as no
    // dependencies, not as a list with one empty name.
    EXPECT_EQ(installed.backupData(), "Bare\tbare\t1.0-1\tAnna <anna@mail.example>\tTweaks Extra\t");
    CydiaFile restored(installed.backupData());
    EXPECT_FALSE(restored.dependsList()) << "no dependency appears out of nothing";
}

TEST(CydiaFileTest, SessionLineWhoseFirstDependencyLooksLikeAStatus) {
    // The sixth field begins with the word "deinstall", which as a status would drop the package.
    // The status is looked for in the seventh field, so here the text is read as two dependencies.
    CydiaFile restored("Helper\tcom.example.helper\t1.0\tme\tUtilities\tdeinstaller,hookcore");
    ASSERT_TRUE(restored.hasPackageName()) << "a session line has no status field";
    EXPECT_EQ(restored.dependsList(), (Strings{"deinstaller", "hookcore"}));
}

TEST(CydiaFileTest, EqualityIgnoresCaseOfIdAndVersion) {
    CydiaFile lower("Foo\tfoo\t1.0a\tme\tTweaks\t");
    CydiaFile upper("FOO\tFoo\t1.0A\tsomeone\tOther\t");
    CydiaFile newer("Foo\tfoo\t1.1\tme\tTweaks\t");
    // Name, maintainer and section differ here as well and have no say in equality.
    EXPECT_TRUE(lower.isEqual(upper));
    EXPECT_TRUE(upper == lower);
    EXPECT_FALSE(lower.isEqual(newer));
}

TEST(CydiaFileTest, InstallLogTellsTheOutcome) {
    CydiaFile package("Foo\tcom.example.foo\t1.0\tme\tTweaks\t");
    package.setInstallLog("Unpacking com.example.foo (1.0) ...\nSETTING UP COM.EXAMPLE.FOO (1.0) ...\n");
    EXPECT_TRUE(package.isSuccessfullyInstalled());
    EXPECT_FALSE(package.isAlreadyInstalled());
    // A new log replaces the earlier one, so the success found above must not linger. The phrase
    // counts with or without a version after it.
    for (const char* log : {"com.example.foo is already the newest version.\n",
                            "com.example.foo is already the newest version (1.0).\n"}) {
        package.setInstallLog(log);
        EXPECT_FALSE(package.isSuccessfullyInstalled()) << log;
        EXPECT_TRUE(package.isAlreadyInstalled()) << log;
    }
}

TEST(CydiaFileTest, FirmwareOperators) {
    struct Case {
        const char* specs;
        const char* system;
        bool met;
    };
    // Versions are compared component by component, and a longer one is greater when the shared
    // part is equal. So 9.3.5 lies above 9.3, which meets >> 9.3 but neither <= 9.3 nor = 9.3. The
    // operators << and >> are strict, so >> 9.3.5 fails on 9.3.5 itself.
    const Case cases[] = {
        {"firmware (>= 7.0)", "9.3.5", true},
        {"firmware (>= 10.0)", "9.3.5", false},
        {"firmware (<< 9.0)", "9.3.5", false},
        {"firmware (<< 10.0)", "9.3.5", true},
        {"firmware (>= 9.3)", "9.3.5", true},
        {"firmware (>> 9.3)", "9.3.5", true},
        {"firmware (>> 9.3.5)", "9.3.5", false},
        {"firmware (<= 9.3)", "9.3.5", false},
        {"firmware (<= 9.3.5)", "9.3.5", true},
        {"firmware (>= 9.3.5)", "9.3", false},
        {"firmware (= 9.3.5)", "9.3.5", true},
        {"firmware (= 9.3)", "9.3.5", false},
        // Components compare as numbers, whatever their number of digits.
        {"firmware (>= 9.9)", "9.10", true},
        {"firmware (<< 9.9)", "9.10", false},
        {"firmware (>= 10.0)", "9.10", false},
        {"firmware (>= 9.10)", "10.0", true},
        {"firmware (<< 10.2)", "10.10", false},
        {"firmware (>=8.0)", "9.3.5", true},
        // A requirement without a version is met by every version.
        {"firmware", "9.3.5", true},
        {"firmware-sbin", "9.3.5", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CydiaFile::firmwareSatisfies(c.specs, c.system), c.met) << c.specs << " on " << c.system;
    }
}

TEST(CydiaFileTest, PackageWithoutRequirementIsCompatible) {
    CydiaFile package("Foo\tfoo\t1.0\tme\tTweaks\thookcore");
    EXPECT_TRUE(package.isFirmwareCompatible("9.3.5"));
}

TEST(PackageSectionTest, CountsFilterAndOrder) {
    PackageSection section(std::optional<std::string>("Tweaks"));
    auto make = [](const std::string& name) { return std::make_shared<CydiaFile>(name + "\t" + name + "\t1\tme\tTweaks\t"); };
    auto beta = make("beta");
    auto alpha = make("Alpha");
    auto gamma = make("gamma");
    section.addPackage(beta);
    section.addPackage(alpha);
    section.addPackage(gamma);
    // The marks are set after the packages were added. The section shares the records and has to
    // count their present state, not the one at the time of adding.
    beta->setBackupSelected(true);
    gamma->setBackupSelected(true);
    alpha->setRestoreSelected(true);
    EXPECT_EQ(section.countBackupablePackages(), 2);
    EXPECT_EQ(section.countRestorablePackages(), 1);
    EXPECT_TRUE(section.hasRestorablePackage());

    section.setPackageFilter([](const CydiaFile& package) { return package.name().find('a') != std::string::npos; });
    ASSERT_EQ(section.filteredPackages().size(), 3u);
    // A new filter replaces the old one and starts again from the full list: the letter a is in
    // all three names, m just in gamma.
    section.setPackageFilter([](const CydiaFile& package) { return package.name().find('m') != std::string::npos; });
    ASSERT_EQ(section.filteredPackages().size(), 1u);
    EXPECT_EQ(section.filteredPackages().front(), gamma);
    section.setPackageFilter(nullptr);
    section.addPackage(make("delta"));
    EXPECT_EQ(section.filteredPackages().size(), 4u) << "without a filter every package shows, later ones too";

    PackageSection other(std::optional<std::string>("utilities"));
    EXPECT_EQ(section.compare(other), std::weak_ordering::less);
    // Packages were added as beta, Alpha, gamma, delta, and come back sorted by name.
    const auto sorted = section.packages();
    EXPECT_EQ(sorted.front(), alpha);
    EXPECT_EQ(sorted.back(), gamma);
    EXPECT_EQ(section.description(), "Tweaks:4");

    PackageSection unnamed(std::nullopt);
    // A section without a name still needs a title to show, so it gets this text.
    EXPECT_EQ(unnamed.name(), "(No Section)");
}

} // namespace
} // namespace tessaly
