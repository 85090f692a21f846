#pragma once
// The backup steps of the preference and SpringBoard files: the files the user chose from the data manager's lists,
// added to one archive file by file (one tar process each). The preference archive always begins with the package
// manager's settings file, chosen or not, so that a restore can bring the package manager's sources back.
#include "engine/DataBackupOperation.h"

#include "model/CydiaFileManagerList.h"

#include <string>

namespace tessaly {

class PreferenceFile;

// What both steps share: the archive started with one file, then every chosen file of a list added to it.
class FileListBackupOperation : public DataBackupOperation {
public:
    void main() override;

protected:
    FileListBackupOperation(std::string directoryName, std::string source);
    virtual bool hasData() const = 0;
    // Creates the archive holding the one file.
    bool startArchive(const std::string& firstFile);
    // Takes a chosen file gone since the scan out of the session's list of the kind.
    void dropFromSession(const std::string& path);
    // Adds the chosen files of `files` with a progress fraction per item of the whole list; `skipped` (when not
    // empty) is already in the archive and only reported.
    void addChosenFiles(const ManagedList<PreferenceFile>& files, const std::string& skipped);

private:
    std::string kindName_;
    std::string source_;
};

class PreferencesFileBackupOperation final : public FileListBackupOperation {
public:
    PreferencesFileBackupOperation();
    bool zipDataWithCompression(bool compress) override;

protected:
    bool hasData() const override;
};

class SpringboardFileBackupOperation final : public FileListBackupOperation {
public:
    SpringboardFileBackupOperation();
    bool zipDataWithCompression(bool compress) override;

protected:
    bool hasData() const override;
};

} // namespace tessaly
