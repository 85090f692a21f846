#pragma once
// DebsBackupOperation: keeps, beside the package list, the installable files of the session's packages, so that a
// restore can install them without the repositories. It downloads every package of the session's package text with
// apt-get into a private cache and state in the temporary folder (the device's own cache and lists stay untouched),
// gives the files their stored names and uploads them into the session's "DEBS" folder. It acts only when the
// setting "BackupDebsEnabled" is on; a package that could not be saved (apt-get ended with a failure status or did not
// say the download was complete) or an upload the storage refused is an error text, which fails the backup, with a
// cause the user reads: the repositories could not be reached, they no longer offer the version this device has
// (named package by package), or the package could not be downloaded. Each package is saved at the version the
// session records, never the repository's newest, since the restore looks its file up by that version.
//
// Stored names: apt-get's cache name ("<id>_<version>_<architecture>.deb", the version's ":" as "%3a"), lower-cased,
// with every remaining ":" as "_". Files of the configured architecture ("PackageArchitecture") and of "all" are kept.
#include "engine/DataBackupOperation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class DebsBackupOperation final : public DataBackupOperation {
public:
    // The private cache's folder in the temporary folder; its "archives" sub-folder receives the downloads.
    static constexpr char kCacheFolderName[] = "debs";
    // The architecture of architecture-independent packages, stored beside the configured one.
    static constexpr char kArchitectureIndependent[] = "all";

    DebsBackupOperation();

    void main() override;
    void createDebsDirectory();
    void downloadDebsFromCydia();
    void uploadDebs();

    const std::vector<std::string>& filesInIndex() const { return filesInIndex_; }
    void setFilesInIndex(std::vector<std::string> files) { filesInIndex_ = std::move(files); }

    // The setting "PackageArchitecture", or its default when it is missing or no plain architecture name.
    static std::string packageArchitecture();
    // The name under which apt-get's cache keeps a package's file: the id, the version and the architecture, each
    // with "_", ":", "%" and non-printable characters percent-escaped, joined by "_", with the extension "deb".
    static std::string cacheFileName(std::string_view id, std::string_view version, std::string_view architecture);
    // The stored name of a file of the cache: lower-cased, every ":" as "_".
    static std::string storedFileName(std::string_view cacheName);
    // Whether a file of the cache is one to keep: a ".deb" of the configured architecture or of "all".
    static bool isKeptPackageFile(std::string_view name, std::string_view architecture);

private:
    // A package of the session's package text: its display name, id and version.
    struct SessionPackage {
        std::string name;
        std::string id;
        std::string version;
    };

    std::string cacheFolder() const;
    // Downloads one package at its recorded version into the private cache; appends to the error text when it was
    // not saved.
    void downloadPackage(const SessionPackage& package);
    // The stored names the package's file may have: of the configured architecture, then of "all".
    static std::vector<std::string> storedFileNamesOf(const SessionPackage& package, std::string_view architecture);
    // The files of the cache's "archives" folder given their stored names, in listing order.
    void collectDownloadedFiles();

    std::vector<std::string> filesInIndex_;
    // The list refresh could not reach a repository: what the failed downloads are told to the user by.
    bool repositoriesUnreachable_ = false;
    // The packages apt-get downloaded; "<name> <version>" of those whose version the repositories no longer offer;
    // whether any other package was not downloaded.
    std::vector<SessionPackage> downloaded_;
    std::vector<std::string> goneVersions_;
    bool packagesNotDownloaded_ = false;
};

} // namespace tessaly
