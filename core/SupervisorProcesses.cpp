// Supervisor: the home screen's restart, the end of stray child processes, and the screen of the mail composer.
#include "core/Supervisor.h"

#include "core/Alerts.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/NotificationCenter.h"

#include <algorithm>

namespace tessaly {

namespace {

// Restarts the home screen by the first means it finds, ends stray processes, and keeps the screen
// that presents the mail composer. The process clean-up passes its data through a temporary file:
// shell commands write ids into it, the code reads them back, and kill commands follow. The order
// matters, because the first id listed is the one that is spared.
constexpr char kRespringTool[] = "/usr/bin/respring";
constexpr char kRespringCommand[] = "respring";
constexpr char kLaunchctlTool[] = "/bin/launchctl";
constexpr char kStopSpringBoardCommand[] = "launchctl stop com.apple.SpringBoard";
constexpr char kKillallTool[] = "/usr/bin/killall";
constexpr char kLanguageChangedNotification[] = "com.apple.language.changed";

// The program's processes, then the children of the first of them, one id a line.
constexpr char kOwnProcessesFormat[] = "ps -e -o pid= -o comm= | grep Tessaly | grep -v grep | awk '{print $1}' > %@";
// Here $2 is the parent's id. ">>" appends, so the ids already in the file keep their places and
// the first stays first.
constexpr char kChildProcessesFormat[] = "ps -e -o pid= -o ppid= | awk '$2 == %@ {print $1}' >> %@";
constexpr char kKillFormat[] = "kill -9 %@";
constexpr size_t kProcessListLimit = 64 * 1024;

bool isProcessId(const std::string& text) {
    // At most nine digits, so "1234" passes while "12a" and "1234567890" are dropped. Digits alone
    // also mean that an id can go into a shell command unquoted.
    return !text.empty() && text.size() < 10 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// The ids listed in the file, in order; anything that is not a plain number is dropped.
std::vector<std::string> processIdsIn(const std::string& path) {
    std::vector<std::string> ids;
    auto text = fnd::readFile(path, kProcessListLimit);
    if (!text) return ids;
    for (const std::string& line : fnd::splitLines(text.value())) {
        const std::string id = fnd::trimmed(line);
        if (isProcessId(id)) ids.push_back(id);
    }
    return ids;
}

} // namespace

void Supervisor::respring() {
    if (fnd::isRegularFile(kRespringTool)) {
        systemExecute(kRespringCommand);
    } else if (fnd::isRegularFile(kLaunchctlTool)) {
        systemExecute(kStopSpringBoardCommand);
    } else if (fnd::isRegularFile(kKillallTool)) {
        fnd::NotificationCenter::shared().post(kLanguageChangedNotification);
    } else {
        showAlert(fnd::localizedString("WARNING"), fnd::localizedString("RESPRING_MANUALLY"));
    }
}

void Supervisor::cancelChildProcesses() {
    const std::string list = getTemporaryFileName(true);
    if (list.empty()) {
        FND_LOG("No file for the process list");
        return;
    }
    const std::string quotedList = dev::shellQuote(list);
    // The command's own redirection applies inside the parentheses of systemExecute's wrapper, so
    // the ids reach the file and not /dev/null.
    systemExecute(fnd::format(kOwnProcessesFormat, quotedList));
    std::vector<std::string> ids = processIdsIn(list);
    // front() needs at least one id; with an empty list the loop below does nothing either.
    if (!ids.empty()) {
        systemExecute(fnd::format(kChildProcessesFormat, ids.front(), quotedList));
        ids = processIdsIn(list);
    }
    // Index 0 is skipped, and so are repeats of its id. With 410, 455, 460 in the list, 455 and
    // 460 are killed and 410 keeps running. If the second read failed, ids is empty and nothing is
    // killed.
    for (size_t i = 1; i < ids.size(); ++i) {
        if (ids[i] != ids.front()) systemExecute(fnd::format(kKillFormat, ids[i]));
    }
    deleteFileAtPath(list);
}

std::shared_ptr<gui::ViewController> Supervisor::caller() const {
    std::lock_guard guard(lock_);
    return caller_.lock();
}

// Only a weak reference is stored, so this does not keep the screen alive; once it is gone,
// caller() returns null.
void Supervisor::setCaller(const std::shared_ptr<gui::ViewController>& caller) {
    std::lock_guard guard(lock_);
    caller_ = caller;
}

} // namespace tessaly
