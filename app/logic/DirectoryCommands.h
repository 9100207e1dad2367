#pragma once
// What the frame's User Login command writes after a login: the directory
// user's distinguished name made from the user ID. No Qt.
#include <string>

namespace zarn::app {

// Organisation domain of the directory user's name.
inline constexpr const char* kLoginDirectoryDomain = "example.com";

// "cn=<user ID>,ou=users,o=<domain>", the user ID escaped as a DN value
// (",+\"\\<>;=" and control characters, a leading blank or '#', a trailing
// blank), so that a typed ID cannot add name parts. Empty for an empty ID.
std::string LoginUserDn(const std::string& userId);

}  // namespace zarn::app
