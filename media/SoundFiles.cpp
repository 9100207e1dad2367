/*
 * Turns sound, key, ring and progress tone names into paths of resource files. Each name is
 * checked before it becomes part of a path, and a refused one yields an empty string, which
 * callers must be ready for.
 */
#include "SoundFiles.h"

#include "DebugOut.h"
#include "Paths.h"

namespace zarn::media {

namespace {

bool IsPlainName(const std::string& name) {
    if (name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
        name.find('\0') == std::string::npos)
        return true;
    platform::DebugOut("Sound name refused: %s", name.c_str());
    return false;
}

}  // namespace

std::string SoundFile(const std::string& file) {
    return IsPlainName(file) ? platform::ResourceFile("Sounds/" + file) : std::string();
}

std::string KeyClickFile(int n) {
    return n >= 0 && n <= 11 ? SoundFile("dtmf_" + std::to_string(n) + ".wav") : std::string();
}

std::string RingToneFile(const std::string& tone, bool speakerInUse) {
    if (!IsPlainName(tone)) return {};
    if (speakerInUse) {
        std::string speaker = SoundFile("_Ringin" + tone + ".wav");
        // When the speaker variant is not on disk, the ordinary ring tone below is used instead.
        if (platform::FileExists(speaker)) return speaker;
    }
    return SoundFile("Ringin" + tone + ".wav");
}

std::string ProgressToneFile(const std::string& language, const std::string& file) {
    // An empty language would drop a directory level from the path, so it is refused too.
    if (!IsPlainName(language) || language.empty() || !IsPlainName(file)) return {};
    return platform::ResourceFile("Locale/" + language + "/Sounds/" + file);
}

}  // namespace zarn::media
