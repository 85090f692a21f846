#pragma once
// Who the device is: its unique identifier, hardware model, name, class and system version, as the
// simulated device describes them (Device.plist and SystemVersion.plist), read afresh on each call.
#include <optional>
#include <string>

namespace dev {

enum class UserInterfaceIdiom { Phone, Pad };

inline constexpr const char* kDeviceClassPhone = "iPhone";
inline constexpr const char* kDeviceClassPad = "iPad";

struct DeviceIdentity {
    std::optional<std::string> uniqueDeviceID; // "UniqueDeviceID"; none when the device has none
    std::string serialNumber;                  // "SerialNumber"; empty when absent
    std::string productType;                   // "ProductType", the "hw.machine" model ("iPhone7,2")
    std::string deviceName;                    // "DeviceName" ("Anna's iPhone")
    std::string deviceClass;                   // "DeviceClass": "iPhone" or "iPad"
    std::string hostName;                      // "HostName"
    std::string systemVersion;                 // "ProductVersion" of the system-version file ("9.3.5")
};

// Read now. Missing or unreadable entries fall back: the model to the machine's architecture, the name
// and host name to the machine's host name, the class to "iPad" for an iPad model and "iPhone"
// otherwise, the system version to the oldest system the program supports.
DeviceIdentity deviceIdentity();

// Whether this process runs inside a simulated device: its identity file is there. Outside one the program's
// commands (run as root) would change the host itself.
bool isInsideSimulatedDevice();

std::optional<std::string> uniqueDeviceID();
std::string machineModel(); // what sysctl "hw.machine" answers on the phone
std::string deviceName();
std::string systemVersion();
UserInterfaceIdiom userInterfaceIdiom();

} // namespace dev
