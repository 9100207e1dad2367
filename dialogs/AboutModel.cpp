/*
 * Joins the input fields into display lines and looks up the account name of the current user in
 * the password database.
 */
#include "AboutModel.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

CAboutTexts MakeAboutTexts(const CAboutInput& in) {
    CAboutTexts t;
    t.versionLine = "Marvoline v. " + in.version + " (SCCP)";
    t.information = "Owner Name: " + in.owner + "\nDevice: " + in.device +
                    "\nOS Version: " + std::to_string(in.osMajor) + "." +
                    std::to_string(in.osMinor) + "." + std::to_string(in.osBuild) + "\n";
    t.ipLine = in.ipLabel + " " + in.ipAddress;
    return t;
}

std::string DeviceOwnerName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry returns 0 with found left null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    std::string full = found->pw_gecos ? found->pw_gecos : "";
    // Without a comma the whole text is kept; "Front Desk,Room 5" gives "Front Desk".
    full = full.substr(0, full.find(','));
    if (!full.empty()) return full;
    return found->pw_name ? found->pw_name : "";
}
