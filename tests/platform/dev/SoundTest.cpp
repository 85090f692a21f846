// Sounds and vibrations are recorded in the order they were played, and only real ones.
#include "dev/Sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(Sound, PlayedSoundsAndVibrationsAreRecorded) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/Done.aiff";
    std::ofstream(path) << "FORM";
    dev::clearPlayedSounds();
    std::vector<dev::SoundEvent> heard;
    dev::setSoundListener([&](const dev::SoundEvent& event) { heard.push_back(event); });

    auto done = dev::createSystemSound(path);
    ASSERT_TRUE(done);
    EXPECT_EQ(dev::createSystemSound(path + ".missing"), std::nullopt);
    dev::playSystemSound(*done);
    dev::vibrate();
    dev::playSystemSound(1007);        // one of the system's own
    dev::playSystemSound(*done + 100); // never made: not played
    dev::playSystemSound(7);           // not a system sound
    EXPECT_TRUE(dev::disposeSystemSound(*done));
    EXPECT_FALSE(dev::disposeSystemSound(*done));
    dev::playSystemSound(*done); // disposed
    dev::setSoundListener({});

    auto played = dev::playedSounds();
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0].kind, dev::SoundEvent::Kind::Sound);
    EXPECT_EQ(played[0].path, path);
    EXPECT_EQ(played[1].kind, dev::SoundEvent::Kind::Vibration);
    EXPECT_EQ(played[1].id, dev::kSystemSoundVibrate);
    EXPECT_EQ(played[2].id, 1007u);
    EXPECT_EQ(heard.size(), 3u);
    dev::clearPlayedSounds();
    EXPECT_TRUE(dev::playedSounds().empty());
}

} // namespace
