/*
 * Checks that the sound files the phone uses exist in the expected format and that file names
 * built from settings cannot leave their folders. The first test resolves names through the lookup
 * functions and reads each WAV header from disk. The others compare returned paths, where an empty
 * string means the name was refused. The last one points the lookup at a temporary folder through
 * an environment variable.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "SoundFiles.h"
#include "TempHome.h"
#include "WavHeader.h"

using namespace zarn::media;

namespace {

// A file that cannot be opened reports kTruncated, so a missing sound fails the same check as a
// damaged one.
WavError ReadLayout(const std::string& path, WavLayout& layout) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return WavError::kTruncated;
    WavError e = ReadWavLayout(fd, layout);
    close(fd);
    return e;
}

}  // namespace

// Every sound the phone names is there, as 8000 Hz mono 16-bit audio.
TEST(SoundFiles, EverySoundThePhonePlaysExists) {
    std::vector<std::string> files;
    // 0 to 11 is the full range of key numbers; the next test checks that 12 and -1 are refused.
    for (int n = 0; n <= 11; ++n) files.push_back(KeyClickFile(n));
    files.push_back(RingToneFile("Default", false));
    files.push_back(RingToneFile("Default", true));  // no speaker variant: the plain tone
    for (const char* f : {"hang_up.wav", "low_signal.wav", "music_on_hold.wav", "def_test.wav"})
        files.push_back(SoundFile(f));
    for (const char* f :
         {"def_dialtone.wav", "def_busy.wav", "def_alert.wav", "def_reorder.wav",
          "def_rec_beep.wav", "def_offhook.wav", "def_nonumber.wav", "def_busyverification.wav",
          "def_callwaiting.wav", "def_confirm.wav", "def_recalldial.wav", "def_ziptone.wav",
          "def_onhold.wav", "def_silence.wav"})
        files.push_back(ProgressToneFile("English_United_States", f));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        WavLayout layout;
        // Stops at the first bad file, since the layout would mean nothing; the trace above names
        // that file.
        ASSERT_EQ(ReadLayout(file, layout), WavError::kNone);
        EXPECT_EQ(layout.format.rate, 8000u);
        EXPECT_EQ(layout.format.channels, 1);
        EXPECT_EQ(layout.format.bits, 16);
        EXPECT_GT(layout.dataBytes, 0u);
    }
    EXPECT_NE(KeyClickFile(10), KeyClickFile(11));
}

TEST(SoundFiles, NamesFromSettingsArePlainNames) {
    EXPECT_EQ(KeyClickFile(12), "");
    EXPECT_EQ(KeyClickFile(-1), "");
    for (const char* bad : {"../x", "a/b", "..", "/etc/passwd"}) {
        SCOPED_TRACE(bad);
        // Both arguments of ProgressToneFile are tested, because each becomes a part of the path.
        EXPECT_EQ(RingToneFile(bad, false), "");
        EXPECT_EQ(ProgressToneFile(bad, "def_busy.wav"), "");
        EXPECT_EQ(ProgressToneFile("English_United_States", bad), "");
        EXPECT_EQ(SoundFile(bad), "");
    }
    EXPECT_EQ(ProgressToneFile("", "def_busy.wav"), "");
}

TEST(SoundFiles, SpeakerRingToneWhenItExists) {
    zarn::testsupport::TempHome home;
    std::filesystem::create_directories(home.File("Sounds"));
    setenv("ZARN_RESOURCES", home.Path().c_str(), 1);
    // Only the speaker variant is created. Its content is no WAV data, so the choice rests on the
    // file's existence alone.
    ASSERT_TRUE(zarn::testsupport::WriteFile(home.File("Sounds/_RinginLoud.wav"), "x"));
    EXPECT_EQ(RingToneFile("Loud", true), home.File("Sounds/_RinginLoud.wav"));
    // The plain path comes back although no such file was written, so a returned path does not
    // prove that the file exists.
    EXPECT_EQ(RingToneFile("Loud", false), home.File("Sounds/RinginLoud.wav"));
    EXPECT_EQ(RingToneFile("Soft", true), home.File("Sounds/RinginSoft.wav"));
    // The variable belongs to the whole process and would otherwise steer later tests to this
    // folder.
    unsetenv("ZARN_RESOURCES");
}
