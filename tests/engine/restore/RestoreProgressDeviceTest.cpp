// The bar of a whole restore run, inside a device with the local folder as storage: where it stands as each item's
// first file is fetched, read from the progress reports in the order the screen gets them.
#include "RestoreTestSupport.h"

#include "core/NotificationNames.h"
#include "fnd/threads/NotificationCenter.h"
#include "model/Application.h"

#include <algorithm>
#include <mutex>

namespace tessaly::testing {
namespace {

constexpr char kOldContainer[] = "/var/mobile/Containers/Data/Application/0A1B-OLD";
constexpr char kNewContainer[] = "/var/mobile/Containers/Data/Application/0A1B-NEW";

// The fractions posted for the bar, with a mark where the storage was asked for a file: both reach the main queue
// in the order the run made them.
class BarRecording {
public:
    BarRecording() {
        token_ = fnd::NotificationCenter::shared().addObserver(kUpdateProgressNotification, [this](const auto& posted) {
            if (const auto* fraction = posted.template objectAs<double>()) add({*fraction, {}});
        });
    }
    ~BarRecording() { fnd::NotificationCenter::shared().removeObserver(token_); }

    void markFetch(const std::string& name) {
        fnd::MainQueue::async([this, name] { add({-1, name}); });
    }
    std::vector<double> fractions() const {
        std::vector<double> values;
        for (const Entry& entry : entries()) {
            if (entry.fetched.empty()) values.push_back(entry.fraction);
        }
        return values;
    }
    // The bar as the fetch of `name` began; -1 when it was never asked for.
    double atFetchOf(const std::string& name) const {
        double bar = 0;
        for (const Entry& entry : entries()) {
            if (entry.fetched.empty()) bar = entry.fraction;
            else if (entry.fetched == name) return bar;
        }
        return -1;
    }

private:
    struct Entry {
        double fraction;
        std::string fetched;
    };
    void add(Entry entry) {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(entry));
    }
    std::vector<Entry> entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
    fnd::NotificationCenter::Token token_{};
};

class RestoreProgressTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        // The run's own clean-up must not reach the network.
        sh("rm -f /etc/apt/sources.list.d/*.list");
        sh("mkdir -p /var/mobile/Library/Calendar /var/mobile/Library/Notes /var/mobile/Library/Safari");
        // Calendar comes in several parts, the others in one.
        sh("head -c 20000 /dev/urandom > /var/mobile/Library/Calendar/Calendar.sqlitedb");
        sh("printf 'a note' > /var/mobile/Library/Notes/notes.sqlite");
        sh("printf 'bookmarks' > /var/mobile/Library/Safari/Bookmarks.db");
        sh(std::string("rm -rf ") + kOldContainer + " " + kNewContainer + " && mkdir -p " + kOldContainer +
           "/Documents " + kNewContainer);
        sh(std::string("printf 'level 7' > ") + kOldContainer + "/Documents/save.dat");
        useHookedStorage();
        hooked_->beforeFetch = [this](const std::string& name) { bar_.markFetch(name); };
    }

    // The three kinds and one application's data on the storage, the session recording each one's size in MiB.
    void storeSession(double calendar, double notes, double safari, double application) {
        auto session = makeCurrentSession();
        const std::pair<StockAppKind, double> kinds[] = {
            {StockAppKind::Calendar, calendar}, {StockAppKind::Notes, notes}, {StockAppKind::Safari, safari}};
        for (const auto& [kind, size] : kinds) {
            session->stockAppChoices().setHas(kind, true);
            session->stockAppChoices().setSize(kind, size);
        }
        storeKind(*session, "CALENDAR", {"var/mobile/Library/Calendar"}, false);
        storeKind(*session, "NOTES", {"var/mobile/Library/Notes"}, false);
        storeKind(*session, "SAFARI", {"var/mobile/Library/Safari"}, false);

        auto game = std::make_shared<Application>("Game");
        game->setSelected(true);
        game->setInstalled(true);
        game->setDocumentPath(std::string(kNewContainer) + "/Documents");
        game->setLibraryPath(std::string(kOldContainer) + "/Library");
        game->setDocumentsDirSize(application, Application::kMiB);
        game->setLibraryDirSize(0, Application::kBytes);
        session->setApplications(std::vector<std::shared_ptr<Application>>{game});
        const fs::path applications = sessionFolder(*session) / archive_layout::kApplicationsData;
        fs::create_directories(applications);
        sh("tar -cjf " + dev::shellQuote((applications / game->archiveName()).string()) + " -C / " +
           dev::shellQuote(std::string(kOldContainer + 1) + "/Documents"));
        sh(std::string("rm -rf ") + kOldContainer);
    }

    BarRecording bar_;
};

// Each item fills a share of the bar by the size the session records for it, the application's data as the data
// kinds; the bar moves within a kind as its parts come and within the application as its archive is unpacked, only
// rises, and is full at the end.
TEST_F(RestoreProgressTest, EachItemMovesTheBarByItsRecordedSize) {
    struct Item {
        const char* firstFetch;
        double mebibytes;
    };
    const Item items[] = {
        {"CALENDAR.idx", 30}, {"NOTES.idx", 10}, {"SAFARI.idx", 20}, {"APPLICATIONS_DATA/Game.tbz", 40}};
    storeSession(30, 10, 20, 40);

    runRestore();

    const std::vector<double> fractions = bar_.fractions();
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << ::testing::PrintToString(fractions);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(fs::exists(std::string(kNewContainer) + "/Documents/save.dat"));

    // From the first kind on the bar is the data's: each item's share runs to where the next one starts.
    const double dataStart = bar_.atFetchOf(items[0].firstFetch);
    ASSERT_GE(dataStart, 0);
    ASSERT_LT(dataStart, 1);
    for (size_t i = 0; i < std::size(items); ++i) {
        const double start = bar_.atFetchOf(items[i].firstFetch);
        const double end = i + 1 < std::size(items) ? bar_.atFetchOf(items[i + 1].firstFetch) : 1.0;
        EXPECT_NEAR((end - start) / (1 - dataStart), items[i].mebibytes / 100, 1e-4) << items[i].firstFetch;
    }
    const double calendarPart = bar_.atFetchOf("CALENDAR-001");
    EXPECT_GT(calendarPart, dataStart) << "the second part of Calendar finds the bar where the first left it";
    EXPECT_LT(calendarPart, bar_.atFetchOf("NOTES.idx"));
    const double applicationStart = bar_.atFetchOf("APPLICATIONS_DATA/Game.tbz");
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(),
                            [&](double fraction) { return fraction > applicationStart && fraction < 1; }))
        << "the application's unpack moves the bar before the end";
}

// Items the session has no measure of each still take a share, so that the bar does not stand still over them.
TEST_F(RestoreProgressTest, ItemsWithoutAMeasureStillMoveTheBar) {
    storeSession(0, 0, 0, 0);

    runRestore();

    const double notes = bar_.atFetchOf("NOTES.idx");
    const double safari = bar_.atFetchOf("SAFARI.idx");
    const double application = bar_.atFetchOf("APPLICATIONS_DATA/Game.tbz");
    EXPECT_LT(bar_.atFetchOf("CALENDAR.idx"), notes);
    EXPECT_LT(notes, safari);
    EXPECT_LT(safari, application);
    EXPECT_LT(application, 1.0);
}

} // namespace
} // namespace tessaly::testing
