#pragma once
// The About dialog's texts: the version line, the owner, device and system
// lines, and the address line. No Qt.
#include <string>

struct CAboutInput {
    std::string version;  // "%d.%d.%d.%d"
    std::string owner;
    std::string device;
    int osMajor = 0, osMinor = 0, osBuild = 0;
    std::string ipLabel;  // localized "idDlgAboutIPAddress"
    std::string ipAddress;
};

struct CAboutTexts {
    std::string versionLine;
    std::string information;  // three lines, each ended by "\n"
    std::string ipLine;
};

CAboutTexts MakeAboutTexts(const CAboutInput& in);

// The device owner's name: the account's full name (the first field of its
// comment), else the login name; empty when neither is known.
std::string DeviceOwnerName();
