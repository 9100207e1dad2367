#pragma once
// Skins are data only: a folder "ZARNSkin_<name>" below the resource folder's
// "Skins" holding the images "function.png", "dialpad.png" and
// "background.png". The name comes from a setting, so it is checked before
// it becomes part of a path.
#include <optional>
#include <string>

namespace zarn::app {

// A plain name: letters, digits, '_', '-', '.', no leading '.', no "..".
bool IsValidSkinName(const std::string& name);
// The skin's folder path below the resources, or nothing for a refused name.
std::optional<std::string> SkinFolder(const std::string& name);
inline constexpr const char* kSkinImages[] = {"function", "dialpad", "background"};

}  // namespace zarn::app
