// Every key the screens show has a text in the localisation table: a key the table lacks shows as itself, in
// capitals, which a person reads as a fault. The keys are read from the sources as a developer writes them: every
// upper-case literal of a screen (ui/, and the screens of the storage backends), and every literal handed to the
// localisation lookup anywhere in the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "fnd/Localization.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isSource(const fs::path& path) { return path.extension() == ".cpp" || path.extension() == ".h"; }

bool isScreen(const fs::path& relative) {
    const std::string top = relative.begin()->string();
    return top == "ui" || (top == "storage" && relative.filename().string().find("ViewController") != std::string::npos);
}

// Upper-case literals of the screens that are not shown, or are shown as they stand in every language.
const std::map<std::string, const char*>& notKeys() {
    static const std::map<std::string, const char*> words = {
        {"ALERTS", "an in-app settings section title, fixed English"},
        {"DIALOGS", "an in-app settings section title, fixed English"},
        {"LOCALIZATION", "an in-app settings section title, fixed English"},
        {"FTP", "the storage's name and image, the same in every language"},
        {"BACKUP", "a kind of point of the usage map's data"},
        {"RESTORE", "a kind of point of the usage map's data"},
        {"SHARE_DATA", "a kind of point of the usage map's data"},
        {"STARTED", "the operation the statistics report"},
        {"LAST_RESTORE_TITLE", "a setting's name"},
        {"LAST_RESTORE_DESCRIPTION", "a setting's name"},
        {"OLD", "a word of a log line"},
        {"NEW", "a word of a log line"},
    };
    return words;
}

TEST(ScreenKeysTest, EveryKeyTheScreensUseHasAText) {
    const fs::path source(TESSALY_SOURCE_DIR);
    const auto table = fnd::StringsTable::parse(contents(source / "resources/en.lproj/Localizable.strings"));
    const std::regex upperCaseLiteral(R"re("([A-Z][A-Z0-9_]{2,})")re");
    const std::regex lookedUp(R"re(locali[sz]ed(?:String|Format)?\(\s*"([^"]+)")re");
    const std::regex notificationName(R"re(Notification\w*(?:\[\])?\s*=\s*"([^"]+)")re");

    std::set<std::string> notifications;
    std::map<std::string, std::set<std::string>> used; // key -> files
    for (const char* folder : {"app", "core", "model", "engine", "storage", "ui"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const std::string text = contents(entry.path());
            const fs::path relative = fs::relative(entry.path(), source);
            for (std::sregex_iterator it(text.begin(), text.end(), notificationName), end; it != end; ++it)
                notifications.insert((*it)[1]);
            for (std::sregex_iterator it(text.begin(), text.end(), lookedUp), end; it != end; ++it)
                used[(*it)[1]].insert(relative.string());
            if (!isScreen(relative)) continue;
            for (std::sregex_iterator it(text.begin(), text.end(), upperCaseLiteral), end; it != end; ++it)
                used[(*it)[1]].insert(relative.string());
        }
    }

    ASSERT_GT(used.size(), 100u) << "the sources were read";
    EXPECT_TRUE(used.contains("PACKAGES") && used.contains("DEPENDENCIES")) << "the selection screens' keys are found";
    for (const auto& [key, files] : used) {
        if (table.lookup(key) || notifications.contains(key) || notKeys().contains(key)) continue;
        std::string where;
        for (const auto& file : files) where += " " + file;
        ADD_FAILURE() << "\"" << key << "\" has no text in the table; used in" << where;
    }
}

} // namespace
