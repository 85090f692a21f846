// The free-space gate before a backup or restore, and the alerts it shows.
#include "CoreTestSupport.h"
#include "core/SizeText.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/text/NumberFormatter.h"
#include "gui/AlertView.h"
#include "gui/Application.h"

namespace tessaly {
namespace {

using testing::FakeApplication;
using testing::FakeBackend;
using testing::FakeStockAppData;

// Tests the decision whether a backup or restore may start, given the room on the device and on
// the chosen storage. Each test sets sizes in the fakes for the device, the session and the
// storage, calls the gate, then runs the main queue to see which alert came up. Sizes are in MiB,
// and the device's free space is the real one, so the needed sizes are derived from it. The mode
// and the settings are shared state that the tests switch as they go, and an alert must be cleared
// before the next one is checked.
class FreeSpaceGateTest : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gui::Application::shared().resetForTesting();
        supervisor_ = std::make_unique<Supervisor>();
        selection_->deviceData = deviceData_;
        selection_->sessionData = sessionData_;
        supervisor_->setBackupSelectionSource(selection_);
        registerFakeBackend(*supervisor_, kStorageDropbox, dropbox_);
        fBackupMode = true;
        fFreeSpaceCheckEnabled = true;
    }
    void TearDown() override {
        supervisor_.reset();
        gui::Application::shared().resetForTesting();
        fBackupMode = false;
        CoreTest::TearDown();
    }

    // Sizes relative to what the file system really has free.
    double free() {
        supervisor_->refreshFreeSpace();
        return supervisor_->freeSpace();
    }

    // The alert the gate showed, if any (its message), after the main queue has run.
    std::optional<std::string> shownMessage() {
        // The alert arrives through the main queue, so without this step a refusal would look as
        // if it had shown nothing.
        fnd::MainQueue::runUntilIdle();
        auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        if (!alert) return std::nullopt;
        EXPECT_EQ(alert->title(), fnd::localizedString("WARNING"));
        return alert->message();
    }

    std::string decimal(double number) { return fnd::NumberFormatter::decimal().stringFromNumber(number); }

    std::unique_ptr<Supervisor> supervisor_;
    std::shared_ptr<FakeStockAppData> deviceData_ = std::make_shared<FakeStockAppData>();
    std::shared_ptr<FakeStockAppData> sessionData_ = std::make_shared<FakeStockAppData>();
    std::shared_ptr<FakeBackend> dropbox_ = std::make_shared<FakeBackend>();
    // The selection hands the supervisor the same fake objects the fixture holds, so a size set in
    // a test counts at the next call.
    std::shared_ptr<testing::FakeSelectionSource> selection_ = std::make_shared<testing::FakeSelectionSource>();
};

TEST_F(FreeSpaceGateTest, LargestDataSetPrefersTheEarlierOfEqualSizes) {
    EXPECT_EQ(supervisor_->findLargestDataSet().name, "N/A");
    // With nothing selected the size is negative, which tells this case apart from a selected set
    // of size 0.
    EXPECT_EQ(supervisor_->findLargestDataSet().size, -32768.0);

    selection_->largest = std::make_shared<FakeApplication>("Maps+", 40);
    deviceData_->set(StockAppKind::Notes, 50);
    deviceData_->set(StockAppKind::Phone, 50);
    deviceData_->set(StockAppKind::Safari, 10);
    LargestDataSet largest = supervisor_->findLargestDataSet();
    EXPECT_EQ(largest.name, "Phone data") << "Phone comes before Notes in the weighing order";
    EXPECT_EQ(largest.size, 50);

    // Phone and Notes are switched off below, leaving Photos level with the application at 40 and
    // Safari behind at 10.
    deviceData_->set(StockAppKind::Photos, 40);
    deviceData_->stockAppChoices().setHas(StockAppKind::Phone, false);
    deviceData_->stockAppChoices().setHas(StockAppKind::Notes, false);
    EXPECT_EQ(supervisor_->findLargestDataSet().name, "Maps+") << "an equal size does not replace the application";

    // Restore mode weighs the session's data and not the application.
    fBackupMode = false;
    // Just 5, against 40 for the application and for the device's photos, yet it wins because
    // neither of those is weighed in restore mode.
    sessionData_->set(StockAppKind::Videos, 5);
    largest = supervisor_->findLargestDataSet();
    EXPECT_EQ(largest.name, "Videos");
    EXPECT_EQ(largest.size, 5);
}

TEST_F(FreeSpaceGateTest, DataKindsCountWithoutAnApplication) {
    // The extra million MiB keeps the size above the free space even if files are deleted on the
    // disk while the test runs.
    deviceData_->set(StockAppKind::Photos, free() + 1e6);
    supervisor_->setStorageToLocal();
    EXPECT_FALSE(supervisor_->hasValidFreeSpace()) << "gigabytes of photos need room even with no application";
    EXPECT_TRUE(shownMessage());
}

TEST_F(FreeSpaceGateTest, LocalRoomIsCheckedInBothModesWhateverTheSetting) {
    supervisor_->setStorageToDropbox();
    // Leaves ample room on the storage, so a refusal can only come from the device.
    dropbox_->freeSpaceMiB = 1e12;
    fFreeSpaceCheckEnabled = false;
    const double needed = free() + 1e6;
    selection_->largest = std::make_shared<FakeApplication>("Big Game", needed);
    EXPECT_FALSE(supervisor_->hasValidFreeSpace());
    // Read after the gate and without a refresh, so that it is the figure the message was built
    // from.
    const double measured = supervisor_->freeSpace();
    // A backup holds the parts of the set, a little larger than its files with tar's headers.
    EXPECT_EQ(shownMessage(), fnd::localizedFormat("NO_ENOUGH_SPACE", "archive", "Big Game", sizeTextFromMiB(needed),
                                                   sizeTextFromMiB(measured), sizeTextFromMiB(1.03 * needed)));

    // The earlier alert would otherwise be found again and hide a missing one.
    gui::Application::shared().resetForTesting();
    fBackupMode = false;
    sessionData_->set(StockAppKind::Contacts, needed);
    EXPECT_FALSE(supervisor_->hasValidFreeSpace());
    ASSERT_TRUE(shownMessage());
    gui::Application::shared().resetForTesting();
    EXPECT_FALSE(supervisor_->hasValidFreeSpace(false)) << "the device's room counts before any storage space is read";
    EXPECT_TRUE(shownMessage());
}

// The gate asks for what a step holds at its peak in the temporary folder: the parts of the set, the encrypted text
// being larger than the archive. A backup whose data needs 1.2 times its size passes; an encrypted one of the same
// data needs more and is stopped with the message. A restore's parts are encrypted as the chosen session was
// stored, whatever the setting says now.
TEST_F(FreeSpaceGateTest, TheTemporaryFolderMustHoldTheLargestSetsPeak) {
    supervisor_->setStorageToDropbox();
    dropbox_->freeSpaceMiB = 1e12;
    // Starts with a double, so the divisions are not integer ones; the result is about 1.395.
    constexpr double kEncrypted = 1.03 * 4 / 3 * 65 / 64;
    const struct {
        bool backup;
        bool setting;
        bool session;
        double peak;
    } cases[] = {{true, false, true, 1.03},
                 {true, true, false, kEncrypted},
                 {false, true, false, 1.03},
                 {false, false, true, kEncrypted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "backup " << c.backup << ", setting " << c.setting << ", session "
                                          << c.session);
        fBackupMode = c.backup;
        fEncryptBackupEnabled = c.setting;
        selection_->sessionEncrypted = c.session;
        // The first two margins lie one percent either side of the limit. The third makes the size
        // free space divided by 1.2 whatever the peak: 1.03 / 1.2 is 0.86 and passes, 1.395 / 1.2
        // is 1.16 and is stopped.
        for (const double margin : {0.99, 1.01, c.peak / 1.2}) {
            gui::Application::shared().resetForTesting();
            // At margin 1 the size times the peak equals the free space exactly. The free space is
            // measured anew for each size, as it may drift.
            const double size = free() / c.peak * margin;
            (c.backup ? deviceData_ : sessionData_)->set(StockAppKind::Notes, size);
            EXPECT_EQ(supervisor_->hasValidFreeSpace(), margin < 1) << margin;
            EXPECT_EQ(shownMessage().has_value(), margin > 1);
        }
        // Takes Notes out of both sets, so a size from this row can't count in the next.
        deviceData_->stockAppChoices().setHas(StockAppKind::Notes, false);
        sessionData_->stockAppChoices().setHas(StockAppKind::Notes, false);
    }
    fEncryptBackupEnabled = false;
}

TEST_F(FreeSpaceGateTest, StorageRoomIsCheckedOnlyInBackupModeWithTheSetting) {
    supervisor_->setStorageToDropbox();
    selection_->largest = std::make_shared<FakeApplication>("Notes+", 150);
    ASSERT_GT(free(), 150) << "the test needs 150 MiB free where it runs";
    // The message for a full storage names this total, not the 150 of the largest set.
    deviceData_->total = 321;

    dropbox_->freeSpaceMiB = 0;
    // Before a backup is asked for the storage's space is not read: unknown, never taken for none.
    EXPECT_TRUE(supervisor_->hasValidFreeSpace(false));
    EXPECT_EQ(shownMessage(), std::nullopt);
    EXPECT_FALSE(supervisor_->hasValidFreeSpace());
    EXPECT_EQ(shownMessage(), fnd::localizedFormat("NO_FREE_SPACE_ON_CLOUD", "Dropbox\u2122", std::string("321 MB")));

    gui::Application::shared().resetForTesting();
    // Some room but less than the 150 needed, which leads to the other message, naming the largest
    // set and both sizes.
    dropbox_->freeSpaceMiB = 100;
    EXPECT_FALSE(supervisor_->hasValidFreeSpace());
    EXPECT_EQ(shownMessage(),
              fnd::localizedFormat("NO_ENOUGH_SPACE_ON_CLOUD", "Notes+", std::string("150 MB"), "Dropbox\u2122",
                                   std::string("100 MB")));

    gui::Application::shared().resetForTesting();
    // The storage still has only 100 free, so passing here shows that the setting alone turns this
    // check off.
    fFreeSpaceCheckEnabled = false;
    EXPECT_TRUE(supervisor_->hasValidFreeSpace());
    fFreeSpaceCheckEnabled = true;
    fBackupMode = false;
    sessionData_->set(StockAppKind::Calendar, 150);
    EXPECT_TRUE(supervisor_->hasValidFreeSpace()) << "restore mode never asks the storage";
    // One MiB more than the set is enough: the storage is weighed against the plain size, not 1.03
    // times it, which would be 154.5.
    dropbox_->freeSpaceMiB = 151;
    fBackupMode = true;
    EXPECT_TRUE(supervisor_->hasValidFreeSpace());
    EXPECT_EQ(shownMessage(), std::nullopt);
}

TEST_F(FreeSpaceGateTest, AddressBookAndEmptySelectionsPass) {
    // Far more than a disk holds, so passing shows that the address book storage skips the
    // weighing.
    selection_->largest = std::make_shared<FakeApplication>("Huge", 1e12);
    supervisor_->setStorageToAddressbook();
    EXPECT_TRUE(supervisor_->hasValidFreeSpace());

    supervisor_->setStorageToLocal();
    selection_->largest = nullptr;
    EXPECT_TRUE(supervisor_->hasValidFreeSpace()) << "nothing selected, nothing to weigh";
    selection_->largest = std::make_shared<FakeApplication>("Empty", 0);
    EXPECT_TRUE(supervisor_->hasValidFreeSpace());
    // Nothing was reset in between, so this covers all three calls above.
    EXPECT_EQ(shownMessage(), std::nullopt);
}

TEST_F(FreeSpaceGateTest, MemoryStatisticsText) {
    const std::string text = Supervisor::memoryUsageString();
    EXPECT_EQ(text.rfind("Memory stats: ", 0), 0u) << text;
    EXPECT_NE(text.find("M Total\t"), std::string::npos) << text;
    EXPECT_NE(text.find("M Used\t"), std::string::npos) << text;
    // Six is the length of "M Free", so this checks how the text ends.
    EXPECT_EQ(text.substr(text.size() - 6), "M Free") << text;
}

} // namespace
} // namespace tessaly
