// A long press on a package row installs the session's package at once, here with the device's real apt-get from a
// signed repository served on 127.0.0.1, and asks for a reload; a second press on that row does nothing. The
// command is built only from an id that is a valid package name, quoted after "--", with APT's checks kept.
#include "SelectionTestSupport.h"

#include "ui/selection/PackageCommand.h"

#include "engine/PackagesRestoreOperation.h"
#include "fnd/threads/NotificationCenter.h"
#include "ui/selection/CydiaCells.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tessaly::selection_testing {
namespace {

constexpr char kRepository[] = "/tmp/repo";
constexpr char kPackage[] = "tessaly-test-alpha";

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string installedStatus(const std::string& id) {
    std::system(("dpkg-query -W -f='${Status}' " + id + " > /tmp/status 2>/dev/null").c_str());
    std::ifstream in("/tmp/status");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A signed flat repository of one package, trusted the way a user would trust it.
void buildRepository() {
    const std::string root = std::string("/tmp/build-") + kPackage;
    sh("rm -rf " + root + " " + kRepository + " && mkdir -p " + root + "/DEBIAN " + kRepository);
    sh("printf 'Package: " + std::string(kPackage) +
       "\\nVersion: 1.0\\nArchitecture: all\\nMaintainer: Test <t@example.invalid>\\nDescription: test\\n' > " + root +
       "/DEBIAN/control");
    sh("dpkg-deb -Zgzip --build " + root + " " + kRepository + "/" + kPackage + ".deb > /dev/null");
    sh(std::string("cd ") + kRepository + " && dpkg-scanpackages -m . /dev/null > Packages 2>/dev/null && "
       "{ echo 'Origin: Tessaly Test'; echo \"Date: $(date -Ru)\"; echo 'SHA256:'; "
       "echo \" $(sha256sum Packages | cut -d' ' -f1) $(stat -c%s Packages) Packages\"; } > Release");
    sh(std::string("export GNUPGHOME=/tmp/gnupg && rm -rf $GNUPGHOME && mkdir -m 700 $GNUPGHOME && "
                   "gpg --batch --quiet --passphrase '' --quick-gen-key 'Tessaly Test <t@example.invalid>' rsa2048 sign "
                   "never 2>/dev/null && cd ") +
       kRepository + " && gpg --batch --quiet --yes --clearsign -o InRelease Release && "
       "gpg --export > /etc/apt/trusted.gpg.d/tessaly-test.gpg");
}

class PackageLongPressTest : public SelectionTest {};

TEST_F(PackageLongPressTest, CommandsTakeOnlyValidIdsQuotedAfterTheOptions) {
    using package_command::Action;
    using package_command::commandFor;
    EXPECT_EQ(commandFor(Action::Install, "com.example.tweak+1", false),
              "apt-get -y -m install -- 'com.example.tweak+1' < /dev/null");
    EXPECT_EQ(commandFor(Action::Install, "com.example.tweak", true),
              "apt-get -y -m --force-yes install -- 'com.example.tweak' < /dev/null");
    EXPECT_EQ(commandFor(Action::Remove, "com.example.tweak", true),
              "apt-get -y -m remove -- 'com.example.tweak' < /dev/null");
    for (const char* hostile : {"", "-oAPT::Get::AllowUnauthenticated=1", "a b", "x;reboot", "$(reboot)", "x'y", "a/b"}) {
        EXPECT_FALSE(commandFor(Action::Install, hostile, false)) << hostile;
        EXPECT_FALSE(package_command::start(Action::Remove, hostile, nullptr)) << hostile;
    }
    fnd::MainQueue::runUntilIdle();
    EXPECT_TRUE(shell_->commandsContaining("apt-get -y -m").empty());
}

TEST_F(PackageLongPressTest, LongPressInstallsTheSessionPackageAndAsksForAReload) {
    buildRepository();
    httplib::Server server;
    server.set_mount_point("/", kRepository);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    sh("rm -f /etc/apt/sources.list.d/*.list && echo 'deb http://127.0.0.1:" + std::to_string(port) +
       "/ ./' > /etc/apt/sources.list.d/test.list && apt-get update -qq < /dev/null > /dev/null 2>&1");

    makeCurrentSession({{"Alpha", kPackage}});
    auto tabs = openTabs(false);
    ASSERT_TRUE(tabs);
    auto tab = shownTab<CydiaSelectableOptionsViewController>(tabs);
    ASSERT_TRUE(tab);
    auto cell = std::dynamic_pointer_cast<CydiaPackageCell>(tab->dataTableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell && cell->package());
    ASSERT_EQ(cell->package()->packageName(), kPackage);

    bool reloadAsked = false;
    auto token = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        "RELOAD_DATA_NEEDED", [&](const fnd::Notification&) { reloadAsked = true; });
    driver_.longPress(cell->viewId());
    ASSERT_TRUE(driver_.frontSheet());
    driver_.pressSheetButton(L("INSTALL_NOW_BUTTON"));
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return reloadAsked; }, 600, 300));
    fnd::NotificationCenter::shared().removeObserver(token);
    EXPECT_EQ(installedStatus(kPackage), "install ok installed");
    EXPECT_EQ(shell_->commandsContaining(std::string("install -- '") + kPackage + "'").size(), 1u);
    EXPECT_TRUE(shell_->commandsContaining("--force-yes").empty()) << "APT's checks stay on";

    // The row has let go of its package until the list is filled again.
    driver_.settle();
    driver_.longPress(cell->viewId());
    EXPECT_FALSE(driver_.frontSheet());

    server.stop();
    serving.join();
    sh(std::string("dpkg --purge ") + kPackage + " > /dev/null 2>&1");
}

// "Remove now" in backup mode: once apt-get has removed the package, its row leaves the list on show and it is no
// longer chosen, without leaving the tab; a removal that fails leaves the row.
TEST_F(PackageLongPressTest, ARemovedPackageLeavesTheListOnShowAtOnce) {
    auto tabs = openTabs(true);
    ASSERT_TRUE(tabs);
    std::shared_ptr<CydiaSelectableOptionsViewController> tab;
    for (int index = 0; !tab && index < static_cast<int>(tabs->viewControllers().size()); ++index) {
        driver_.selectTab(index);
        driver_.settle();
        tab = shownTab<CydiaSelectableOptionsViewController>(tabs);
    }
    ASSERT_TRUE(tab);
    const auto rows = [&] {
        std::vector<std::string> ids;
        auto table = tab->dataTableView();
        for (int section = 0; section < table->numberOfSections(); ++section)
            for (int row = 0; row < table->numberOfRowsInSection(section); ++row)
                if (auto cell = std::dynamic_pointer_cast<CydiaPackageCell>(
                        tab->cellForRowAtIndexPath(*table, gui::IndexPath::forRow(row, section)));
                    cell && cell->package())
                    ids.push_back(cell->package()->packageName());
        return ids;
    };
    struct Case {
        int status;
        bool leaves;
    };
    int status = 0;
    shell_->onCommandContaining("apt-get -y -m remove", [&status](const std::string&) { return status; });
    for (const Case& c : {Case{100, false}, Case{0, true}}) {
        status = c.status;
        // A row lets go of its package after a long press, until the list is filled again.
        tab->dataTableView()->reloadData();
        driver_.settle();
        auto cell = std::dynamic_pointer_cast<CydiaPackageCell>(
            tab->dataTableView()->cellForRowAtIndexPath(gui::IndexPath::forRow(0, 0)));
        ASSERT_TRUE(cell && cell->package());
        const auto package = cell->package();
        const std::string id = package->packageName();
        ASSERT_TRUE(package->isBackupSelected());
        const size_t removals = shell_->commandsContaining("remove -- '" + id + "'").size();
        driver_.longPress(cell->viewId());
        ASSERT_TRUE(driver_.frontSheet());
        driver_.pressSheetButton(L("REMOVE_NOW_BUTTON"));
        EXPECT_TRUE(fnd::MainQueue::runUntil(
            [&] { return shell_->commandsContaining("remove -- '" + id + "'").size() == removals + 1; }, 60, 30));
        driver_.settle();
        const auto shown = rows();
        EXPECT_EQ(std::find(shown.begin(), shown.end(), id) == shown.end(), c.leaves) << id;
        EXPECT_EQ(package->isBackupSelected(), !c.leaves) << id;
        // The header counts what the list shows: a removed package is no longer one of them ("33/34" before).
        size_t chosen = 0;
        for (const auto& shownId : shown) {
            for (const auto& known : manager_->currentPackages().items()) {
                if (known->packageName() == shownId && known->isBackupSelected()) ++chosen;
            }
        }
        EXPECT_EQ(statusText(*tab), fnd::format(L("SELECTED_PACKAGES_LABEL"), chosen, shown.size())) << id;
    }
}

} // namespace
} // namespace tessaly::selection_testing
