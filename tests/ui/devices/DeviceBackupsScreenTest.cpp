// The device-backups screen over a scripted file storage: the device list and the dates of the chosen device,
// renaming (refused onto a name that is taken or is no plain name), deleting (one the server refuses keeps the
// list), the take-over on closing, and a storage that answers with no selector at all.
#include "DeviceScreenSupport.h"

#include "fnd/text/Format.h"
#include "gui/Label.h"
#include "ui/selection/HistoryScreenLayout.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace tessaly::testing {
namespace {

class DeviceBackupsScreenTest : public DeviceScreenTest {
protected:
    std::shared_ptr<DeviceFolderStorage> useFolders(DeviceFolderStorage::Folders folders) {
        auto storage = useScriptedStorage<DeviceFolderStorage>();
        storage->setFolders(std::move(folders));
        return storage;
    }
};

TEST_F(DeviceBackupsScreenTest, ListsTheDevicesWithTheirDatesRenamesAndDeletes) {
    auto storage = useFolders({
        {"Another", {historyFile(5)}},
        {deviceName(), {historyFile(1), "notes.txt", historyFile(2), "1999-99-99_00~00~00.tessarc",
                        historyFileName(makeSession(2, {})->sessionDate()).substr(0, 10)}},
        {"Zulu", {historyFile(3), historyFile(4)}},
    });
    open();
    ASSERT_FALSE(ProgressOverlay::isActive());
    ASSERT_EQ(screen_->deviceEntries().size(), 3u);
    // The wheel starts on this device, drawn in the restore tint; its dates newest first, stray names left out.
    EXPECT_EQ(chosenEntry(), deviceName());
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(2), display(1)));
    auto picker = screen_->deviceBackupPickerView();
    const auto row = [&](const std::string& entry) {
        const auto& entries = screen_->deviceEntries();
        return static_cast<int>(std::find(entries.begin(), entries.end(), entry) - entries.begin());
    };
    auto own = std::dynamic_pointer_cast<gui::Label>(picker->viewForRow(row(deviceName()), 0));
    auto other = std::dynamic_pointer_cast<gui::Label>(picker->viewForRow(row("Another"), 0));
    ASSERT_TRUE(own && other);
    EXPECT_EQ(own->textColor(), history_layout::defaultRestoreTintColor());
    EXPECT_EQ(other->textColor(), gui::Color::blackColor());

    choose("Zulu");
    hidePicker();
    EXPECT_EQ(screen_->deviceIdLabel()->text(), "Zulu");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(4), display(3)));

    // Names already taken in any letter case, empty names and names with control characters are refused.
    for (const std::string refused : {" zulu ", "ANOTHER", "  ", "tab\there"}) {
        SCOPED_TRACE(refused);
        rename(refused);
        EXPECT_TRUE(answerAlert());
        EXPECT_EQ(storage->callsOf("move"), 0u);
    }
    // A name that is no plain folder name goes to the storage as it is: the storage makes the folder of it.
    rename("  Work/Yankee ");
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_THAT(storage->calls(), ::testing::Contains("move Zulu > Work/Yankee"));
    EXPECT_EQ(storage->folders().count("Work/Yankee"), 1u);
    EXPECT_THAT(screen_->deviceEntries(), UnorderedElementsAre("Another", deviceName(), "Work/Yankee"));
    // The heading and the wheel stay on the renamed entry, with its dates.
    EXPECT_EQ(screen_->deviceIdLabel()->text(), "Work/Yankee");
    EXPECT_EQ(chosenEntry(), "Work/Yankee");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(4), display(3)));

    // The server refuses the first deletion: its error shows, the list stays as it was.
    choose("Another");
    storage->failures = 1;
    deleteChosen();
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->message(), ScriptedStorageHelper::kErrorText);
    answerAlert();
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_EQ(screen_->deviceEntries().size(), 3u);
    EXPECT_EQ(storage->folders().count("Another"), 1u);

    choose("Another");
    deleteChosen();
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_THAT(screen_->deviceEntries(), UnorderedElementsAre(deviceName(), "Work/Yankee"));
    // The deleted entry's name goes from the heading too.
    EXPECT_EQ(screen_->deviceIdLabel()->text(), deviceName());
    EXPECT_EQ(chosenEntry(), deviceName());

    close();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(reloads_, 1);
}

// A phone that connected and stored nothing has an entry without backups: another phone's backups may be renamed
// onto it, which replaces it.
TEST_F(DeviceBackupsScreenTest, RenamingOntoAnEntryWithoutBackupsReplacesIt) {
    auto storage = useFolders({{"Phone A", {historyFile(1)}}, {deviceName(), {"notes.txt"}}});
    open();
    choose("Phone A");
    hidePicker();
    ASSERT_EQ(screen_->deviceIdLabel()->text(), "Phone A");
    rename(deviceName());
    EXPECT_FALSE(driver_.frontAlert());
    EXPECT_EQ(screen_->deviceIdLabel()->text(), deviceName());
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(1)));
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_THAT(storage->calls(), ::testing::IsSupersetOf({"delete " + deviceName(), "move Phone A > " + deviceName()}));
    EXPECT_EQ(storage->folders().at(deviceName()), std::vector<std::string>{historyFile(1)});
    EXPECT_THAT(screen_->deviceEntries(), ElementsAre(deviceName()));
}

// The heading above the dates counts them, and says so in words where a device has none.
TEST_F(DeviceBackupsScreenTest, TheDatesHeadingCountsTheDatesOrSaysThereAreNone) {
    useFolders({{deviceName(), {"notes.txt"}}, {"Phone A", {historyFile(1)}}, {"Zulu", {historyFile(3), historyFile(4)}}});
    open();
    const auto heading = [&] {
        auto label = std::dynamic_pointer_cast<gui::Label>(
            screen_->viewForHeaderInSection(*screen_->backupDateTableView(), 0));
        return label ? label->text() : std::string("(no heading)");
    };
    const std::pair<std::string, std::string> cases[] = {
        {deviceName(), fnd::localizedString("NO_BACKUP_DATES")},
        {"Phone A", "1 " + fnd::localizedString("BACKUP_DATE")},
        {"Zulu", "2 " + fnd::localizedString("BACKUP_DATES")},
    };
    for (const auto& [entry, expected] : cases) {
        choose(entry);
        hidePicker();
        EXPECT_EQ(heading(), expected) << entry;
    }
}

// An operation that returns without an answer has not happened: the overlay goes, the screen keeps what it showed.
TEST_F(DeviceBackupsScreenTest, AStorageThatAnswersWithNoSelectorChangesNothingOnTheScreen) {
    auto storage = useFolders({{deviceName(), {historyFile(1)}}, {"Other", {historyFile(2)}}});
    open();
    ASSERT_EQ(screen_->deviceEntries().size(), 2u);
    ASSERT_THAT(screen_->backupDates(), ElementsAre(display(1)));
    storage->silent = true;
    // Details without their answer leave the dates as they were, and the notice goes.
    choose("Other");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(1)));
    EXPECT_FALSE(screen_->noticeBar() && screen_->noticeBar()->isShowing());

    rename("Renamed");
    EXPECT_FALSE(ProgressOverlay::isActive());
    choose("Other");
    deleteChosen();
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_THAT(screen_->deviceEntries(), UnorderedElementsAre(deviceName(), "Other"));
}

// Another phone's backups renamed onto this phone's entry delete that entry first when it holds no backup: only a
// listing the storage answered may say so. A refused (503, 429) or unanswered listing deletes nothing, stops the
// rename and says why.
TEST_F(DeviceBackupsScreenTest, ARenameOntoThisPhonesEntryDeletesNothingWhenItsListingFails) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "the listing got no answer" : "the listing failed");
        auto storage = useFolders({{"Phone A", {historyFile(1)}}, {deviceName(), {historyFile(2), historyFile(3)}}});
        open();
        choose("Phone A");
        if (silent) storage->silent = true;
        else storage->failures = 1;
        rename(deviceName());
        std::vector<std::string> titles;
        while (auto title = answerAlert()) titles.push_back(*title);
        EXPECT_THAT(titles, ::testing::Contains(fnd::localizedString("RENAME_STOPPED_TITLE")));
        EXPECT_EQ(storage->callsOf("delete"), 0u);
        EXPECT_EQ(storage->callsOf("move"), 0u);
        EXPECT_EQ(storage->folders().at(deviceName()), (std::vector<std::string>{historyFile(2), historyFile(3)}));
        EXPECT_FALSE(ProgressOverlay::isActive());
        storage->silent = false;
        close();
        while (answerAlert()) {
        }
    }
}

// A phone with no backups of its own opens on another phone's entry: the heading names that phone, not this one.
TEST_F(DeviceBackupsScreenTest, TheHeadingNamesThePhoneWhoseDatesItShows) {
    useFolders({{"Alma's iPhone", {historyFile(1), historyFile(2)}}});
    manager()->backupSessions().clear();
    open();
    ASSERT_EQ(chosenEntry(), "Alma's iPhone");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(2), display(1)));
    EXPECT_EQ(screen_->deviceIdLabel()->text(), "Alma's iPhone");
    EXPECT_EQ(*screen_->selectedDeviceBackup(), "Alma's iPhone");
}

TEST_F(DeviceBackupsScreenTest, NoDeviceFoldersShowTheNoDeviceAlertWhoseOkClosesAndAsksForAReload) {
    useFolders({});
    open();
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_EQ(answerAlert(), fnd::localizedString("NO_DEVICE_BACKUP_TITLE"));
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(reloads_, 1);
}

TEST_F(DeviceBackupsScreenTest, ClosingTakesOverAnotherDevicesBackupsOnlyWhereThatIsSafe) {
    struct Case {
        const char* name;
        bool copies;
        bool ownFolder;
        bool ownSessions;
        std::string chosen;
        int copyFailures;
        std::optional<std::string> alert; // a key
        size_t copiesMade;
    };
    const Case cases[] = {
        {"this device's own entry", true, true, true, deviceName(), 0, std::nullopt, 0},
        {"this device has backups of its own", true, true, true, "Other", 0, "WARNING", 0},
        {"this device's folder exists, empty", true, true, false, "Other", 0, "WARNING", 0},
        {"copied", true, false, false, "Other", 0, std::nullopt, 1},
        {"the copy fails", true, false, false, "Other", 1, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFolderStorage::Folders folders{{"Other", {historyFile(7)}}};
        if (c.ownFolder) folders[deviceName()] = {};
        auto storage = useFolders(folders);
        storage->copies = c.copies;
        if (c.ownSessions) manager()->backupSessions().replace({makeSession(1, {})});
        else manager()->backupSessions().clear();
        reloads_ = 0;
        open();
        if (chosenEntry() != c.chosen) choose(c.chosen);
        storage->failures = c.copyFailures;
        close();

        EXPECT_FALSE(isOpen());
        EXPECT_FALSE(ProgressOverlay::isActive());
        EXPECT_EQ(storage->callsOf("copy"), c.copiesMade);
        if (c.alert) {
            EXPECT_EQ(answerAlert(), fnd::localizedString(*c.alert));
        } else if (c.copyFailures > 0) {
            EXPECT_EQ(driver_.frontAlert() ? driver_.frontAlert()->message() : "", ScriptedStorageHelper::kErrorText);
            answerAlert();
        }
        EXPECT_EQ(answerAlert(), std::nullopt);
        if (c.copiesMade == 1 && c.copyFailures == 0) {
            EXPECT_EQ(storage->folders()[deviceName()], std::vector<std::string>{historyFile(7)});
            EXPECT_TRUE(screen_->currentDeviceHasBackupSessions());
            EXPECT_EQ(reloads_, 1);
        }
    }
}

// A phone's own name need not be a plain folder name: the take-over hands both names to the storage as they are,
// which makes the folders of them.
TEST_F(DeviceBackupsScreenTest, APhoneNamedWithASlashTakesOverAnotherPhonesBackupsUnderTheNamesAsTheyAre) {
    struct Named {
        std::string before = deviceName();
        Named() { Supervisor::sharedSupervisor().setDeviceNameForTesting("Work/Home iPad"); }
        ~Named() { Supervisor::sharedSupervisor().setDeviceNameForTesting(before); }
    } named;
    auto storage = useFolders({{"Lab/Phone", {historyFile(7)}}});
    storage->copies = true;
    manager()->backupSessions().clear();
    open();
    ASSERT_EQ(chosenEntry(), "Lab/Phone");
    close();
    EXPECT_EQ(answerAlert(), std::nullopt);
    EXPECT_FALSE(isOpen());
    EXPECT_THAT(storage->calls(), ::testing::Contains("copy Lab/Phone > Work/Home iPad"));
    EXPECT_EQ(storage->folders()["Work/Home iPad"], std::vector<std::string>{historyFile(7)});
}

// On a storage that cannot copy, closing on another phone's backups says what would work (renaming them for this
// phone) and what that does to the other phone's list; the rename waits for a confirmation that says it again.
TEST_F(DeviceBackupsScreenTest, ATakeOverThisStorageCannotMakeOffersTheRenameAndSaysWhatItTakesAway) {
    auto storage = useFolders({{"Alma's iPhone", {historyFile(7)}}});
    storage->copies = false;
    manager()->backupSessions().clear();
    for (const bool renames : {false, true}) {
        SCOPED_TRACE(renames ? "renamed for this phone" : "closed without a take-over");
        open();
        ASSERT_EQ(chosenEntry(), "Alma's iPhone");
        close();
        auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert);
        EXPECT_TRUE(isOpen()) << "the screen waits for the answer";
        EXPECT_EQ(alert->title(), fnd::localizedString("TAKE_OVER_UNAVAILABLE_TITLE"));
        EXPECT_EQ(alert->message(), fnd::localizedFormat("OPERATION_UNAVAILABLE_MESSAGE", "Alma's iPhone", deviceName(),
                                                         deviceName(), "Alma's iPhone"));
        EXPECT_THAT(alert->message(), ::testing::HasSubstr("no longer lists them"));
        if (!renames) {
            answerAlert();
            EXPECT_FALSE(isOpen());
            EXPECT_EQ(storage->callsOf("move"), 0u);
            continue;
        }
        driver_.pressAlertButton(1);
        settleScreen();
        auto confirm = driver_.frontAlert();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->message(), fnd::localizedFormat("RENAME_TAKE_AWAY_MESSAGE", "Alma's iPhone", deviceName(),
                                                           "Alma's iPhone"));
        EXPECT_EQ(storage->callsOf("move"), 0u) << "nothing moves before the confirmation";
        driver_.pressAlertButton(1);
        settleScreen();
        EXPECT_THAT(storage->calls(), ::testing::Contains("move Alma's iPhone > " + deviceName()));
        EXPECT_THAT(screen_->deviceEntries(), ElementsAre(deviceName()));
        EXPECT_EQ(screen_->deviceIdLabel()->text(), deviceName());
        close();
        EXPECT_FALSE(isOpen()) << "this phone's own backups close without a question";
        EXPECT_EQ(answerAlert(), std::nullopt);
    }
}

// A rename the person does not confirm moves nothing; the rename field offers this phone's name for another's.
TEST_F(DeviceBackupsScreenTest, ARenameThatIsNotConfirmedMovesNothing) {
    auto storage = useFolders({{"Phone A", {historyFile(1)}}, {deviceName(), {historyFile(2)}}});
    open();
    choose("Phone A");
    driver_.tap(screen_->renameButton()->viewId());
    auto alert = driver_.frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->textFieldAtIndex(0)->text(), deviceName());
    driver_.replaceText(alert->textFieldAtIndex(0)->viewId(), "Phone C");
    driver_.pressAlertButton(1);
    settleScreen();
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("RENAME_TAKE_AWAY_TITLE"));
    EXPECT_EQ(answerAlert(), fnd::localizedString("RENAME_TAKE_AWAY_TITLE"));
    EXPECT_EQ(storage->callsOf("move"), 0u);
    EXPECT_EQ(storage->folders().count("Phone A"), 1u);
}

// A name as a person gives a phone one: the storage makes a folder of any; only one that cannot be shown is refused.
TEST_F(DeviceBackupsScreenTest, ANewNameIsTheTrimmedTextWithoutControlCharacters) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    for (const Case& c : {Case{" iPad de Ana \n", "iPad de Ana"}, Case{"", std::nullopt}, Case{" \t ", std::nullopt},
                          Case{" .. ", ".."}, Case{"Work/Home iPad", "Work/Home iPad"}, Case{"a\\b", "a\\b"},
                          Case{"bell\a", std::nullopt}, Case{"del\x7f", std::nullopt}}) {
        EXPECT_EQ(AvailableDeviceBackupController::validDeviceName(c.text), c.name) << c.text;
    }
}

} // namespace
} // namespace tessaly::testing
