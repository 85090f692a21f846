/*
 * Packs the data of the stock apps for a backup, one step per data kind. A step first asks whether
 * the session holds its kind; only then does it hand a directory name and its source folders to
 * the data step's base class and run that class's template. The folder kinds leave the packing to
 * the template, while photos and videos replace the archiving with a tar command of their own,
 * built from exclude patterns and those camera roll folders that exist. The concrete classes add
 * no behaviour: their constructors bind a kind to its constants.
 */
#include "engine/StockAppBackupOperations.h"

#include "engine/ArchiveLayout.h"
#include "engine/RestoreOperationReport.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "model/BackupSession.h"

#include <sstream>

namespace tessaly {

namespace {

using namespace archive_layout;

constexpr char kCalendarFolder[] = "/var/mobile/Library/Calendar";
constexpr char kAddressBookFolder[] = "/var/mobile/Library/AddressBook";
constexpr char kHealthFolder[] = "/var/mobile/Library/Health";
constexpr char kMapsFolder[] = "/var/mobile/Library/Maps";
constexpr char kMessagesFolder[] = "/var/mobile/Library/SMS";
constexpr char kNotesFolder[] = "/var/mobile/Library/Notes";
constexpr char kCallHistoryFolder[] = "/var/wireless/Library/CallHistory";
constexpr char kSafariFolder[] = "/var/mobile/Library/Safari";
constexpr char kCameraRollFolder[] = "/var/mobile/Media/DCIM";
constexpr char kPhotoDataFolder[] = "/var/mobile/Media/PhotoData";
// The blank between the two folders is the separator zipDataWithCompression splits at, so neither
// path may contain one.
constexpr char kMediaSourcesFormat[] = "%@ %@";

// The inner double quotes and the two blanks after -c belong to the commands.
constexpr char kPhotoArchiveFormat[] = "tar -c%@  \"--exclude=Cache*\" \"--exclude=*.MOV\" -f \"%@\"";
constexpr char kVideoArchiveFormat[] = "tar -c%@  \"--exclude=Cache*\" \"--exclude=*.JPG\" -f \"%@\"";
// The leading blank parts the operand from the command text before it, as operands are appended
// with no other separator.
constexpr char kQuotedOperandFormat[] = " \"%@\"";
constexpr char kPreparingPhotosKey[] = "PREPARING_PHOTO_ALBUMS";
constexpr char kPreparingVideosKey[] = "PREPARING_VIDEO_ALBUMS";
constexpr char kArchivingDataKey[] = "ARCHIVING_DATA";
constexpr char kCouldNotCreateFormat[] = "Couldn't create %@ from %@";

// A step without a session counts as one whose kind was not chosen, so its main returns without
// doing anything.
bool sessionHolds(const std::shared_ptr<BackupSession>& session, StockAppKind kind) {
    return session && session->stockAppChoices().has(kind);
}

} // namespace

FolderKindBackupOperation::FolderKindBackupOperation(StockAppKind kind, std::string directoryName,
                                                     std::string source)
    : kind_(kind), kindName_(std::move(directoryName)), source_(std::move(source)) {}

// Name and source are kept from construction and reach the base class only here, before its
// template starts, so a kind the session lacks leaves the base untouched.
void FolderKindBackupOperation::main() {
    if (!sessionHolds(backupSession(), kind_)) return;
    setDirectoryName(kindName_);
    setZipDir(source_);
    DataBackupOperation::main();
}

CalendarBackupOperation::CalendarBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Calendar, kCalendar, kCalendarFolder) {}
ContactsBackupOperation::ContactsBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Contacts, kContacts, kAddressBookFolder) {}
HealthBackupOperation::HealthBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Health, kHealth, kHealthFolder) {}
MapsBackupOperation::MapsBackupOperation() : FolderKindBackupOperation(StockAppKind::Maps, kMaps, kMapsFolder) {}
MessagesBackupOperation::MessagesBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Chat, kChat, kMessagesFolder) {}
NotesBackupOperation::NotesBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Notes, kNotes, kNotesFolder) {}
PhoneBackupOperation::PhoneBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Phone, kPhone, kCallHistoryFolder) {}
SafariBackupOperation::SafariBackupOperation()
    : FolderKindBackupOperation(StockAppKind::Safari, kSafari, kSafariFolder) {}

// The command format must take two arguments in this order: the compression letter ("j" or
// nothing) and the archive's place. The source folders are appended after it.
MediaBackupOperation::MediaBackupOperation(StockAppKind kind, std::string directoryName, std::string preparingKey,
                                           std::string commandFormat)
    : kind_(kind), kindName_(std::move(directoryName)), preparingKey_(std::move(preparingKey)),
      commandFormat_(std::move(commandFormat)) {}

void MediaBackupOperation::main() {
    if (!sessionHolds(backupSession(), kind_)) return;
    setDirectoryName(kindName_);
    setZipDir(fnd::format(kMediaSourcesFormat, kCameraRollFolder, kPhotoDataFolder));
    DataBackupOperation::main();
}

void MediaBackupOperation::archiveData() {
    if (stopWhenCanceled()) return;
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(preparingKey_));
    // Every photo and video is stored once, in the camera folders; the session names each album's files, from
    // which the restore puts the albums back. A copy of the albums would only double the data and the upload.
    notifyStage(dataKindName(directoryName()), kArchivingDataKey);
    // Compression is off, so the command begins with a plain "tar -c". A false answer, also one
    // caused by a cancel that came after the first check, is recorded as result 1.
    if (!zipDataWithCompression(false)) setOperationResult(1);
}

bool MediaBackupOperation::zipDataWithCompression(bool compress) {
    if (stopWhenCanceled()) return false;
    // The archive goes to tar's standard output, on into the kind's parts.
    std::string command = fnd::format(commandFormat_, compress ? "j" : "", kStandardOutput);
    std::istringstream pieces(zipDir());
    std::string piece;
    bool anySource = false;
    while (std::getline(pieces, piece, ' ')) {
        // Empty and missing operands are left out: GNU tar would write an archive even with none left.
        if (piece.empty() || !fnd::fileExists(piece)) continue;
        command += fnd::format(kQuotedOperandFormat, quotedOperand(piece));
        anySource = true;
    }
    // With neither folder there, no command is started, and the caller gets a failure instead of
    // an archive without content.
    if (!anySource) {
        FND_LOG(fnd::format(kCouldNotCreateFormat, archivePath(), zipDir()));
        return false;
    }
    return storeArchiveStream(command + kTarTotals, std::nullopt);
}

PhotosBackupOperation::PhotosBackupOperation()
    : MediaBackupOperation(StockAppKind::Photos, kPhotos, kPreparingPhotosKey, kPhotoArchiveFormat) {}
VideosBackupOperation::VideosBackupOperation()
    : MediaBackupOperation(StockAppKind::Videos, kVideos, kPreparingVideosKey, kVideoArchiveFormat) {}

} // namespace tessaly
