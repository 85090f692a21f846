#pragma once
// ArchiveLayout: the names under which a data kind lives, in the temporary folder while it is packed or joined and
// inside a session folder on the storage. Both the backup and the restore run name files only through these, so the
// two sides always agree on the stored layout:
//
//     <session folder>/KIND.idx              one part name a line ("KIND-000\n"), ascending
//     <session folder>/KIND/KIND-000 ...     consecutive slices of the kind's archive, at most kMaximumParts
#include "model/ArchivableFolder.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::archive_layout {

// The data kinds, each also the name of its sub-folder in a session folder and the stem of its index and parts.
inline constexpr char kPreferences[] = "PREFERENCES";
inline constexpr char kSpringBoard[] = "SPRINGBOARD";
inline constexpr char kCalendar[] = "CALENDAR";
inline constexpr char kChat[] = "CHAT";
inline constexpr char kContacts[] = "CONTACTS";
inline constexpr char kHealth[] = "HEALTH";
inline constexpr char kMaps[] = "MAPS";
inline constexpr char kNotes[] = "NOTES";
inline constexpr char kPhone[] = "PHONE";
inline constexpr char kPhotos[] = "PHOTOS";
inline constexpr char kVideos[] = "VIDEOS";
inline constexpr char kSafari[] = "SAFARI";
// Not data kinds, but steps that share the data step's names and clean-up.
inline constexpr char kApplicationsData[] = "APPLICATIONS_DATA";
inline constexpr char kDebs[] = "DEBS";

// Extensions of the archive in the temporary folder and of the index.
inline constexpr char kArchiveExtension[] = "tbz";
inline constexpr char kIndexExtension[] = "idx";
// Three decimal digits name a part, so a kind has at most this many.
inline constexpr std::size_t kMaximumParts = 1000;
inline constexpr std::size_t kPartSuffixDigits = 3;
// Bytes in one MiB of a part size.
inline constexpr std::size_t kBytesPerMegaByte = 1048576;

// The kind's name with the first letter of each blank-separated word in upper case and the rest in lower case:
// "CALENDAR" -> "Calendar", "APPLICATIONS_DATA" -> "Applications_data". Used in texts and in the archive's name.
std::string kindLabel(std::string_view directoryName);

// The archive of the kind in the process's temporary folder: "<temporary folder>/Calendar.tbz".
std::string archivePath(std::string_view directoryName);

// The archive's file name upper-cased without its extension: "CALENDAR".
std::string archiveBaseName(std::string_view directoryName);

// The index file's name: "CALENDAR.idx".
std::string indexName(std::string_view directoryName);

// The name of part `index` (from 0): "CALENDAR-000".
std::string partName(std::string_view directoryName, std::size_t index);

// Application and archivable-folder archives are not split: one bzip2-compressed tar each,
//
//     <session folder>/APPLICATIONS_DATA/<application archive name>    Documents and Library of one application
//     <session folder>/<folder archive name>.tbz                      one archivable folder
//
// A folder whose items can be picked holds one member, an uncompressed tar "<folder archive name>.tar" stored under
// the temporary folder of the device that made it, which holds the chosen items.
inline constexpr char kInnerArchiveExtension[] = "tar";

// An application's archive as it lies in the session folder ("APPLICATIONS_DATA/<archive name>"), and a folder's
// archive file ("<folder archive name>.tbz"): also the names under which the session records what the backup
// measured of them.
std::string applicationArchiveEntry(std::string_view archiveName);
std::string folderArchiveFileName(std::string_view archiveName);

// The places that a folder archive of `type` stores, as absolute paths: every path the built-in catalogue gives the
// type's rows (each candidate of a row whose path is chosen on the device), without the files archived with it.
// The restore unpacks and gives to the mobile user only these, whatever a session says the folder's path is.
std::vector<std::string> folderPlaces(ArchivableFolderType type);

// Files archived with a folder of `type` beside its own path, in a folder whose items cannot be picked.
std::vector<std::string> folderExtraFiles(ArchivableFolderType type);

// Files added to the inner tar of a folder of `type` beside its chosen items.
std::vector<std::string> folderInnerExtraFiles(ArchivableFolderType type);

// An absolute path as tar names its member: without the leading and trailing "/".
std::string memberName(std::string_view path);

} // namespace tessaly::archive_layout
