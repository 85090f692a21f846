#pragma once
// System sounds and vibration. The simulated device has no speaker: every sound and vibration is logged
// and kept in a list that tests read and that a display can follow as it happens.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dev {

using SystemSoundID = std::uint32_t;

// The system's vibration.
inline constexpr SystemSoundID kSystemSoundVibrate = 4095;

struct SoundEvent {
    enum class Kind { Sound, Vibration };
    Kind kind;
    SystemSoundID id;
    std::string path; // the file of a sound made from a file; empty for the system's own sounds
};

// Makes a playable sound from a sound file. None (and a log line) when the file does not exist.
std::optional<SystemSoundID> createSystemSound(const std::string& path);

// Forgets a sound made from a file. False when the id is not one of them.
bool disposeSystemSound(SystemSoundID id);

// Plays a sound: one of the system's (the vibration id vibrates) or one made from a file. An id that
// is neither is logged and not played.
void playSystemSound(SystemSoundID id);

// Vibrates (the same as playing kSystemSoundVibrate).
void vibrate();

// What has been played so far, oldest first; clearing starts the list anew.
std::vector<SoundEvent> playedSounds();
void clearPlayedSounds();

// Called on the playing thread with each event as it is played (empty to stop).
void setSoundListener(std::function<void(const SoundEvent&)> listener);

} // namespace dev
