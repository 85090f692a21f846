#pragma once
// Shell commands that more than one part of the core runs.
namespace tessaly {

// The interface's packet size, set at start and on every return to the foreground.
inline constexpr char kMtuCommand[] = "ifconfig en0 mtu 1400";

} // namespace tessaly
