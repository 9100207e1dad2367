/*
 * Copies a user ID byte by byte into a distinguished name, escaping what would otherwise act as
 * name syntax.
 */
#include "DirectoryCommands.h"

#include <cstdio>
#include <string_view>

namespace zarn::app {

std::string LoginUserDn(const std::string& userId) {
    if (userId.empty()) return {};
    std::string value;
    for (size_t i = 0; i < userId.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(userId[i]);
        bool edgeBlank = c == ' ' && (i == 0 || i + 1 == userId.size());
        // Control bytes become a backslash and two hex digits, so a tab gives \09. Bytes from 0x80
        // up pass unchanged, which keeps UTF-8 intact.
        if (c < 0x20 || c == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%02X", c);
            value += hex;
            continue;
        }
        if (edgeBlank || (c == '#' && i == 0) ||
            std::string_view(",+\"\\<>;=").find(static_cast<char>(c)) != std::string_view::npos)
            value += '\\';
        value += static_cast<char>(c);
    }
    return "cn=" + value + ",ou=users,o=" + kLoginDirectoryDomain;
}

}  // namespace zarn::app
