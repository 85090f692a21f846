#pragma once
// The kinds of storage a backup can live on, as kept in the setting "CurrentStorageType", and what the core knows of
// each: the name shown, the word of the change log line and the setting that holds its number of sessions to keep.
#include "core/Mirrors.h"

#include <cstdint>

namespace tessaly {

using StorageType = int64_t;

inline constexpr StorageType kStorageAddressbook = 0;
inline constexpr StorageType kStorageDropbox = 1;
inline constexpr StorageType kStorageSugarSync = 2;
inline constexpr StorageType kStorageSkyDrive = 3; // OneDrive
inline constexpr StorageType kStorageBox = 4;
inline constexpr StorageType kStorageLocal = 5;
inline constexpr StorageType kStorageFTP = 6;
inline constexpr StorageType kStorageGDrive = 7;
inline constexpr StorageType kStorageOwnCloud = 8;
inline constexpr StorageType kStorageTypeCount = 9;

// The name of each service as the person reads it: in the settings, in the messages that name the current storage
// and in the plain words of a failure.
inline constexpr char kBoxShownName[] = "Box\u2122";
inline constexpr char kDropboxShownName[] = "Dropbox\u2122";
inline constexpr char kGDriveShownName[] = "GDrive\u2122";
inline constexpr char kOwnCloudShownName[] = "OwnCloud\u2122";
inline constexpr char kSkyDriveShownName[] = "OneDrive\u2122";
inline constexpr char kSugarSyncShownName[] = "SugarSync\u2122";

struct StorageTypeInfo {
    StorageType type;
    const char* shownName;
    const char* logWord;
    const char* keepCountKey;
    Mirror<int32_t>* keepCount;
};

// A stored value outside 0 to 8 means the local folder, in every respect.
StorageType resolvedStorageType(StorageType type);
const StorageTypeInfo& storageTypeInfo(StorageType type);

} // namespace tessaly
