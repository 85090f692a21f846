#pragma once
// The names the FTP client, its backend and the FTP login screen store and post, each written once.
namespace tessaly {

// Settings of the stored FTP server ("FTPPassive" lives with the core's keys).
inline constexpr char kFTPHost[] = "FTPHost";
inline constexpr char kFTPPort[] = "FTPPort";
inline constexpr char kFTPLogin[] = "FTPLogin";
inline constexpr char kFTPRootDirectory[] = "FTPRootDirectory";
// Explicit TLS for the stored server; off for servers stored before it existed.
inline constexpr char kFTPUseTLS[] = "FTPUseTLS";
// A file of certificate authorities trusted for FTP over TLS in place of the system's (tests make their own CA).
inline constexpr char kFTPTrustedCAFile[] = "FTPTrustedCAFile";

// Seconds an FTP request may go without progress (no byte moved, no reply) before it gives up; 60 when unset.
inline constexpr char kFTPTimeout[] = "FTPTimeout";

// Keychain items (moved there from the plain settings when found there).
inline constexpr char kFTPPassword[] = "FTPPassword";
inline constexpr char kFTPHosts[] = "FTPHosts";

// Keys of one saved server in "FTPHosts".
inline constexpr char kSavedHostHost[] = "host";
inline constexpr char kSavedHostPort[] = "port";
inline constexpr char kSavedHostLogin[] = "login";
inline constexpr char kSavedHostPassword[] = "password";
inline constexpr char kSavedHostRootDir[] = "rootDir";
inline constexpr char kSavedHostPassive[] = "passive";
inline constexpr char kSavedHostUseTLS[] = "useTLS";

// Posted (no object) when the FTP login ends connected or not.
inline constexpr char kFTPConnectedNotification[] = "FTP_CONNECTED";
inline constexpr char kFTPDisconnectedNotification[] = "FTP_DISCONNECTED";

inline constexpr char kDefaultFTPPort[] = "21";
inline constexpr char kDefaultFTPRootDirectory[] = "/Tessaly";

} // namespace tessaly
