/*
 * Looks up the fixed facts of a storage type: its names and where its number of sessions to keep
 * is held. A number is first brought into range and then used as the index into a table built on
 * first use. Every input therefore yields a row, and callers have no failure to handle.
 */
#include "core/StorageType.h"

#include "core/PreferenceKeys.h"

#include <array>

namespace tessaly {

namespace {

// Rows are found by position and their type field is not compared, so row n must describe type n:
// GDrive, 7, is the eighth row.
const std::array<StorageTypeInfo, kStorageTypeCount>& storageTypeTable() {
    static const std::array<StorageTypeInfo, kStorageTypeCount> table{{
        {kStorageAddressbook, "Addressbook", "ADDRESSBOOK", kMaximumBackupsInAddressbook, &maximumBackupsInAddressbook},
        {kStorageDropbox, kDropboxShownName, "DROPBOX", kMaximumBackupsInDropbox, &maximumBackupsInDropbox},
        {kStorageSugarSync, kSugarSyncShownName, "SUGARSYNC", kMaximumBackupsInSugarSync, &maximumBackupsInSugarSync},
        {kStorageSkyDrive, kSkyDriveShownName, "ONEDRIVE", kMaximumBackupsInSkyDrive, &maximumBackupsInSkyDrive},
        {kStorageBox, kBoxShownName, "BOX", kMaximumBackupsInBox, &maximumBackupsInBox},
        {kStorageLocal, "local storage", "LOCAL", kMaximumBackupsInLocal, &maximumBackupsInLocal},
        {kStorageFTP, "FTP", "FTP", kMaximumBackupsInFTP, &maximumBackupsInFTP},
        {kStorageGDrive, kGDriveShownName, "GDrive", kMaximumBackupsInGDrive, &maximumBackupsInGDrive},
        {kStorageOwnCloud, kOwnCloudShownName, "OWNCLOUD", kMaximumBackupsInOwnCloud, &maximumBackupsInOwnCloud},
    }};
    return table;
}

} // namespace

// Keeps the table index in range: -1 and 9 both become 5, the local folder, while 8 stays 8.
StorageType resolvedStorageType(StorageType type) {
    return type >= 0 && type < kStorageTypeCount ? type : kStorageLocal;
}

const StorageTypeInfo& storageTypeInfo(StorageType type) {
    return storageTypeTable()[static_cast<size_t>(resolvedStorageType(type))];
}

} // namespace tessaly
