// Supervisor: the shell runner, file deletion and the program's temporary files.
#include "core/Supervisor.h"

#include "dev/ShellRunner.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"

#include "fnd/files/Accounts.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"

#include <array>
#include <cstdlib>

namespace tessaly {

namespace {

constexpr char kShellWrapper[] = "export PATH=/usr/bin:$PATH; (%@) > /dev/null 2>&1; echo Done";
// The same without the closing echo, so that the line ends with the command's own status.
constexpr char kStatusShellWrapper[] = "export PATH=/usr/bin:$PATH; (%@) > /dev/null 2>&1";
constexpr char kRebootCommand[] = "reboot";
constexpr char kSecurePrefix[] = "secure";
constexpr char kTemporaryExtension[] = "txt";
constexpr char kTemporaryFileFormat[] = "%@%f";
constexpr char kTessalyPrefix[] = "tessaly";
constexpr std::array<const char*, 7> kTemporaryExtensions = {"txt", "zip", "tar", "tbz", "idx", "tessarc", "deb"};
constexpr std::array<const char*, 3> kTemporaryFolders = {"debs", "Photos", "Videos"};

std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

bool isTemporaryEntryName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] >= '0' && name[0] <= '9') return true;
    const std::string extension = extensionOf(name);
    for (const char* candidate : kTemporaryExtensions) {
        if (extension == candidate) return true;
    }
    // "\-[0-9]*" matches any hyphen, with or without digits after it: every numbered part ("KIND-000"), hidden or
    // not, file or folder, goes with the rest of the walk.
    if (name.find('-') != std::string::npos) return true;
    return name.rfind(kTessalyPrefix, 0) == 0;
}

} // namespace

void Supervisor::systemExecute(const std::string& command, const std::function<void()>& started) {
    dev::runShellCommand(fnd::format(kShellWrapper, command), started);
}

int Supervisor::systemExecuteForStatus(const std::string& command) {
    return dev::runShellCommand(fnd::format(kStatusShellWrapper, command));
}

void Supervisor::reboot() {
    systemExecute(kRebootCommand);
}

bool Supervisor::deleteFileAtPath(const std::string& path) {
    if (!fnd::fileExists(path) || fnd::isDirectory(path)) return true;
    auto removed = fnd::removeFile(path);
    if (!removed && removed.error().failure != fnd::FileFailure::NotFound) {
        FND_LOG(fnd::format("Error <%@> while removing file <%@>", removed.error().text, path));
        return false;
    }
    return true;
}

std::string Supervisor::makeTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string path = root + "/com.ondrevo.tessaly." + std::to_string(fnd::effectiveUserId());
    auto own = fnd::createPrivateFolder(path);
    if (own) return path;
    // Somebody else holds the name (or planted a link there): take a fresh folder of our own instead.
    auto fresh = fnd::createUniqueFolder(path + ".");
    if (fresh) return fresh.value();
    FND_LOG(fnd::format("Can't create the temporary folder <%@>: %@", path, fresh.error().text));
    return path;
}

std::string Supervisor::getTemporaryFileName(bool secure) {
    const std::string stem = temporaryDirectory_ + "/" +
                             fnd::format(kTemporaryFileFormat, secure ? kSecurePrefix : "",
                                         fnd::Clock::shared().wallTime());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint64_t counter = temporaryNameCounter_.fetch_add(1);
        // The first try keeps the plain name; a collision adds a counter before the extension.
        std::string path = stem + (attempt == 0 ? "" : "." + std::to_string(counter)) + "." + kTemporaryExtension;
        auto created = fnd::createFile(path, {});
        if (created) return path;
        if (created.error().failure != fnd::FileFailure::Exists) {
            FND_LOG(fnd::format("Can't create <%@>: %@", path, created.error().text));
            return {};
        }
    }
    return {};
}

void Supervisor::removeTemporaryFiles() {
    auto entries = fnd::listFolder(temporaryDirectory_);
    if (!entries) {
        FND_LOG(entries.error().text);
        return;
    }
    for (const std::string& name : entries.value()) {
        if (!isTemporaryEntryName(name)) continue;
        const std::string path = fnd::joinPath(temporaryDirectory_, name);
        if (!fnd::removeTree(path)) FND_LOG(fnd::format("Can't delete <%@>", path));
    }
}

void Supervisor::removeTemporaryFolders() {
    for (const char* name : kTemporaryFolders) {
        const std::string path = fnd::joinPath(temporaryDirectory_, name);
        // A folder that was never made is the ordinary case, not a failure worth a log line.
        if (!fnd::fileExists(path)) continue;
        if (!fnd::removeTree(path)) FND_LOG(fnd::format("Can't delete <%@>", path));
    }
}

} // namespace tessaly
