// The package step with the device's real apt-get and dpkg: packages come from a signed repository that the test
// builds with dpkg-deb and dpkg-scanpackages, signs with gpg and serves on 127.0.0.1, or from saved package files on
// the storage. APT keeps its signature checks: the repository's key is trusted the way a user would trust it.
#include "RestoreTestSupport.h"
#include "tests/engine/debs/LoopbackRepository.h"

#include <thread>

#include "core/Mirrors.h"
#include "fnd/Localization.h"
#include "engine/PackagesRestoreOperation.h"
#include "engine/RestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "model/CydiaFile.h"
#include "model/RepositorySource.h"

namespace tessaly::testing {
namespace {

constexpr char kRepository[] = "/tmp/repo";
constexpr char kLooseDebs[] = "/tmp/debs";
// dpkg unpacks the package and prints "Setting up" before it runs this; the package stays half-configured.
constexpr char kFailingSetUp[] = "echo set-up failed >&2; exit 1";
// Kills the dpkg that runs it, once: a restore stopped inside dpkg (the phone restarted, the program was killed).
constexpr char kKillDpkgMark[] = "/tmp/kill-dpkg";
constexpr char kKillingPreinst[] = "if [ -e /tmp/kill-dpkg ]; then rm -f /tmp/kill-dpkg; kill -9 $PPID; sleep 5; fi";

// A session package: name, id, version, maintainer, section, dependencies.
std::shared_ptr<CydiaFile> oldPackage(const std::string& id, const std::string& version, bool selected) {
    auto package = std::make_shared<CydiaFile>(id + "\t" + id + "\t" + version + "\tTest\tTweaks\t");
    package->setRestoreSelected(selected);
    package->setTopLevel(true);
    return package;
}

class PackagesRestoreTest : public RestoreTest {
protected:
    static void SetUpTestSuite() {
        repository_ = new LoopbackRepository(kRepository, {{"tessaly-test-alpha", "1.0"},
                                                            {"tessaly-test-beta", "1:2.0"},
                                                            {"tessaly-test-gamma", "1.0-1"},
                                                            {"tessaly-test-iota", "1.0"},
                                                            {"tessaly-test-broken", "1.0", kFailingSetUp},
                                                            {"tessaly-test-mu", "1.0"},
                                                            {"tessaly-test-nu", "2.0"},
                                                            {"tessaly-test-rival", "1.0", {}, {},
                                                             "Conflicts: tessaly-test-own\\n"},
                                                            {"tessaly-test-sigma", "2.0"},
                                                            {"tessaly-test-needy", "1.0", {}, {},
                                                             "Depends: tessaly-test-gone\\n"},
                                                            {"tessaly-test-omicron", "1.0"},
                                                            {"tessaly-test-pi", "1.0"},
                                                            {"tessaly-test-upsilon", "1.0"},
                                                            {"tessaly-test-phi", "1.0"},
                                                            {"tessaly-test-psi", "1.0"}});
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-delta", "1.0");
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-epsilon", "2:0.5");
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-theta", "3.0");
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-kappa", "1.0", kFailingSetUp);
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-own", "1.0");
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-xi", "1.0");
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-tau", "1.0", {}, {}, {},
                                         "Conflicts: tessaly-test-own\\nReplaces: tessaly-test-own\\n");
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-omicron", "1.0", {}, {}, kKillingPreinst);
        LoopbackRepository::buildPackage("/tmp/stuck", "tessaly-test-stuck", "1.0", {}, {}, kKillingPreinst);
        LoopbackRepository::buildPackage(kLooseDebs, "tessaly-test-chi", "1.0", {}, {}, {},
                                         "Conflicts: tessaly-test-own\\n");
        LoopbackRepository::buildPackage("/tmp/installed", "tessaly-test-xi", "2.0");
        LoopbackRepository::buildPackage("/tmp/installed", "tessaly-test-sigma", "1.0");
    }

    static void TearDownTestSuite() {
        delete repository_;
        repository_ = nullptr;
    }

    void SetUp() override {
        RestoreTest::SetUp();
        // Only the test's repository: the device's own ones are not reachable.
        sh("rm -f /etc/apt/sources.list.d/*.list");
        fRestoreFromDebsEnabled = false;
    }

    void TearDown() override {
        fRestoreFromDebsEnabled = false;
        RestoreTest::TearDown();
    }

    // Flat repositories at `links`, chosen for the restore.
    static std::vector<std::shared_ptr<RepositorySource>> chosenRepositories(const std::vector<std::string>& links) {
        std::vector<std::shared_ptr<RepositorySource>> repositories;
        for (const std::string& link : links) {
            auto source = std::make_shared<RepositorySource>(fnd::Value::dictionary(
                {{"URI", link}, {"Distribution", "./"}, {"Type", "deb"}, {"Sections", fnd::Value::array()}}));
            source->setSelected(true);
            repositories.push_back(source);
        }
        return repositories;
    }

    std::shared_ptr<BackupSession> sessionWith(const std::vector<std::shared_ptr<CydiaFile>>& packages) {
        auto session = makeCurrentSession();
        session->setRepositorySources(chosenRepositories({repository_->uri()}));
        CydiaFileManager::sharedCydiaFileManager()->currentUserRepoSources().clear();
        CydiaFileManager::sharedCydiaFileManager()->oldPackages().replace(packages);
        return session;
    }

    // A package that a failed set-up left half-configured would fail every later install of the suite.
    static void purge(const std::string& id) { LoopbackRepository::run("dpkg --purge --force-all " + id + " > /dev/null 2>&1"); }

    size_t installAttempts(const std::string& id) const {
        return shell_->commandsContaining("install -- '" + id + "' ").size();
    }

    static LoopbackRepository* repository_;
};

LoopbackRepository* PackagesRestoreTest::repository_ = nullptr;

TEST_F(PackagesRestoreTest, InstallsFromTheSignedRepositoryWithTheRealAptGet) {
    const auto alpha = oldPackage("tessaly-test-alpha", "1.0", true);
    const auto beta = oldPackage("tessaly-test-beta", "1:2.0", true);
    const auto gamma = oldPackage("tessaly-test-gamma", "1.0-1", true);
    const auto missing = oldPackage("tessaly-test-missing", "1.0", true);
    const auto skipped = oldPackage("tessaly-test-skipped", "1.0", false);
    sessionWith({alpha, beta, missing, gamma, skipped});

    auto run = std::make_shared<RestoreOperation>();
    runOffMainThread(run);
    run->waitForCleanUpForTesting();

    for (const auto& package : {alpha, beta, gamma}) {
        EXPECT_EQ(LoopbackRepository::installedStatus(package->packageName()), "install ok installed") << package->installLog();
        EXPECT_TRUE(package->isSuccessfullyInstalled()) << package->installLog();
        EXPECT_EQ(installAttempts(package->packageName()), 1u);
    }
    EXPECT_EQ(installAttempts("tessaly-test-missing"), 5u);
    EXPECT_THAT(missing->installLog(), ::testing::HasSubstr("Unable to locate package tessaly-test-missing"));
    EXPECT_EQ(installAttempts("tessaly-test-skipped"), 0u);

    // Restored again, an installed package takes one attempt and says so.
    shell_->clear();
    const auto again = oldPackage("tessaly-test-alpha", "1.0", true);
    sessionWith({again});
    runOffMainThread(std::make_shared<PackagesRestoreOperation>());
    EXPECT_EQ(installAttempts("tessaly-test-alpha"), 1u);
    EXPECT_THAT(again->installLog(), ::testing::HasSubstr("tessaly-test-alpha is already the newest version"));
}

TEST_F(PackagesRestoreTest, APackageWhoseSetUpFailsIsReportedByName) {
    const auto broken = oldPackage("tessaly-test-broken", "1.0", true);
    const auto iota = oldPackage("tessaly-test-iota", "1.0", true);
    sessionWith({broken, iota});

    auto run = std::make_shared<RestoreOperation>();
    runOffMainThread(run);
    run->waitForCleanUpForTesting();
    lastRun() = run;

    // Its log went as far as "Setting up": only the tool's status and dpkg's state tell that it is not installed.
    EXPECT_THAT(broken->installLog(), ::testing::HasSubstr("Setting up tessaly-test-broken"));
    EXPECT_THAT(LoopbackRepository::installedStatus("tessaly-test-broken"), ::testing::HasSubstr("half-configured"));
    EXPECT_THAT(broken->installLog(), ::testing::HasSubstr("dpkg holds the package as \"install ok half-configured\""));
    EXPECT_EQ(installAttempts("tessaly-test-broken"), 5u);
    // The package after it installs, though apt-get meets the broken one's set-up again on the way.
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-iota"), "install ok installed") << iota->installLog();
    EXPECT_EQ(installAttempts("tessaly-test-iota"), 1u);
    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->isComplete());
    ASSERT_EQ(report->problems.size(), 1u) << report->problemLines();
    EXPECT_EQ(report->problems.front().item, "tessaly-test-broken");
    EXPECT_EQ(report->problems.front().reason, RestoreReason::PackageFailed);
    purge("tessaly-test-broken");
}

TEST_F(PackagesRestoreTest, InstallsOnlyTheSavedFilesItFetchedAndChecked) {
    fRestoreFromDebsEnabled = true;
    const auto delta = oldPackage("tessaly-test-delta", "1.0", true);
    const auto epsilon = oldPackage("tessaly-test-epsilon", "2:0.5", true);
    const auto impostor = oldPackage("tessaly-test-zeta", "1.0", true);
    const auto unsaved = oldPackage("tessaly-test-eta", "1.0", true);
    const auto otherVersion = oldPackage("tessaly-test-theta", "2.0", true);
    const auto kappa = oldPackage("tessaly-test-kappa", "1.0", true);
    auto session = sessionWith({delta, impostor, epsilon, unsaved, otherVersion, kappa});
    const fs::path debs = sessionFolder(*session) / "DEBS";
    fs::create_directories(debs);
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-delta.deb", debs / "tessaly-test-delta_1.0_iphoneos-arm.deb");
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-epsilon.deb",
                  debs / "tessaly-test-epsilon_2%3a0.5_iphoneos-arm.deb");
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-kappa.deb", debs / "tessaly-test-kappa_1.0_iphoneos-arm.deb");
    // Stored under zeta's name, it holds another package.
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-delta.deb", debs / "tessaly-test-zeta_1.0_iphoneos-arm.deb");
    // Stored under theta 2.0's name, it holds theta 3.0.
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-theta.deb", debs / "tessaly-test-theta_2.0_iphoneos-arm.deb");

    auto step = std::make_shared<PackagesRestoreOperation>();
    runOffMainThread(step);

    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-delta"), "install ok installed") << delta->installLog();
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-epsilon"), "install ok installed") << epsilon->installLog();
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-zeta"), "");
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-theta"), "");
    EXPECT_THAT(impostor->installLog(), ::testing::HasSubstr("holds <tessaly-test-delta 1.0 all>"));
    EXPECT_THAT(otherVersion->installLog(), ::testing::HasSubstr("holds <tessaly-test-theta 3.0 all>, not the "
                                                                 "<tessaly-test-theta 2.0>"));
    EXPECT_THAT(LoopbackRepository::installedStatus("tessaly-test-kappa"), ::testing::HasSubstr("half-configured"));
    purge("tessaly-test-kappa");
    // The two refused files, the one missing and the one whose set-up failed are what the restore reports.
    std::vector<std::pair<std::string, RestoreReason>> problems;
    for (const auto& problem : step->problems()) problems.emplace_back(problem.item, problem.reason);
    EXPECT_THAT(problems, ::testing::UnorderedElementsAre(
                              std::pair<std::string, RestoreReason>{"tessaly-test-zeta", RestoreReason::PackageMismatch},
                              std::pair<std::string, RestoreReason>{"tessaly-test-theta", RestoreReason::PackageMismatch},
                              std::pair<std::string, RestoreReason>{"tessaly-test-eta", RestoreReason::NotFetched},
                              std::pair<std::string, RestoreReason>{"tessaly-test-kappa", RestoreReason::PackageFailed}));
    EXPECT_THAT(unsaved->installLog(), ::testing::HasSubstr("Couldn't fetch <tessaly-test-eta_1.0_iphoneos-arm.deb>"));
    // One file missing from a session that holds them is that package's problem, not a session without files.
    EXPECT_FALSE(step->installedFromRepositoriesInstead());
    // dpkg saw only the three checked files, quoted, after "--".
    const auto installs = shell_->commandsContaining("dpkg -i -- ");
    ASSERT_EQ(installs.size(), 3u);
    EXPECT_THAT(installs[0], ::testing::HasSubstr("/tessaly-test-delta_1.0_iphoneos-arm.deb'"));
    EXPECT_THAT(installs[1], ::testing::HasSubstr("/tessaly-test-epsilon_2%3a0.5_iphoneos-arm.deb'"));
    EXPECT_TRUE(shell_->commandsContaining("apt-get -y -m install").empty());
    // Their output is read back: every package tool speaks the C locale.
    for (const char* tool : {"apt-get ", "dpkg "}) {
        for (const auto& command : shell_->commandsContaining(tool)) {
            EXPECT_THAT(command, ::testing::HasSubstr("(export LC_ALL=C; ")) << command;
        }
    }
}

// "Restore package from DEB" on, and a session made with the package files off: the storage is asked for the first
// package's file only, and the packages come from the repositories.
TEST_F(PackagesRestoreTest, ASessionWithoutPackageFilesInstallsFromTheRepositories) {
    fRestoreFromDebsEnabled = true;
    useHookedStorage();
    const auto mu = oldPackage("tessaly-test-mu", "1.0", true);
    const auto nu = oldPackage("tessaly-test-nu", "2.0", true);
    sessionWith({mu, nu});

    const auto run = runRestore();

    for (const auto& package : {mu, nu}) {
        EXPECT_EQ(LoopbackRepository::installedStatus(package->packageName()), "install ok installed")
            << package->installLog();
    }
    for (const auto& fetched : hooked_->fetched()) {
        EXPECT_THAT(fetched, ::testing::StartsWith("DEBS/tessaly-test-mu_1.0_")) << fetched;
    }
    EXPECT_FALSE(hooked_->fetched().empty());
    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isComplete()) << report->problemLines();
    // The end alert says where the packages came from, since it was not where the person asked.
    EXPECT_EQ(report->noticeLines(),
              "This backup holds no package files, so the restore took the packages from their repositories instead.");
}

// An upgrade whose unpack fails leaves the older version "install ok installed", and dpkg's error list names the
// archive, not the package: only the version dpkg holds tells that the session's was not restored.
TEST_F(PackagesRestoreTest, AFailedUpgradeOverAnOlderVersionIsReportedFailed) {
    constexpr char kLambda[] = "tessaly-test-lambda";
    LoopbackRepository::buildPackage("/tmp/lambda-1.0", kLambda, "1.0");
    sh("dpkg -i /tmp/lambda-1.0/tessaly-test-lambda.deb > /dev/null");
    LoopbackRepository::buildPackage(kLooseDebs, kLambda, "1.1", {}, {}, "echo unpack refused >&2; exit 1");
    fRestoreFromDebsEnabled = true;
    const auto lambda = oldPackage(kLambda, "1.1", true);
    auto session = sessionWith({lambda});
    const fs::path debs = sessionFolder(*session) / "DEBS";
    fs::create_directories(debs);
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-lambda.deb", debs / "tessaly-test-lambda_1.1_iphoneos-arm.deb");

    auto step = std::make_shared<PackagesRestoreOperation>();
    runOffMainThread(step);

    EXPECT_EQ(LoopbackRepository::installedStatus(kLambda), "install ok installed");
    EXPECT_THAT(lambda->installLog(), ::testing::HasSubstr("dpkg holds version 1.0, older than the 1.1"));
    ASSERT_EQ(step->problems().size(), 1u);
    EXPECT_EQ(step->problems().front().item, kLambda);
    EXPECT_EQ(step->problems().front().reason, RestoreReason::PackageFailed);
    purge(kLambda);
}

// The file a scripted command writes to after `redirection` (which ends in the opening double quote).
std::string redirectedFile(const std::string& command, const std::string& redirection) {
    const size_t start = command.rfind(redirection) + redirection.size();
    return command.substr(start, command.find('"', start) - start);
}

// APT refuses a package it cannot authenticate: scripted logs, since a real unsigned repository is dropped by
// apt-get update before any install is tried.
TEST_F(PackagesRestoreTest, ForcesAnUnauthenticatedPackageOnlyWhenTheSettingAllowsIt) {
    const std::string log = Supervisor::sharedSupervisor().temporaryDirectory() + "/installLog.txt";
    shell_->onCommandContaining("apt-get update", [](const std::string&) { return 0; });
    // The forced install ends well, and dpkg holds the package as installed afterwards.
    shell_->onCommandContaining("--force-yes install", [log](const std::string& command) {
        std::ofstream(log) << "Setting up tessaly-test-unsigned (1.0) ...\n";
        std::ofstream(redirectedFile(command, "echo $? > \"")) << "0\n";
        return 0;
    });
    shell_->onCommandContaining("dpkg-query -W -f='${Status}\\n${Version}' -- 'tessaly-test-unsigned'",
                                [](const std::string& command) {
        std::ofstream(redirectedFile(command, "1>\"")) << "install ok installed\n1.0";
        return 0;
    });
    shell_->onCommandContaining("install -- 'tessaly-test-unsigned'", [log](const std::string&) {
        std::ofstream(log) << "E: There were unauthenticated packages and -y was used without --force-yes\n";
        return 0;
    });
    auto& supervisor = Supervisor::sharedSupervisor();
    for (const bool allowed : {false, true}) {
        shell_->clear();
        supervisor.lowLevelStorePreferencesData(allowed, PackagesRestoreOperation::kAllowUnauthenticatedPackagesKey);
        const auto unsigned_ = oldPackage("tessaly-test-unsigned", "1.0", true);
        sessionWith({unsigned_});
        runOffMainThread(std::make_shared<PackagesRestoreOperation>());

        const auto forced = shell_->commandsContaining("--force-yes install");
        if (allowed) {
            ASSERT_EQ(forced.size(), 1u);
            EXPECT_THAT(forced[0], ::testing::HasSubstr("(export LC_ALL=C; apt-get -y -m --no-remove --force-yes install -- "
                                                        "'tessaly-test-unsigned' 1>\"" + log + "\" 2>&1 < /dev/null)"));
            EXPECT_TRUE(unsigned_->isSuccessfullyInstalled());
        } else {
            EXPECT_TRUE(forced.empty());
            EXPECT_EQ(installAttempts("tessaly-test-unsigned"), 1u);
            EXPECT_THAT(unsigned_->installLog(), ::testing::HasSubstr("AllowUnauthenticatedPackages"));
        }
    }
    supervisor.lowLevelStorePreferencesData(fnd::Value(), PackagesRestoreOperation::kAllowUnauthenticatedPackagesKey);
}

std::vector<std::pair<std::string, RestoreReason>> problemsOf(const RestoreOperationReport& report) {
    std::vector<std::pair<std::string, RestoreReason>> problems;
    for (const auto& problem : report.problems) problems.emplace_back(problem.item, problem.reason);
    return problems;
}

// What the person reads of one item in the end alert: its line, "<item>: <reason>".
std::string lineOf(const std::string& item, const char* reasonKey) {
    return item + ": " + fnd::localizedString(reasonKey);
}

// A package that conflicts with one the phone has, one the phone holds at an older version and one whose dependency
// no repository offers: nothing of the phone's is removed or changed, each is tried once where a repeat cannot help,
// and each is named with its own cause and advice, never with "check the storage".
TEST_F(PackagesRestoreTest, NothingIsRemovedAndEachRefusalIsNamedWithItsCause) {
    sh("dpkg -i /tmp/debs/tessaly-test-own.deb > /dev/null");
    sh("dpkg -i /tmp/installed/tessaly-test-sigma.deb > /dev/null && apt-mark hold tessaly-test-sigma > /dev/null");
    const auto rival = oldPackage("tessaly-test-rival", "1.0", true);
    const auto sigma = oldPackage("tessaly-test-sigma", "2.0", true);
    const auto needy = oldPackage("tessaly-test-needy", "1.0", true);
    sessionWith({rival, sigma, needy});

    runRestore();

    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-own"), "install ok installed");
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-rival"), "");
    EXPECT_EQ(installedPackage("tessaly-test-sigma").version, "1.0");
    EXPECT_EQ(installAttempts("tessaly-test-rival"), 1u);
    EXPECT_EQ(installAttempts("tessaly-test-sigma"), 1u);
    EXPECT_THAT(rival->installLog(), ::testing::HasSubstr("installing it would remove tessaly-test-own"));
    for (const auto& command : shell_->commandsContaining("apt-get -y -m ")) {
        EXPECT_THAT(command, ::testing::HasSubstr(" --no-remove")) << command;
    }
    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_THAT(problemsOf(*report),
                ::testing::UnorderedElementsAre(
                    std::pair<std::string, RestoreReason>{"tessaly-test-rival", RestoreReason::PackageConflict},
                    std::pair<std::string, RestoreReason>{"tessaly-test-sigma", RestoreReason::PackageHeld},
                    std::pair<std::string, RestoreReason>{"tessaly-test-needy", RestoreReason::PackageNotOffered}));
    const std::string advice = report->restoreAgainAdvice();
    for (const char* key : {"RESTORE_ADVICE_PACKAGE_CONFLICT", "RESTORE_ADVICE_PACKAGE_HELD",
                            "RESTORE_ADVICE_PACKAGE_NOT_OFFERED"}) {
        EXPECT_THAT(advice, ::testing::HasSubstr(fnd::localizedString(key))) << advice;
    }
    EXPECT_THAT(advice, ::testing::Not(::testing::HasSubstr(fnd::localizedString("RESTORE_AGAIN_ADVICE"))));
    sh("apt-mark unhold tessaly-test-sigma > /dev/null");
    purge("tessaly-test-sigma");
    purge("tessaly-test-own");
}

// From the saved package files as from the repositories, a newer version on the phone stays, and its log says so;
// and a file that conflicts with and replaces a package of the phone, which dpkg would remove, is not installed.
TEST_F(PackagesRestoreTest, TheSavedFilesKeepANewerVersionAndRemoveNothing) {
    sh("dpkg -i /tmp/installed/tessaly-test-xi.deb /tmp/debs/tessaly-test-own.deb > /dev/null");
    fRestoreFromDebsEnabled = true;
    const auto xi = oldPackage("tessaly-test-xi", "1.0", true);
    const auto tau = oldPackage("tessaly-test-tau", "1.0", true);
    auto session = sessionWith({xi, tau});
    const fs::path debs = sessionFolder(*session) / "DEBS";
    fs::create_directories(debs);
    for (const char* id : {"tessaly-test-xi", "tessaly-test-tau"}) {
        fs::copy_file(std::string(kLooseDebs) + "/" + id + ".deb", debs / (std::string(id) + "_1.0_iphoneos-arm.deb"));
    }

    auto step = std::make_shared<PackagesRestoreOperation>();
    runOffMainThread(step);

    EXPECT_EQ(installedPackage("tessaly-test-xi").version, "2.0");
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-own"), "install ok installed");
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-tau"), "");
    EXPECT_TRUE(shell_->commandsContaining("dpkg -i -- ").empty());
    EXPECT_TRUE(xi->isAlreadyInstalled()) << xi->installLog();
    EXPECT_THAT(xi->installLog(), ::testing::HasSubstr("this backup holds 1.0, so the newer version installed on this "
                                                       "device was kept"));
    EXPECT_THAT(tau->installLog(), ::testing::HasSubstr("installing it would remove tessaly-test-own"));
    ASSERT_EQ(step->problems().size(), 1u);
    EXPECT_EQ(step->problems().front().item, "tessaly-test-tau");
    EXPECT_EQ(step->problems().front().reason, RestoreReason::PackageConflict);
    purge("tessaly-test-xi");
    purge("tessaly-test-own");
}

// A dpkg killed in a package's pre-install script leaves its work half-done, and apt-get then refuses every install
// until "dpkg --configure -a" has run: the restore runs it first and finishes the half-installed package.
TEST_F(PackagesRestoreTest, ARestoreStoppedInsideDpkgIsFinishedByRestoringAgain) {
    sh(std::string("touch ") + kKillDpkgMark);
    (void)std::system("dpkg -i /tmp/debs/tessaly-test-omicron.deb > /dev/null 2>&1");
    ASSERT_THAT(LoopbackRepository::installedStatus("tessaly-test-omicron"), ::testing::HasSubstr("half-installed"));
    const auto omicron = oldPackage("tessaly-test-omicron", "1.0", true);
    const auto pi = oldPackage("tessaly-test-pi", "1.0", true);
    sessionWith({omicron, pi});

    runRestore();

    for (const auto& package : {omicron, pi}) {
        EXPECT_EQ(LoopbackRepository::installedStatus(package->packageName()), "install ok installed")
            << package->installLog();
    }
    const auto commands = shell_->commands();
    const auto configure = std::find_if(commands.begin(), commands.end(), [](const std::string& command) {
        return command.find("dpkg --configure -a") != std::string::npos;
    });
    const auto install = std::find_if(commands.begin(), commands.end(), [](const std::string& command) {
        return command.find("install -- ") != std::string::npos;
    });
    EXPECT_LT(configure - commands.begin(), install - commands.begin()) << "dpkg's work is finished before installs";
    EXPECT_THAT(shell_->commandsContaining("--reinstall install -- 'tessaly-test-omicron'"), ::testing::SizeIs(1));
    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isComplete()) << report->problemLines();
    // The end alert tells what the restore did besides the packages chosen.
    EXPECT_THAT(report->noticeLines(), ::testing::HasSubstr(fnd::localizedString("RESTORE_FINISHED_PACKAGE_WORK")));
    purge("tessaly-test-omicron");
}

// A package that an interrupted dpkg left half-installed, that the person did not choose and that no repository
// offers, makes apt refuse every install: it is named as what blocks the restore, with what to do about it, and
// the chosen package is not tried five times in vain.
TEST_F(PackagesRestoreTest, AHalfInstalledPackageNoRepositoryOffersIsNamedAsWhatBlocks) {
    sh(std::string("touch ") + kKillDpkgMark);
    (void)std::system("dpkg -i /tmp/stuck/tessaly-test-stuck.deb > /dev/null 2>&1");
    ASSERT_THAT(LoopbackRepository::installedStatus("tessaly-test-stuck"), ::testing::HasSubstr("half-installed"));
    const auto upsilon = oldPackage("tessaly-test-upsilon", "1.0", true);
    sessionWith({upsilon});

    runRestore();

    const auto report = lastReport();
    ASSERT_TRUE(report);
    const std::string lines = report->problemLines();
    EXPECT_THAT(lines, ::testing::HasSubstr(lineOf("tessaly-test-stuck", "RESTORE_REASON_PACKAGE_BLOCKING")));
    EXPECT_THAT(lines, ::testing::HasSubstr(lineOf("tessaly-test-upsilon", "RESTORE_REASON_PACKAGE_BLOCKED")));
    EXPECT_THAT(report->restoreAgainAdvice(),
                ::testing::HasSubstr(fnd::localizedString("RESTORE_ADVICE_PACKAGE_BLOCKING")));
    EXPECT_EQ(installAttempts("tessaly-test-upsilon"), 1u);
    purge("tessaly-test-stuck");
}

// A repository whose server answers that it has no lists there any more, and a package file the index names that
// the server no longer has: both are told as that, not as a server that did not answer.
TEST_F(PackagesRestoreTest, WhatTheServerNoLongerHasIsToldAsSuch) {
    sh(std::string("rm -f ") + kRepository + "/tessaly-test-phi.deb");
    const auto phi = oldPackage("tessaly-test-phi", "1.0", true);
    auto session = sessionWith({phi});
    const auto repositories = chosenRepositories({repository_->uri(), repository_->uri() + "moved/"});
    const auto& moved = repositories[1];
    session->setRepositorySources(repositories);

    runRestore();

    const auto report = lastReport();
    ASSERT_TRUE(report);
    const std::string lines = report->problemLines();
    EXPECT_THAT(lines, ::testing::HasSubstr(lineOf(repositoryName(*moved), "RESTORE_REASON_REPOSITORY_GONE")));
    EXPECT_THAT(lines, ::testing::HasSubstr(lineOf("tessaly-test-phi", "RESTORE_REASON_REPOSITORY_GONE")));
    EXPECT_THAT(lines, ::testing::Not(::testing::HasSubstr(fnd::localizedString("RESTORE_REASON_REPOSITORY_UNREACHABLE"))));
    EXPECT_THAT(report->restoreAgainAdvice(),
                ::testing::Not(::testing::HasSubstr(fnd::localizedString("RESTORE_ADVICE_REPOSITORY_UNREACHABLE"))));
    EXPECT_EQ(installAttempts("tessaly-test-phi"), 1u);
}

// Another program holds the package database the whole time: the restore says so and that restoring again helps
// once it has quit, not that restoring again will not help.
TEST_F(PackagesRestoreTest, ADatabaseAnotherProgramHoldsIsToldAsSuch) {
    // A helper holds dpkg's locks as apt and dpkg take them (fcntl) until the test lets it go.
    sh("rm -f /tmp/lock-held /tmp/lock-release");
    sh("python3 -c \"import fcntl, os, time\n"
       "fds = [open(p, 'a') for p in ('/var/lib/dpkg/lock-frontend', '/var/lib/dpkg/lock')]\n"
       "[fcntl.lockf(f, fcntl.LOCK_EX) for f in fds]\n"
       "open('/tmp/lock-held', 'w').close()\n"
       "while not os.path.exists('/tmp/lock-release'): time.sleep(0.05)\n\" > /dev/null 2>&1 & echo $! > /tmp/lock-pid");
    while (!fs::exists("/tmp/lock-held")) std::this_thread::yield();
    const auto psi = oldPackage("tessaly-test-psi", "1.0", true);
    sessionWith({psi});

    runRestore();
    // The helper is gone before the next test installs anything.
    sh("touch /tmp/lock-release; while kill -0 $(cat /tmp/lock-pid) 2>/dev/null; do sleep 0.05; done");

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_THAT(report->problemLines(),
                ::testing::HasSubstr(lineOf("tessaly-test-psi", "RESTORE_REASON_PACKAGE_DATABASE_BUSY")));
    const std::string advice = report->restoreAgainAdvice();
    EXPECT_THAT(advice, ::testing::HasSubstr(fnd::localizedString("RESTORE_ADVICE_PACKAGE_DATABASE_BUSY")));
    EXPECT_THAT(advice, ::testing::Not(::testing::HasSubstr(fnd::localizedString("RESTORE_ADVICE_PACKAGE_FAILED"))));
    // One attempt, which waited for the database a few times; five would only wait in vain.
    EXPECT_LE(installAttempts("tessaly-test-psi"), 4u);
}

// A saved package file that conflicts with a package of the phone and does not replace it: dpkg rightly keeps the
// phone's package, and the restore names the conflict rather than a failed install.
TEST_F(PackagesRestoreTest, ASavedFileThatConflictsNamesTheConflict) {
    sh("dpkg -i /tmp/debs/tessaly-test-own.deb > /dev/null");
    fRestoreFromDebsEnabled = true;
    const auto chi = oldPackage("tessaly-test-chi", "1.0", true);
    auto session = sessionWith({chi});
    const fs::path debs = sessionFolder(*session) / "DEBS";
    fs::create_directories(debs);
    fs::copy_file(std::string(kLooseDebs) + "/tessaly-test-chi.deb", debs / "tessaly-test-chi_1.0_iphoneos-arm.deb");

    runRestore();

    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-own"), "install ok installed");
    EXPECT_NE(LoopbackRepository::installedStatus("tessaly-test-chi"), "install ok installed");
    EXPECT_THAT(chi->installLog(), ::testing::HasSubstr("it conflicts with tessaly-test-own"));
    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->problemLines(), lineOf("tessaly-test-chi", "RESTORE_REASON_PACKAGE_CONFLICTS"));
    purge("tessaly-test-own");
}

// No repository answers (the phone is offline), and the session holds no package files: the end alert says that
// nothing could be installed and why, never that the packages came from their repositories, and names each chosen
// repository once, as the repositories tab lists them; the phone's own repositories, not chosen, are not named.
TEST_F(PackagesRestoreTest, NoRepositoryAnsweringIsToldOnceAsWhatHappened) {
    fRestoreFromDebsEnabled = true;
    sh("echo 'deb http://127.0.0.1:7/ ./' > /etc/apt/sources.list.d/velmor.list");
    const auto offline = oldPackage("tessaly-test-offline", "1.0", true);
    auto session = sessionWith({offline});
    const auto repositories = chosenRepositories({"http://127.0.0.1:9/", "http://localhost:9/apt/"});
    session->setRepositorySources(repositories);

    runRestore();
    sh("rm -f /etc/apt/sources.list.d/velmor.list");

    const auto report = lastReport();
    ASSERT_TRUE(report);
    const std::string notices = report->noticeLines();
    EXPECT_THAT(notices, ::testing::Not(::testing::HasSubstr(
                             fnd::localizedString("RESTORE_PACKAGES_FROM_REPOSITORIES"))));
    EXPECT_THAT(notices, ::testing::HasSubstr(fnd::localizedString("RESTORE_NO_REPOSITORY_ANSWERED")));
    std::vector<std::string> items;
    for (const auto& problem : report->problems) items.push_back(problem.item);
    EXPECT_THAT(items, ::testing::UnorderedElementsAre(repositoryName(*repositories[0]),
                                                       repositoryName(*repositories[1]), "tessaly-test-offline"));
    EXPECT_THAT(report->problemLines(),
                ::testing::HasSubstr(lineOf("tessaly-test-offline", "RESTORE_REASON_REPOSITORY_UNREACHABLE")));
}

// A repository on a port nobody serves and one signed by a key the phone lacks: each is named with its cause and not
// counted restored, and the package only the second offers is named as not offered, with advice for each cause.
TEST_F(PackagesRestoreTest, RepositoriesWhoseListsDidNotComeAreNamedWithTheirCause) {
    LoopbackRepository untrusted("/tmp/repo-untrusted", {{"tessaly-test-rho", "1.0"}}, false);
    const auto rho = oldPackage("tessaly-test-rho", "1.0", true);
    auto session = sessionWith({rho});
    const auto repositories = chosenRepositories({"http://localhost:9/", untrusted.uri(), repository_->uri()});
    session->setRepositorySources(repositories);

    runRestore();

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_THAT(problemsOf(*report),
                ::testing::UnorderedElementsAre(
                    std::pair<std::string, RestoreReason>{"Localhost", RestoreReason::RepositoryUnreachable},
                    std::pair<std::string, RestoreReason>{repositoryName(*repositories[1]),
                                                          RestoreReason::RepositoryKeyMissing},
                    std::pair<std::string, RestoreReason>{"tessaly-test-rho", RestoreReason::PackageNotOffered}));
    EXPECT_EQ(LoopbackRepository::installedStatus("tessaly-test-rho"), "");
    const std::string advice = report->restoreAgainAdvice();
    for (const char* key : {"RESTORE_ADVICE_REPOSITORY_UNREACHABLE", "RESTORE_ADVICE_REPOSITORY_KEY_MISSING",
                            "RESTORE_ADVICE_PACKAGE_NOT_OFFERED"}) {
        EXPECT_THAT(advice, ::testing::HasSubstr(fnd::localizedString(key))) << advice;
    }
}

// apt's words for each cause, as apt-get and dpkg write them.
TEST(CauseOfFailedInstall, ReadsTheCauseFromTheLog) {
    const std::pair<const char*, RestoreReason> cases[] = {
        {"The following packages will be REMOVED:\n  own\nE: Packages need to be removed but remove is disabled.",
         RestoreReason::PackageConflict},
        {"The following held packages will be changed:\n  held\nE: Held packages were changed and -y was used "
         "without --allow-change-held-packages.",
         RestoreReason::PackageHeld},
        {" needs : Depends: gone but it is not installable\nE: Unable to correct problems, you have held broken "
         "packages.",
         RestoreReason::PackageNotOffered},
        {"E: Unable to locate package nothere", RestoreReason::PackageNotOffered},
        {"E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem.",
         RestoreReason::PackageWorkUnfinished},
        {"E: Failed to fetch http://127.0.0.1:9/./a.deb  Could not connect to 127.0.0.1:9",
         RestoreReason::RepositoryUnreachable},
        {"dpkg: error processing archive a.deb (--unpack):\n cannot copy extracted data: No space left on device",
         RestoreReason::NoSpace},
        {"Setting up broken (1.0) ...\ndpkg: error processing package broken (--configure):",
         RestoreReason::PackageFailed},
    };
    for (const auto& [log, reason] : cases) EXPECT_EQ(causeOfFailedInstall(log), reason) << log;
    EXPECT_EQ(packagesToBeRemoved("The following packages will be REMOVED:\n  own other\n  third\nThe following NEW"),
              (std::vector<std::string>{"own", "other", "third"}));
    EXPECT_EQ(packagesToBeRemoved("dpkg: considering removing own in favour of rep ...\n"
                                  "dpkg: yes, will remove own in favour of rep\n"),
              (std::vector<std::string>{"own"}));
}

// One line of advice a cause, in the order the causes came, and none for what lies in the backup itself.
TEST(RestoreAdvice, EachCauseGivesItsOwnAdviceOnce) {
    using R = RestoreReason;
    const auto adviceOf = [](std::vector<R> reasons) {
        RestoreOperationReport report;
        for (const R reason : reasons) {
            report.problems.push_back({"item " + std::to_string(report.problems.size()), reason});
        }
        return report.restoreAgainAdvice();
    };
    const auto lines = [](std::initializer_list<const char*> keys) {
        std::string joined;
        for (const char* key : keys) joined += (joined.empty() ? "" : "\n") + fnd::localizedString(key);
        return joined;
    };
    EXPECT_EQ(adviceOf({R::PackageHeld, R::NotFetched, R::PackageHeld}),
              lines({"RESTORE_ADVICE_PACKAGE_HELD", "RESTORE_AGAIN_ADVICE"}));
    // The password's advice names the storage too.
    EXPECT_EQ(adviceOf({R::NotFetched, R::NotDecrypted}), lines({"RESTORE_AGAIN_PASSWORD_ADVICE"}));
    EXPECT_EQ(adviceOf({R::Damaged, R::RepositoryRefused, R::PackageMismatch}), "");
    EXPECT_EQ(adviceOf({R::PackageWorkUnfinished, R::RepositoryKeyMissing}),
              lines({"RESTORE_ADVICE_PACKAGE_WORK_UNFINISHED", "RESTORE_ADVICE_REPOSITORY_KEY_MISSING"}));
}

TEST(DebFileName, LowerCasesTheIdAndEncodesTheVersion) {
    EXPECT_EQ(PackagesRestoreOperation::debFileName(CydiaFile("N\tCom.Example.Tool\t1:2.0+B~1\tM\tS\t")),
              "com.example.tool_1%3a2.0%2bb~1_iphoneos-arm.deb");
}

} // namespace
} // namespace tessaly::testing
