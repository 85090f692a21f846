#pragma once
// Names of the notifications the core posts or observes.
namespace tessaly {

// Object: the fraction done (double, 0 to 1).
inline constexpr char kUpdateProgressNotification[] = "UPDATE_PROGRESS";
// Object: the status text (std::string).
inline constexpr char kUpdateProgressTextNotification[] = "UPDATE_PROGRESS_TEXT";
// No object: the user confirmed a cancel.
inline constexpr char kProgressCanceledNotification[] = "PROGRESS_CANCELED";
// No object: the core has set the cancellation flag; step queues and transfers stop.
inline constexpr char kOperationCanceledNotification[] = "OPERATION_CANCELED";
// No object: the end of a data load (posted by the data manager; also after a file handed in for import).
inline constexpr char kDataLoadedNotification[] = "DATA_LOADED";
// No object: a screen changed what the data manager holds (a storage, a session, a package); the main screen
// reloads everything at its next appearance.
inline constexpr char kReloadDataNeededNotification[] = "RELOAD_DATA_NEEDED";

} // namespace tessaly
