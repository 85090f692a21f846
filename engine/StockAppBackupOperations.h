#pragma once
// The backup steps of the stock apps' data: each names one data kind and its sources, and runs the data step's
// template only when the session being backed up holds that kind. The eight folder kinds pack one folder as it
// stands; photos and videos pack the camera roll's two folders, each leaving out the other's files.
#include "engine/DataBackupOperation.h"

#include "contracts/StockAppDataReceiver.h"

#include <string>

namespace tessaly {

// A kind whose data is one folder, packed by the template.
class FolderKindBackupOperation : public DataBackupOperation {
public:
    void main() override;

protected:
    FolderKindBackupOperation(StockAppKind kind, std::string directoryName, std::string source);

private:
    StockAppKind kind_;
    std::string kindName_;
    std::string source_;
};

class CalendarBackupOperation final : public FolderKindBackupOperation {
public:
    CalendarBackupOperation();
};
class ContactsBackupOperation final : public FolderKindBackupOperation {
public:
    ContactsBackupOperation();
};
class HealthBackupOperation final : public FolderKindBackupOperation {
public:
    HealthBackupOperation();
};
class MapsBackupOperation final : public FolderKindBackupOperation {
public:
    MapsBackupOperation();
};
class MessagesBackupOperation final : public FolderKindBackupOperation {
public:
    MessagesBackupOperation();
};
class NotesBackupOperation final : public FolderKindBackupOperation {
public:
    NotesBackupOperation();
};
class PhoneBackupOperation final : public FolderKindBackupOperation {
public:
    PhoneBackupOperation();
};
class SafariBackupOperation final : public FolderKindBackupOperation {
public:
    SafariBackupOperation();
};

// Photos or videos: both folders of the camera roll in one archive, with exclude patterns that keep the other
// kind's files (and every cache) out. The patterns match case-sensitively, as tar's do.
class MediaBackupOperation : public DataBackupOperation {
public:
    void main() override;
    void archiveData() override;
    bool zipDataWithCompression(bool compress) override;

protected:
    MediaBackupOperation(StockAppKind kind, std::string directoryName, std::string preparingKey,
                         std::string commandFormat);

private:
    StockAppKind kind_;
    std::string kindName_;
    std::string preparingKey_;
    std::string commandFormat_;
};

class PhotosBackupOperation final : public MediaBackupOperation {
public:
    PhotosBackupOperation();
};
class VideosBackupOperation final : public MediaBackupOperation {
public:
    VideosBackupOperation();
};

} // namespace tessaly
