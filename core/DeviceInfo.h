#pragma once
// Tells the interface layer what the device layer knows of the hardware: idiom and battery.
namespace tessaly {

void installDeviceInfoProvider();

} // namespace tessaly
