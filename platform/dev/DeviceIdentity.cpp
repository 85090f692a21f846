/*
 * Builds the device's identity from two files of the simulated device and fills each gap from the
 * host or a fixed default. The single-value functions each build the whole identity and keep one
 * member, so every call reads both files again. Take one deviceIdentity() when several values must
 * agree with each other.
 */
#include "dev/DeviceIdentity.h"

#include "dev/SimulationFile.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace dev {

namespace {

constexpr const char* kUniqueDeviceIDKey = "UniqueDeviceID";
constexpr const char* kSerialNumberKey = "SerialNumber";
constexpr const char* kProductTypeKey = "ProductType";
constexpr const char* kDeviceNameKey = "DeviceName";
constexpr const char* kDeviceClassKey = "DeviceClass";
constexpr const char* kHostNameKey = "HostName";
constexpr const char* kProductVersionKey = "ProductVersion";

// The oldest system the program runs on: the answer when the system-version file says nothing.
constexpr const char* kFallbackSystemVersion = "8.0";
constexpr const char* kFallbackHostName = "localhost";

std::string machineArchitecture() {
    struct utsname names {};
    if (uname(&names) == 0 && names.machine[0] != '\0') return names.machine;
    return "unknown";
}

std::string localHostName() {
    // The buffer is zeroed and its last byte is not offered to gethostname, so the text stays
    // terminated even if a long name is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return kFallbackHostName;
}

// The search starts and ends at position 0, which makes it a prefix test: "iPad4,1" gives the iPad
// class, while "iPhone7,2" or an architecture such as "x86_64" gives the iPhone class.
std::string classForModel(const std::string& productType) {
    return productType.rfind(kDeviceClassPad, 0) == 0 ? kDeviceClassPad : kDeviceClassPhone;
}

} // namespace

DeviceIdentity deviceIdentity() {
    // A file that cannot be read becomes an empty dictionary, so each entry below falls back by
    // itself.
    fnd::Value device = readSimulationFile(kDeviceFilePath).value_or(fnd::Value::dictionary());
    fnd::Value system = readSimulationFile(kSystemVersionFilePath).value_or(fnd::Value::dictionary());

    DeviceIdentity identity;
    identity.uniqueDeviceID = textEntry(device, kUniqueDeviceIDKey);
    identity.serialNumber = textEntry(device, kSerialNumberKey).value_or("");
    identity.productType = textEntry(device, kProductTypeKey).value_or(machineArchitecture());
    // Set before the device name, which falls back to it.
    identity.hostName = textEntry(device, kHostNameKey).value_or(localHostName());
    identity.deviceName = textEntry(device, kDeviceNameKey).value_or(identity.hostName);
    std::string deviceClass = textEntry(device, kDeviceClassKey).value_or("");
    // Accepts just the two known texts. Another text, or none, is replaced by the class derived
    // from the model, so productType must be set by now.
    identity.deviceClass = deviceClass == kDeviceClassPhone || deviceClass == kDeviceClassPad
                               ? deviceClass
                               : classForModel(identity.productType);
    identity.systemVersion = textEntry(system, kProductVersionKey).value_or(kFallbackSystemVersion);
    return identity;
}

std::optional<std::string> uniqueDeviceID() {
    return deviceIdentity().uniqueDeviceID;
}

std::string machineModel() {
    return deviceIdentity().productType;
}

std::string deviceName() {
    return deviceIdentity().deviceName;
}

std::string systemVersion() {
    return deviceIdentity().systemVersion;
}

UserInterfaceIdiom userInterfaceIdiom() {
    return deviceIdentity().deviceClass == kDeviceClassPad ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
}

} // namespace dev

namespace dev {

bool isInsideSimulatedDevice() {
    struct stat status {};
    // lstat does not follow links, so a symbolic link at this path does not count as the identity
    // file, and neither does a directory.
    return lstat(kDeviceFilePath, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace dev
