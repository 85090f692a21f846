/*
 * Keeps the wording of outcomes and log lines in one place, so that callers reporting the same
 * thing print the same words. Names ending in Format hold placeholders that are filled by
 * position, so a caller passes its arguments in the order the sentence uses them; the others are
 * complete as they stand. Being inline constexpr, each text has one definition however many
 * sources include it.
 */
#pragma once
// The texts the storage clients and backends use alike, the FTP one among them (logged, or kept as the operation's
// error text).
namespace tessaly {

inline constexpr char kOperationCanceledText[] = "Operation canceled!";
inline constexpr char kNoResponseText[] = "No response from the server!";
inline constexpr char kCantFindFormat[] = "Can't find <%@>";
inline constexpr char kNameTakenFormat[] = "<%@> exists already";
inline constexpr char kDeviceFolderText[] = "this device's folder";
inline constexpr char kUnlinkedText[] = "Unlinked!";
inline constexpr char kCanceledDoneText[] = "Done!";
inline constexpr char kNoHistoryFormat[] = "No backup history found in <%@>!";
inline constexpr char kNotRetrievedFormat[] = "Couldn't retrieve backup data <%@>";
inline constexpr char kMigratingFormat[] = "Migrating from data directory from %@ to %@...";
inline constexpr char kMigratedFormat[] = "Migrated from data directory from %@ to %@!";
// Three arguments: the old directory, the new one, then the error.
inline constexpr char kMigrationFailedFormat[] = "FAILED to migrate from data directory from %@ to %@. Error: %@!";
inline constexpr char kDisconnectedLogText[] = "Disconnected!";
inline constexpr char kKeychainErrorFormat[] = "Keychain: %@";
// The count comes first, as an unsigned long for %lu.
inline constexpr char kHistoryFilesLogFormat[] = "%lu existingFiles: %@";
inline constexpr char kLoadingIntoFormat[] = "Loading <%@> into <%@>...";
inline constexpr char kRetrievingHistoryFormat[] = "Retrieving %lu backup history file(s)...";
inline constexpr char kBackupFileNotFoundFormat[] = "Couldn't find backup data FILE with name <%@>";
inline constexpr char kSessionDirectoryNotFoundFormat[] = "Can't find directory <%@>";
inline constexpr char kDeviceDataNotFoundFormat[] = "Couldn't find data for <%@>";

} // namespace tessaly
