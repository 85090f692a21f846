#pragma once
// What a controller offers when it is the settings screen. The application delegate takes a controller on the
// navigation stack that answers confirmEraseLocalStorage as the sign that the settings screen is open.
namespace tessaly {

class LocalStorageEraseConfirming {
public:
    virtual ~LocalStorageEraseConfirming() = default;
    virtual void confirmEraseLocalStorage() = 0;
};

} // namespace tessaly
