#pragma once
// Paths of the sounds the phone plays, below the read-only resource folder:
//   Sounds/dtmf_<n>.wav            key clicks, n = 0..9, 10 "*", 11 "#"
//   Sounds/Ringin<tone>.wav        ring tones (Sounds/_Ringin<tone>.wav on the speaker)
//   Sounds/<file>                  hang_up.wav, low_signal.wav, music_on_hold.wav, def_test.wav
//   Locale/<language>/Sounds/<file> call-progress tones def_<tone>.wav
// Names that come from settings (tone, language) must be plain names: one with
// '/' or ".." gives an empty path, which plays nothing.
#include <string>

namespace zarn::media {

std::string SoundFile(const std::string& file);
std::string KeyClickFile(int n);
std::string RingToneFile(const std::string& tone, bool speakerInUse);
std::string ProgressToneFile(const std::string& language, const std::string& file);

}  // namespace zarn::media
