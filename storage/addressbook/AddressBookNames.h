#pragma once
// The names by which the program knows its records in the address book: every backup record has the last name
// "BackUp" and a first name of "Tessaly" and the device's identifier ("Tessaly_<id>"; older versions joined them with
// a blank), and belongs to the group "Tessaly Data".
namespace tessaly {

inline constexpr char kABBackupLastName[] = "BackUp";
inline constexpr char kABRecordFirstNameStem[] = "Tessaly";
inline constexpr char kABRecordFirstNameStemUpper[] = "TESSALY";
inline constexpr char kABDeviceRecordFirstNameFormat[] = "Tessaly_%@";
inline constexpr char kABBackupGroupName[] = "Tessaly Data";

} // namespace tessaly
