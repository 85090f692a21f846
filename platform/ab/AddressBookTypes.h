#pragma once
// The address book's identifiers, labels and kinds, and the places on the device where it keeps its files.
#include <cstdint>
#include <string>

namespace ab {

// The number of a saved record; records not saved yet have none.
using RecordID = int64_t;
inline constexpr RecordID kInvalidRecordID = -1;

// Whether the program may use the contacts, as the platform numbers it.
enum class AuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// One value of a labelled list (a contact's web addresses).
struct LabeledValue {
    std::string label;
    std::string value;
    bool operator==(const LabeledValue&) const = default;
};

// The label of a home page among a contact's web addresses.
inline constexpr char kHomePageLabel[] = "_$!<HomePage>!$_";

// Places on the device.
inline constexpr char kAddressBookFolder[] = "/var/mobile/Library/AddressBook";
inline constexpr char kAddressBookFile[] = "AddressBook.sqlitedb";
inline constexpr char kImagesFile[] = "AddressBookImages.sqlitedb";
// The privacy setting of the contacts: key "Access" with "allowed", "denied", "restricted" or "undetermined"; no
// file allows. While undetermined, "Answer" ("allowed" or "denied", allowed when absent) is what the user answers
// when asked.
inline constexpr char kAccessFile[] = "/var/mobile/Library/TCC/ContactsAccess.plist";
inline constexpr char kAccessKey[] = "Access";
inline constexpr char kAnswerKey[] = "Answer";
inline constexpr char kAccessAllowed[] = "allowed";
inline constexpr char kAccessDenied[] = "denied";
inline constexpr char kAccessRestricted[] = "restricted";
inline constexpr char kAccessUndetermined[] = "undetermined";
// The simulated device's address-book switches: "SaveFails" true makes every save fail (a full or broken disk).
inline constexpr char kSimulationFile[] = "/System/Library/Simulation/AddressBook.plist";
inline constexpr char kSaveFailsKey[] = "SaveFails";

} // namespace ab
