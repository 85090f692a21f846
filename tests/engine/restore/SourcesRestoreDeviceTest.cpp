// The repository step on the device's own package-manager files: new repositories land in the settings file and in
// APT's list once, known and unselected ones are left alone, invalid settings keys go, hostile repository lines
// never reach APT, and the settings file ends binary without "LastUpdate".
#include "RestoreTestSupport.h"

#include "engine/IndexedDataRestoreOperation.h"
#include "engine/SourcesRestoreOperation.h"
#include "fnd/values/PropertyList.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include <sys/stat.h>

namespace tessaly::testing {
namespace {

// Holds repositories under "CydiaSources", each keyed by type, link and distribution joined with
// colons, so a flat repository's key starts with "deb:" and ends with ":./".
constexpr char kSettings[] = "/var/mobile/Library/Preferences/com.velmor.Cydia.plist";
constexpr char kAptList[] = "/etc/apt/sources.list.d/cydia.list";

// Builds a repository from a dictionary with the field names the settings file uses. With no
// sections given, "Sections" is still present, as an empty array.
std::shared_ptr<RepositorySource> source(const std::string& link, const std::string& distribution,
                                         std::vector<std::string> sections, bool selected) {
    fnd::Value list = fnd::Value::array();
    for (const auto& section : sections) list.append(section);
    auto made = std::make_shared<RepositorySource>(fnd::Value::dictionary(
        {{"URI", link}, {"Distribution", distribution}, {"Type", "deb"}, {"Sections", list}}));
    made->setSelected(selected);
    return made;
}

// Puts the settings file, APT's list and the shared manager's known repositories into a defined
// state before each test. The tests then run a step and compare the files with that state.
class SourcesRestoreTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        // What the device already has, as the data manager's load would have listed it; and an invalid key.
        auto& known = CydiaFileManager::sharedCydiaFileManager()->currentUserRepoSources();
        // The manager is shared by the whole process, so its list is replaced, not added to;
        // otherwise repositories an earlier test restored would still count as known. It is read
        // before the invalid key is planted, so that key is not among the known ones.
        known.replace(RepositorySource::userSourcesFromSettingsFile().value_or(std::vector<std::shared_ptr<RepositorySource>>{}));
        ASSERT_FALSE(known.empty());
        fnd::Value settings = fnd::readPropertyListFile(kSettings);
        fnd::Value sources = settings["CydiaSources"];
        // Invalid in two ways: the key is a bare link without type and distribution, and the entry
        // has neither "Distribution" nor "Type".
        sources.set("http://invalid.example/", fnd::Value::dictionary({{"URI", "http://invalid.example/"}}));
        settings.set("CydiaSources", sources);
        // Planted so that its absence after a restore shows that the step removed it.
        settings.set("LastUpdate", fnd::Value::date(800000000.0));
        fnd::writePropertyListFile(kSettings, settings, fnd::PlistFormat::Binary);
        // The baseline for whole-file comparisons: a test expects this text plus exactly the lines
        // it names, so a duplicate or stray line fails it too.
        listBefore_ = readAll(kAptList);
    }

    // The steps are constructed without a session, so they work on the one made current here;
    // callers may drop the returned pointer when they have nothing more to set on it.
    std::shared_ptr<BackupSession> sessionWith(std::vector<std::shared_ptr<RepositorySource>> sources) {
        auto session = makeCurrentSession();
        session->setRepositorySources(std::move(sources));
        return session;
    }

    std::string listBefore_;
};

// Of nine repositories two are new and good, one is known, one is unselected and five must be
// refused. The five: a line break that would add a second "deb" line, a quote that would end a
// shell string, an ftp link, a blank inside the distribution, and a named distribution without a
// section. A flat "./" repository needs no section, so the empty lists beside it are fine.
TEST_F(SourcesRestoreTest, WritesNewRepositoriesOnceAndRefusesHostileOnes) {
    auto session = sessionWith({
        source("http://127.0.0.1:8080/repo/", "./", {}, true),
        source("https://new.example/debian/", "stable", {"main", "extras"}, true),
        source("http://apt.halvenport.example/", "./", {}, true),  // the device has it
        source("http://unselected.example/", "./", {}, false),
        source("http://evil.example/ ./\ndeb http://worse.example/", "./", {}, true),
        source("http://evil.example/x'; touch /tmp/pwned; '", "./", {}, true),
        source("ftp://evil.example/", "./", {}, true),
        source("http://evil.example/spaced/", "stable main", {"main"}, true),
        source("http://evil.example/nosection/", "stable", {}, true),
    });
    session->setCydiaSections(fnd::Value::dictionary({{"Tweaks", true}}));

    // The second run meets its own results: the two new repositories are now known, so it must
    // write nothing and name no server as unreachable, while the refusals are reported again.
    for (int run = 0; run < 2; ++run) {
        auto step = std::make_shared<SourcesRestoreOperation>();
        runOffMainThread(step);
        // Each refused repository is reported, under the name the restore log shows it by, every time; the ones it
        // wrote whose servers do not answer are named too, as not restored (not the one the device had already).
        std::vector<std::string> refused;
        std::vector<std::string> unreachable;
        for (const auto& problem : step->problems()) {
            if (problem.reason == RestoreReason::RepositoryUnreachable) {
                unreachable.push_back(problem.item);
                continue;
            }
            EXPECT_EQ(problem.reason, RestoreReason::RepositoryRefused) << problem.item;
            refused.push_back(problem.item);
        }
        // Only two of the names are pinned here; the number of refusals is checked below through
        // the error text.
        EXPECT_THAT(refused, ::testing::IsSupersetOf({"ftp://evil.example/", "Evil.example"}));
        if (run == 0) {
            EXPECT_THAT(unreachable, ::testing::UnorderedElementsAre("127.0.0.1", "https://new.example/debian/"));
        } else {
            EXPECT_THAT(unreachable, ::testing::IsEmpty()) << "the second restore wrote nothing";
        }
        const std::string errors = step->errorMsg();
        size_t lines = 0;
        // Counts the occurrences of the phrase, moving on one character after each hit. The five
        // refused repositories give 5; the unselected one is skipped without a message.
        for (size_t at = errors.find("Refused repo"); at != std::string::npos; at = errors.find("Refused repo", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 5u) << errors;
    }

    // Compared after both runs, so each new line must have been added once. The flat repository's
    // line ends at "./", while the other carries its distribution and then its sections in their
    // given order.
    EXPECT_EQ(readAll(kAptList), listBefore_ + "deb http://127.0.0.1:8080/repo/ ./\n"
                                               "deb https://new.example/debian/ stable main extras\n");
    // Would exist if the quoted link had reached a shell and its touch command had run.
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
    // The first eight bytes of a binary property list are its magic and version; an XML one would
    // start differently.
    EXPECT_EQ(readAll(kSettings).substr(0, 8), "bplist00");
    const fnd::Value settings = fnd::readPropertyListFile(kSettings);
    EXPECT_FALSE(settings.contains("LastUpdate"));
    const fnd::Value& sources = settings["CydiaSources"];
    EXPECT_FALSE(sources.contains("http://invalid.example/"));
    EXPECT_EQ(sources["deb:http://127.0.0.1:8080/repo/:./"]["URI"].asString(), "http://127.0.0.1:8080/repo/");
    EXPECT_EQ(sources["deb:https://new.example/debian/:stable"]["Sections"].size(), 2u);
    EXPECT_TRUE(sources.contains("deb:http://apt.halvenport.example/:./"));
    // The refused links share the word "evil", so one search over the keys covers all five,
    // whatever type or distribution a key was built with.
    for (const auto& [key, value] : sources.asDictionary()) {
        EXPECT_EQ(key.find("evil"), std::string::npos) << key;
        EXPECT_EQ(key.find("unselected"), std::string::npos) << key;
    }
    // The refresh of APT's lists ran after the files were written.
    EXPECT_EQ(shell_->commandsContaining("apt-get update").size(), 2u);
}

// Two sources of section settings meet here. "Themes" is only in the backed-up settings file, and
// "Tweaks" is false there but true in the session's own sections. The result must hold both, with
// the session's value winning for "Tweaks".
TEST_F(SourcesRestoreTest, TakesTheSectionSettingsKeptWithTheSession) {
    fnd::Value backedUp = fnd::readPropertyListFile(kSettings);
    backedUp.set("Sections", fnd::Value::dictionary({{"Themes", fnd::Value::dictionary({{"Hidden", true}})},
                                                      {"Tweaks", false}}));
    auto session = sessionWith({source("http://127.0.0.1:8080/repo/", "./", {}, true)});
    session->setPreferencesData(fnd::Value::dictionary(
        {{kSettings, fnd::Value::data(fnd::writePropertyList(backedUp, fnd::PlistFormat::Binary))}}));
    session->buildObjects();
    session->setCydiaSections(fnd::Value::dictionary({{"Tweaks", true}}));

    runOffMainThread(std::make_shared<SourcesRestoreOperation>());

    const fnd::Value sections = fnd::readPropertyListFile(kSettings)["Sections"];
    EXPECT_TRUE(sections["Themes"]["Hidden"].asBool());
    EXPECT_TRUE(sections["Tweaks"].asBool());
}

// Byte equality means that even the clean-up is left out: the invalid key and "LastUpdate" planted
// by SetUp are still in the file afterwards.
TEST_F(SourcesRestoreTest, NothingSelectedChangesNoFile) {
    sessionWith({source("http://127.0.0.1:8080/repo/", "./", {}, false)});
    const std::string settingsBefore = readAll(kSettings);

    runOffMainThread(std::make_shared<SourcesRestoreOperation>());

    EXPECT_EQ(readAll(kSettings), settingsBefore);
    EXPECT_EQ(readAll(kAptList), listBefore_);
    EXPECT_TRUE(shell_->commandsContaining("apt-get update").empty());
}

// A repository whose APT line could not be written is not taken for configured by the next restore of the run.
TEST_F(SourcesRestoreTest, ARestoreAfterAFailedListWriteWritesTheLine) {
    sessionWith({source("http://127.0.0.1:8081/unwritten/", "./", {}, true)});
    // A file where APT's list folder belongs: the list cannot be written.
    sh("mv /etc/apt/sources.list.d /tmp/sources.list.d && touch /etc/apt/sources.list.d");
    auto failed = std::make_shared<SourcesRestoreOperation>();
    runOffMainThread(failed);
    // Put back before the first assertion, since a failing ASSERT leaves the test at once and
    // would leave later tests without APT's folder.
    sh("rm /etc/apt/sources.list.d && mv /tmp/sources.list.d /etc/apt/sources.list.d");
    // Exactly one problem: the unwritten repository is not also reported as unreachable.
    ASSERT_EQ(failed->problems().size(), 1u);
    EXPECT_EQ(failed->problems().front().reason, RestoreReason::NotWritten);

    auto again = std::make_shared<SourcesRestoreOperation>();
    runOffMainThread(again);
    // Its server does not answer, which the restore says too; but its line is written.
    for (const auto& problem : again->problems()) {
        EXPECT_EQ(problem.reason, RestoreReason::RepositoryUnreachable) << again->errorMsg();
    }
    EXPECT_EQ(readAll(kAptList), listBefore_ + "deb http://127.0.0.1:8081/unwritten/ ./\n");
    const auto known = CydiaFileManager::sharedCydiaFileManager()->currentUserRepoSources().items();
    // Two runs handled this repository, yet the manager's list must hold it once.
    EXPECT_EQ(std::count_if(known.begin(), known.end(),
                            [](const auto& item) { return item->link() == "http://127.0.0.1:8081/unwritten/"; }),
              1);
}

// The package manager runs as the mobile user: its settings file stays the mobile user's, readable by it, after the
// restore rewrote and converted it.
TEST_F(SourcesRestoreTest, TheSettingsFileKeepsItsOwnerAndMode) {
    sh(std::string("chown 501:501 ") + kSettings + " && chmod 0644 " + kSettings);
    sessionWith({source("http://127.0.0.1:8082/owned/", "./", {}, true)});

    runOffMainThread(std::make_shared<SourcesRestoreOperation>());

    struct stat info {};
    ASSERT_EQ(::lstat(kSettings, &info), 0);
    EXPECT_EQ(info.st_uid, 501u);
    EXPECT_EQ(info.st_gid, 501u);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100644 becomes 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(readAll(kSettings).substr(0, 8), "bplist00");
}

// A repository with two sections comes back with both, also over the one-section line an earlier version wrote.
TEST_F(SourcesRestoreTest, ARepositoryComesBackWithEverySection) {
    // Only APT's list gets this line; the settings file has no entry for the repository, so the
    // step has to deal with the two files separately.
    sh(std::string("echo 'deb http://127.0.0.1:8084/two/ tweaks main' >> ") + kAptList);
    const std::string before = readAll(kAptList);
    sessionWith({source("http://127.0.0.1:8084/two/", "tweaks", {"main", "extras"}, true)});

    runOffMainThread(std::make_shared<SourcesRestoreOperation>());

    std::string expected = before;
    // The existing line has to grow in place. A second line for the same repository, or the old
    // one left as it was, would differ from this text.
    expected.replace(expected.find("tweaks main\n"), std::string("tweaks main\n").size(), "tweaks main extras\n");
    EXPECT_EQ(readAll(kAptList), expected);
    const fnd::Value sections =
        fnd::readPropertyListFile(kSettings)["CydiaSources"]["deb:http://127.0.0.1:8084/two/:tweaks"]["Sections"];
    EXPECT_EQ(sections.size(), 2u);
}

// Phone B restores the backup of phone A, whose package manager's settings file the preference files carry whole:
// B's own repositories (which APT's list of B still holds) stay in the file beside A's.
TEST_F(SourcesRestoreTest, ThePhonesOwnRepositoriesStayBesideTheRestoredSettings) {
    constexpr char kTweakSettings[] = "/var/mobile/Library/Preferences/com.test.tweak.plist";
    // Read after SetUp, so it also holds the invalid key and "LastUpdate".
    const fnd::Value own = fnd::readPropertyListFile(kSettings);
    ASSERT_TRUE(own["CydiaSources"].contains("deb:http://apt.halvenport.example/:./"));
    fnd::Value phoneA = fnd::Value::dictionary();
    phoneA.set("CydiaSources", fnd::Value::dictionary({{"deb:http://a.example/:./",
                                                         fnd::Value::dictionary({{"URI", "http://a.example/"},
                                                                                 {"Distribution", "./"},
                                                                                 {"Type", "deb"}})}}));
    phoneA.set("Sections", fnd::Value::dictionary({{"Themes", true}}));
    phoneA.set("LastUpdate", fnd::Value::date(800000000.0));
    sh(std::string("cp ") + kSettings + " /tmp/own-settings.plist");
    // Phone A's settings stand at the real path only while the backup is made from them; the
    // phone's own file waits in the temporary folder.
    fnd::writePropertyListFile(kSettings, phoneA, fnd::PlistFormat::Binary);
    // An ordinary preference file beside the settings file, to show that such a file comes back
    // unchanged.
    sh(std::string("printf x > ") + kTweakSettings);
    auto session = makeCurrentSession();
    session->setPreferencesData(fnd::Value::dictionary(
        {{kSettings, fnd::Value::data(readAll(kSettings))}, {kTweakSettings, fnd::Value::data("x")}}));
    session->buildObjects();
    for (const auto& file : session->preferencesFileObjects()) file->setSelected(true);
    storeKind(*session, "PREFERENCES",
              {std::string(kSettings).substr(1), std::string(kTweakSettings).substr(1)}, false);
    // The phone gets its own settings back and loses the tweak's file, so whatever the checks find
    // of phone A must come from the restore.
    sh(std::string("cp /tmp/own-settings.plist ") + kSettings + " && rm " + kTweakSettings);

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);

    EXPECT_TRUE(step->problems().empty()) << step->errorMsg();
    EXPECT_EQ(readAll(kTweakSettings), "x");
    EXPECT_EQ(readAll(kSettings).substr(0, 8), "bplist00");
    const fnd::Value settings = fnd::readPropertyListFile(kSettings);
    // Every key of the phone's own file is expected, the planted invalid one included: this step
    // merges, and the removal of invalid keys is tested on the repository step.
    for (const auto& [key, entry] : own["CydiaSources"].asDictionary()) {
        EXPECT_TRUE(settings["CydiaSources"].contains(key)) << key;
    }
    EXPECT_EQ(settings["CydiaSources"]["deb:http://a.example/:./"]["URI"].asString(), "http://a.example/");
    EXPECT_TRUE(settings["Sections"]["Themes"].asBool());
    EXPECT_FALSE(settings.contains("LastUpdate"));
}

// Needs no device state, hence no fixture. A flat repository loses its section: "./" with "main"
// gives a line ending at "./". A carriage return, a tab inside a section, a bracketed APT option
// in place of the distribution and a javascript link each give no line.
TEST(AptLineOf, RebuildsTheLineFromCheckedFields) {
    struct Case {
        std::shared_ptr<RepositorySource> repository;
        // None means that the repository is refused.
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {source("http://host.example/", "./", {"main"}, true), "deb http://host.example/ ./"},
        {source("file:/var/local/repo/", "./", {}, true), "deb file:/var/local/repo/ ./"},
        {RepositorySource::fromOldSourceLine("http://old.example/ ./"), "deb http://old.example/ ./"},
        {source("http://host.example/", "stable", {"main", "extras"}, true),
         "deb http://host.example/ stable main extras"},
        {source("http://host.example/\r", "./", {}, true), std::nullopt},
        {source("http://host.example/", "[trusted=yes]", {"main"}, true), std::nullopt},
        {source("http://host.example/", "stable", {"main\tcontrib"}, true), std::nullopt},
        {source("javascript:alert(1)", "./", {}, true), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourcesRestoreOperation::aptLineOf(*c.repository), c.line) << c.repository->link();
    }
}

} // namespace
} // namespace tessaly::testing
