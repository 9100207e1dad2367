#include <gtest/gtest.h>

#include "AudioBackend.h"
#include "SoundFiles.h"
#include "StationSoundPlayer.h"

// The station's ring tone loops until stopped, a key click interrupts it, and
// a file that is missing leaves nothing playing.
TEST(StationSoundPlayer, LoopsInterruptsAndStops) {
    zarn::media::BackendConfig config;
    config.name = "null";
    CWaveFilePlayer player(zarn::media::CreateAudioBackend(config));
    CStationSoundPlayer sounds(player);
    std::string ring = zarn::media::RingToneFile("Default", false);
    ASSERT_FALSE(ring.empty());

    sounds.Play(ring, true, 80);
    EXPECT_TRUE(sounds.IsPlaying());
    sounds.Play(zarn::media::KeyClickFile(5), false, 100);  // interrupts the ring
    sounds.Stop();
    EXPECT_FALSE(sounds.IsPlaying());

    sounds.Play("/no/such/file.wav", true, 100);
    EXPECT_FALSE(sounds.IsPlaying());
}
