/*
 * Gives out ids for sound files, checks the ids it is asked to play, records each accepted play
 * and passes it to one listener. All of it works on a single state behind one mutex, so the
 * functions may be called from different threads. A file's path is looked up at play time and
 * copied into the event, so recorded events outlive the disposal of their sound.
 */
#include "dev/Sound.h"

#include "fnd/Log.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace dev {

namespace {

// Ids of sounds made from files start above the system's own range, as on the phone.
constexpr SystemSoundID kFirstCreatedSound = 4096;
// The system's built-in sounds (alerts, key clicks, the vibration) lie below it, from 1000.
constexpr SystemSoundID kFirstSystemSound = 1000;

struct SoundState {
    std::mutex mutex;
    SystemSoundID nextId = kFirstCreatedSound;
    std::map<SystemSoundID, std::string> created;
    std::vector<SoundEvent> played;
    std::function<void(const SoundEvent&)> listener;
};

SoundState& state() {
    static SoundState s;
    return s;
}

} // namespace

std::optional<SystemSoundID> createSystemSound(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        FND_LOG("No sound file at <" + path + ">");
        return std::nullopt;
    }
    SoundState& s = state();
    std::lock_guard lock(s.mutex);
    // Ids count up and are not reused after a disposal, so an old id does not come to mean a newer
    // file.
    SystemSoundID id = s.nextId++;
    s.created[id] = path;
    return id;
}

bool disposeSystemSound(SystemSoundID id) {
    SoundState& s = state();
    std::lock_guard lock(s.mutex);
    return s.created.erase(id) > 0;
}

void playSystemSound(SystemSoundID id) {
    SoundState& s = state();
    // The vibration id, 4095, lies between 1000 and 4096, so it passes both range checks below
    // with an empty path.
    SoundEvent event{id == kSystemSoundVibrate ? SoundEvent::Kind::Vibration : SoundEvent::Kind::Sound, id, {}};
    // Copied under the lock but called after its release: the mutex is not recursive, so a
    // listener that plays a sound or reads the list would otherwise deadlock. A replaced listener
    // may therefore still be finishing a call when setSoundListener returns.
    std::function<void(const SoundEvent&)> listener;
    {
        std::lock_guard lock(s.mutex);
        if (id >= kFirstCreatedSound) {
            auto found = s.created.find(id);
            if (found == s.created.end()) {
                FND_LOG("Unknown sound " + std::to_string(id));
                return;
            }
            event.path = found->second;
        } else if (id < kFirstSystemSound) {
            FND_LOG("Unknown sound " + std::to_string(id));
            return;
        }
        s.played.push_back(event);
        listener = s.listener;
    }
    if (event.kind == SoundEvent::Kind::Vibration) {
        FND_LOG("Vibrating");
    } else if (event.path.empty()) {
        FND_LOG("Playing system sound " + std::to_string(id));
    } else {
        FND_LOG("Playing sound <" + event.path + ">");
    }
    if (listener) listener(event);
}

void vibrate() {
    playSystemSound(kSystemSoundVibrate);
}

std::vector<SoundEvent> playedSounds() {
    SoundState& s = state();
    std::lock_guard lock(s.mutex);
    return s.played;
}

void clearPlayedSounds() {
    SoundState& s = state();
    std::lock_guard lock(s.mutex);
    s.played.clear();
}

void setSoundListener(std::function<void(const SoundEvent&)> listener) {
    SoundState& s = state();
    std::lock_guard lock(s.mutex);
    s.listener = std::move(listener);
}

} // namespace dev
