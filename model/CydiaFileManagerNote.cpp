// CydiaFileManager: the history kept in the note of the device's address-book record: the current format (the
// history text of all sessions, possibly encrypted) and the old format (a uuencoded archive of the package list,
// with the repositories in the record's organisation field).
#include "model/CydiaFileManager.h"

#include "model/FileCipher.h"
#include "model/FileMeasure.h"
#include "model/RepositorySource.h"

#include "core/DataExtension.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/text/TextPieces.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/values/PropertyList.h"

namespace tessaly {

namespace {

// Tested at the very start of the note, without trimming, to choose the old format. processABData,
// expandNote and backupDatesOfNote each make this test and must agree.
constexpr char kOldNoteHeader[] = "begin-base64 644 ";
// What openssl's Base64 output of a salted encryption starts with.
constexpr char kEncryptedNoteHeader[] = "U2FsdGVkX1";

constexpr char kNoteFolderPrefix[] = "tessaly-note-";
constexpr char kNoteFileName[] = "cydiaApps.uue";
constexpr char kOldArchiveName[] = "cydiaApps.tbz";
// Relative to the folder an old note is unpacked into. The unpack command names the same two
// members literally, so a change here needs the same change there.
constexpr char kOldPackageListPath[] = "var/mobile/cydiaApps.txt";
constexpr char kOldSpringBoardPath[] = "tmp/com.apple.springboard.plist";
// Only the two members that are read are taken, without owners or modes, and no file may grow beyond the cap
// (in blocks of 512 bytes) however much the archive claims to hold.
constexpr char kUnpackOldNoteFormat[] =
    "uudecode -o \"%@\" \"%@\" ; (ulimit -f %@; tar -C \"%@\" --no-same-owner --no-same-permissions -xzf \"%@\" "
    "var/mobile/cydiaApps.txt tmp/com.apple.springboard.plist)";
// The division that uses this rounds down: a cap of 1300 bytes gives 2 blocks, which is 1024
// bytes.
constexpr size_t kFileSizeBlock = 512;

constexpr char kSpringBoardKey[] = "SPRINGBOARD";
constexpr char kListSeparator[] = ",";
constexpr char kOldLineSeparator[] = "deb ";
constexpr char kCommentMark[] = "#";
constexpr char kFlatSuffix[] = " ./";

constexpr char kEmptyNoteMessage[] = "\tEmpty note => Skipping record!";
constexpr char kNoteSizeFormat[] = "Processing note size: %lu";
constexpr char kCouldNotWriteFormat[] = "Couldn't write to <%@>. Error: %@";
constexpr char kCouldNotReadFormat[] = "Couldn't read from <%@>. Error: %@";
constexpr char kUnableToLoadFormat[] = "Unable to load description from <%@> | Error: %@";
constexpr char kNotDecryptedFormat[] = "The note <%@> could not be decrypted";
constexpr char kUndecodableNoteMessage[] = "The note holds a history that does not decode; it is kept as it is";
constexpr char kNoFolderFormat[] = "Couldn't make a private folder in <%@>: %@";
constexpr char kEmptyFileFormat[] = "File @ <%@> is empty";
constexpr char kNoFileFormat[] = "Couldn't file @ <%@>";

// A new folder of mode 0700 inside the program's temporary folder.
std::optional<std::string> makePrivateFolder() {
    const std::string& root = Supervisor::sharedSupervisor().temporaryDirectory();
    fnd::FileResult<std::string> folder = fnd::createUniqueFolder(fnd::joinPath(root, kNoteFolderPrefix));
    if (!folder) {
        FND_LOG(fnd::format(kNoFolderFormat, root, folder.error().text));
        return std::nullopt;
    }
    // From here the caller owns the folder and has to remove it, either directly or by way of
    // oldNoteFolder_ when the files must outlive the call.
    return std::move(folder).value();
}

// A failed removal is only logged, so tidying up never changes the result of the caller.
void removeFolder(const std::string& folder) {
    if (const fnd::FileResult<void> removed = fnd::removeTree(folder); !removed) FND_LOG(removed.error().text);
}

std::optional<fnd::Date> modificationDateAtPath(const std::string& path) {
    const fnd::FileResult<fnd::FileInfo> info = fnd::fileInfo(path);
    if (!info) return std::nullopt;
    return fnd::Date::fromUnixTime(info.value().modificationTime);
}

// Trimmed first, so that leading white space does not hide the marker. decryptedNote also applies
// this to its own result, to notice a text that is still encrypted.
bool isEncryptedNote(const std::string& note) {
    return fnd::trimmed(note).starts_with(kEncryptedNoteHeader);
}

} // namespace

// Loads the sessions from the note, then completes them. A missing or empty note returns before
// anything is touched, so the sessions already loaded stay.
void CydiaFileManager::processABData(const std::optional<std::string>& note,
                                     const std::optional<std::string>& organization) {
    if (!note || note->empty()) {
        FND_LOG(kEmptyNoteMessage);
        return;
    }
    FND_LOG(fnd::format(kNoteSizeFormat, note->size()));
    // Has to come first: the two builders below work on the current session and the unpacked
    // folder that this leaves behind.
    expandNote(*note);
    if ((*note).starts_with(kOldNoteHeader)) {
        buildRepoSourcesFromOldFormat(organization.value_or(""));
        buildBackupSessionFromOldFormat();
        // Only now, since the SpringBoard settings are read from this folder by the call above.
        removeOldNoteFolder();
    } else {
        buildOldRepositorySources();
    }
}

void CydiaFileManager::expandNote(const std::string& note) {
    if (note.starts_with(kOldNoteHeader)) {
        expandNoteFromOldFormat(note);
        return;
    }
    // Emptied before decoding, so a note that cannot be read leaves no sessions of an earlier note
    // behind.
    backupSessions_.clear();
    setCurrentBackupSession(nullptr);

    // An encrypted note is known by its content: a password typed for this run says nothing about the note.
    std::optional<std::string> history = isEncryptedNote(note) ? decryptedNote(note) : std::optional(note);
    // Stays empty both when the decryption failed and when the text does not decode; the two cases
    // are handled alike below. A history that decodes to no sessions is not a failure.
    std::optional<SessionList> sessions;
    if (history) sessions = decodedSessions(*history, kLoggedTextLength);
    if (!sessions) {
        fUndecodableNote_ = true;
        FND_LOG(kUndecodableNoteMessage);
        return;
    }

    const std::string programVersion = Supervisor::sharedSupervisor().version();
    for (const auto& session : *sessions) {
        // The version marks the newer shape of the data. Setting it below also keeps a session
        // from being wrapped a second time if it passes through here again.
        if (!session->version().empty()) continue;
        // Written by an earlier version, whose SpringBoard data was one dictionary.
        session->setVersion(programVersion);
        const fnd::Value springBoard = session->springBoardData();
        if (!springBoard.isNull()) {
            // For example {a: 1} becomes {SPRINGBOARD: {a: 1}}. The objects are built after this,
            // so that they start from the wrapped data.
            session->setSpringBoardData(fnd::Value::dictionary({{kSpringBoardKey, springBoard}}));
            session->buildObjects();
        }
    }
    // Shared only after the loop, so other threads do not find half-converted sessions in the
    // list. The last session becomes the current one, or none if the history is empty.
    backupSessions_.replace(*sessions);
    setCurrentBackupSession(sessions->empty() ? nullptr : sessions->back());
}

// The cipher works on files, so the note is written to a private folder, decrypted in place and
// read back from the same path. The folder is removed whether or not this succeeds.
std::optional<std::string> CydiaFileManager::decryptedNote(const std::string& note) {
    const std::optional<std::string> folder = makePrivateFolder();
    if (!folder) return std::nullopt;
    const std::string path = *folder + "/" + kNoteFileName;
    std::optional<std::string> text;
    std::string error;
    if (!writeFileText(path, note, true, error)) {
        FND_LOG(fnd::format(kCouldNotWriteFormat, path, error));
    } else {
        // A wrong digest can still end in a valid padding: only a plain form that decodes is taken.
        const auto decodes = [](const std::string& plainPath) {
            const std::optional<std::string> plain = readFileWithoutFollowingLinks(plainPath);
            return plain && decodedSessions(*plain, kLoggedTextLength).has_value();
        };
        // No result is taken from this call; success is judged below by whether the text read back
        // still looks encrypted.
        FileCipher::fromSettings().decryptFileAtPath(path, decodes);
        text = readFileWithoutFollowingLinks(path, &error);
        if (!text) FND_LOG(fnd::format(kCouldNotReadFormat, path, error));
    }
    removeFolder(*folder);
    if (text && isEncryptedNote(*text)) {
        FND_LOG(fnd::format(kNotDecryptedFormat, text->substr(0, kLoggedTextLength)));
        return std::nullopt;
    }
    return text;
}

// Returns the folder with whatever was unpacked, and the caller must remove it. A failing command
// is not reported here: it shows later, when the package list cannot be read.
std::optional<std::string> CydiaFileManager::unpackOldNote(const std::string& note) {
    const std::optional<std::string> folder = makePrivateFolder();
    if (!folder) return std::nullopt;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string notePath = *folder + "/" + kNoteFileName;
    const std::string archivePath = *folder + "/" + kOldArchiveName;
    std::string error;
    if (!writeFileText(notePath, note, true, error)) {
        FND_LOG(fnd::format(kCouldNotWriteFormat, notePath, error));
        removeFolder(*folder);
        return std::nullopt;
    }
    const std::string quotedArchive = dev::shellQuoteDouble(archivePath);
    // The archive path is used twice, as the output of uudecode and as the input of tar, so the
    // order of the arguments must follow the format exactly.
    supervisor.systemExecute(fnd::format(kUnpackOldNoteFormat, quotedArchive, dev::shellQuoteDouble(notePath),
                                         std::to_string(maximumInflatedBytes() / kFileSizeBlock),
                                         dev::shellQuoteDouble(*folder), quotedArchive));
    supervisor.deleteFileAtPath(notePath);
    supervisor.deleteFileAtPath(archivePath);
    return folder;
}

// Reads the list once: the file is deleted afterwards, so a second call on the same folder finds
// nothing. On failure `date` is left as it was.
std::optional<std::string> CydiaFileManager::readOldNotePackageList(const std::string& folder,
                                                                    std::optional<fnd::Date>& date) {
    const std::string listPath = folder + "/" + kOldPackageListPath;
    std::string error;
    std::optional<std::string> text = readFileWithoutFollowingLinks(listPath, &error);
    if (!text) {
        FND_LOG(fnd::format(kUnableToLoadFormat, listPath, error));
        return std::nullopt;
    }
    // Taken before the deletion below, as the file's time is the only date used for an old note.
    date = modificationDateAtPath(listPath);
    Supervisor::sharedSupervisor().deleteFileAtPath(listPath);
    return text;
}

// Works apart from the loaded sessions and changes none of them. An old note gives one date at
// most, a current one a date for each session in stored order; an unreadable note gives an empty
// list.
std::vector<fnd::Date> CydiaFileManager::backupDatesOfNote(const std::optional<std::string>& note) {
    std::vector<fnd::Date> dates;
    if (!note || note->empty()) return dates;
    if (note->starts_with(kOldNoteHeader)) {
        if (const auto date = backupDateOfOldNote(*note)) dates.push_back(*date);
        return dates;
    }
    // The password protection of a note is the installation's file key, not the backup's password: another
    // device's encrypted note is read as this device reads its own.
    std::optional<std::string> history = isEncryptedNote(*note) ? decryptedNote(*note) : note;
    if (!history) return dates;
    // Another device's note: its length may be logged, never its text.
    if (const auto sessions = decodedSessions(*history, 0)) {
        for (const auto& session : *sessions) dates.push_back(session->sessionDate());
    }
    return dates;
}

std::optional<fnd::Date> CydiaFileManager::backupDateOfOldNote(const std::string& note) {
    const std::optional<std::string> folder = unpackOldNote(note);
    if (!folder) return std::nullopt;
    std::optional<fnd::Date> date;
    const bool read = readOldNotePackageList(*folder, date).has_value();
    removeFolder(*folder);
    return read ? date : std::nullopt;
}

void CydiaFileManager::expandNoteFromOldFormat(const std::string& note) {
    // Removes the folder of an earlier note before oldNoteFolder_ is overwritten, or its path
    // would be lost and the folder left on disk.
    removeOldNoteFolder();
    const std::optional<std::string> folder = unpackOldNote(note);
    if (!folder) return;
    {
        std::lock_guard guard(stateLock_);
        oldNoteFolder_ = *folder;
    }
    std::optional<fnd::Date> date;
    const std::optional<std::string> text = readOldNotePackageList(*folder, date);
    if (!text) return;
    auto session = std::make_shared<BackupSession>(sessionOrigin());
    session->setRawData(*text);
    if (date) session->setSessionDate(*date);
    // The list and the current session share one object, so the sources and settings added later
    // through the current session appear in the list too.
    setCurrentBackupSession(session);
    backupSessions_.append(session);
}

void CydiaFileManager::buildRepoSourcesFromOldFormat(const std::string& organization) {
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    if (!session) return;
    // With a comma, "A ./,B" gives "A ./" and "B". Without one, "deb A ./ deb B" is cut at each
    // "deb ", giving an empty piece, "A ./ " and "B". After trimming, the empty piece is skipped
    // and "B" becomes "B ./".
    const bool listed = organization.find(kListSeparator) != std::string::npos;
    for (const std::string& piece : fnd::split(organization, listed ? kListSeparator : kOldLineSeparator)) {
        std::string line = fnd::trimmed(piece);
        if (line.empty() || line.starts_with(kCommentMark)) continue;
        if (!line.ends_with(kFlatSuffix)) line += kFlatSuffix;
        session->addRepositorySource(RepositorySource::fromOldSourceLine(line));
    }
}

void CydiaFileManager::buildBackupSessionFromOldFormat() {
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    std::optional<std::string> folder;
    {
        // The lock covers only the copy of the path; the file work below runs without it.
        std::lock_guard guard(stateLock_);
        folder = oldNoteFolder_;
    }
    if (!session || !folder) return;
    const std::string path = *folder + "/" + kOldSpringBoardPath;
    fnd::Value settings = fnd::Value::dictionary();
    if (isFileAtPath(path)) {
        const std::optional<std::string> bytes = readFileWithoutFollowingLinks(path);
        try {
            if (bytes) settings = fnd::readPropertyList(*bytes);
        } catch (const fnd::FormatError&) {
            // Null is not a dictionary, so the check below replaces malformed data with an empty
            // dictionary, just as it does a list or a string.
            settings = fnd::Value();
        }
        if (!settings.isDictionary()) {
            FND_LOG(fnd::format(kEmptyFileFormat, path));
            settings = fnd::Value::dictionary();
        }
        Supervisor::sharedSupervisor().deleteFileAtPath(path);
    } else {
        FND_LOG(fnd::format(kNoFileFormat, path));
    }
    session->setSpringBoardData(fnd::Value::dictionary({{kSpringBoardKey, settings}}));
    // Marks the session as holding the wrapped form, the one expandNote gives to sessions without
    // a version.
    session->setVersion(Supervisor::sharedSupervisor().version());
}

void CydiaFileManager::removeOldNoteFolder() {
    std::optional<std::string> folder;
    {
        std::lock_guard guard(stateLock_);
        // The swap takes the path and clears the member in one step under the lock, so two callers
        // cannot both remove the same folder. A call with no folder kept does nothing.
        folder.swap(oldNoteFolder_);
    }
    if (folder) removeFolder(*folder);
}

} // namespace tessaly
