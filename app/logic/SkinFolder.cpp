/*
 * Builds a skin's path from its configured name, checking the name first so that a refused one
 * never reaches ResourceFile.
 */
#include "SkinFolder.h"

#include "Paths.h"

namespace zarn::app {

bool IsValidSkinName(const std::string& name) {
    return zarn::platform::IsSafeName(name) && name.find("..") == std::string::npos;
}

std::optional<std::string> SkinFolder(const std::string& name) {
    if (!IsValidSkinName(name)) return std::nullopt;
    return zarn::platform::ResourceFile("Skins/ZARNSkin_" + name);
}

}  // namespace zarn::app
