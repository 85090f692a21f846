#pragma once
// SessionOrigin: what a new backup session records about where it is made: the program version, the device's name
// and model, and the storage it is made for. The data manager fills it from the control centre at the session's
// creation; the record itself never asks a shared service.
#include <string>

namespace tessaly {

struct SessionOrigin {
    std::string version;
    std::string deviceName;
    // The hardware model identifier ("iPhone7,2").
    std::string devicePlatform;
    // The storage is Dropbox (the session's stored flag).
    bool storageIsDropbox = false;
    // The storage is the address book, whose note carries the files' own bytes and dictionaries.
    bool forAddressBook = false;
};

} // namespace tessaly
