#pragma once
// Where the program reads and writes its files.
//  - Data folder (trace, call log, downloads, import/export): $ZARN_HOME,
//    else $XDG_DATA_HOME/zarn, else ~/.local/share/zarn.
//  - Settings database folder: $ZARN_HOME when set, else $XDG_CONFIG_HOME/zarn.
//  - Read-only resources (language files, sounds, skins): $ZARN_RESOURCES,
//    else the install's share/zarn; a program of the build (one with the
//    zarn-build-tree file beside it) without an install uses the source
//    tree's resources/.
//  - Runtime folder (locks, control socket): $XDG_RUNTIME_DIR/zarn, else /tmp/zarn-<uid>.
// Every folder is created on first use (mode 0700 for the private ones).
#include <string>

namespace zarn::platform {

std::string DataDir();
std::string ConfigDir();
std::string ResourceDir();
// A read-only resource by its path below the resource folder ("Sounds/dtmf_1.wav").
// Run from the build (no $ZARN_RESOURCES), a file missing there is taken from the
// build tree's resources/, where the build generates the sounds. An installed
// program gets the path below its resource folder, whether the file is there or not.
std::string ResourceFile(const std::string& relative);
std::string RuntimeDir();
// Folder of the running executable; sibling programs (Fileferry, Stunprobe) live there.
std::string ExecutableDir();
// Path of a helper program: beside the executable, else in $ZARN_BIN_DIR, else (a
// program of the build) in the build tree; when none is there, the path beside
// the executable, which names where it was looked for when it does not start.
std::string HelperProgramPath(const std::string& name);

// Joins two path pieces with one '/'.
std::string JoinPath(const std::string& a, const std::string& b);
bool MakeDirs(const std::string& path, unsigned mode = 0700);
bool FileExists(const std::string& path);
// A single file or folder name from outside input: letters, digits, '_', '-', '.'
// (no leading '.'), at most 128 characters.
bool IsSafeName(const std::string& name);

}  // namespace zarn::platform
