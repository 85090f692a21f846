#include "core/StorageType.h"

#include "core/PreferenceKeys.h"

#include <array>

namespace tessaly {

namespace {

const std::array<StorageTypeInfo, kStorageTypeCount>& storageTypeTable() {
    static const std::array<StorageTypeInfo, kStorageTypeCount> table{{
        {kStorageAddressbook, "Addressbook", "ADDRESSBOOK", kMaximumBackupsInAddressbook, &maximumBackupsInAddressbook},
        {kStorageDropbox, "Dropbox\u2122", "DROPBOX", kMaximumBackupsInDropbox, &maximumBackupsInDropbox},
        {kStorageSugarSync, "SugarSync\u2122", "SUGARSYNC", kMaximumBackupsInSugarSync, &maximumBackupsInSugarSync},
        {kStorageSkyDrive, "OneDrive\u2122", "ONEDRIVE", kMaximumBackupsInSkyDrive, &maximumBackupsInSkyDrive},
        {kStorageBox, "Box\u2122", "BOX", kMaximumBackupsInBox, &maximumBackupsInBox},
        {kStorageLocal, "local storage", "LOCAL", kMaximumBackupsInLocal, &maximumBackupsInLocal},
        {kStorageFTP, "FTP", "FTP", kMaximumBackupsInFTP, &maximumBackupsInFTP},
        {kStorageGDrive, "GDrive\u2122", "GDrive", kMaximumBackupsInGDrive, &maximumBackupsInGDrive},
        {kStorageOwnCloud, "OwnCloud\u2122", "OWNCLOUD", kMaximumBackupsInOwnCloud, &maximumBackupsInOwnCloud},
    }};
    return table;
}

} // namespace

StorageType resolvedStorageType(StorageType type) {
    return type >= 0 && type < kStorageTypeCount ? type : kStorageLocal;
}

const StorageTypeInfo& storageTypeInfo(StorageType type) {
    return storageTypeTable()[static_cast<size_t>(resolvedStorageType(type))];
}

} // namespace tessaly
