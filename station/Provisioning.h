#pragma once
// TFTP provisioning before each registration attempt: finds the TFTP servers
// (DHCP option 150 or the settings), downloads the phone configuration file,
// and builds the list of eight CallManagers that the registration worker walks.
// Runs on the registration worker thread; the list is written only by DoTftp
// and read by the same worker afterwards.
#include <array>
#include <functional>
#include <string>

#include "Window.h"

struct CallManagerEntry {
    std::string host;  // name or dotted address; empty for an empty entry
    std::string port;
};

constexpr int kCallManagerCount = 8;
using CallManagerList = std::array<CallManagerEntry, kCallManagerCount>;

// What one run reads from the frame's and the application's settings.
struct ProvisioningInput {
    std::string mac;  // the MAC setting: 12 hex digits of SEP<MAC>, or empty
    bool tftpUseDhcp = false;
    std::string tftpServer;
    std::string tftpServer2;
    bool wifiAware = false;
    int wifiUnregisterRssi = 0;  // [dBm], 0 = no threshold
    int currentRssi = -100;      // [dBm], -100 when not associated
    // After a settings change: when no file comes, the first TFTP server on the
    // last CallManager's port goes before the last CallManager.
    bool configuredFirst = false;
};

struct CFrameSettings;
struct CAppSettings;
// The input from the settings snapshots and the current signal [dBm].
ProvisioningInput MakeProvisioningInput(const CFrameSettings& frame, const CAppSettings& app,
                                        int currentRssi);

class CProvisioning {
public:
    static constexpr const char* kSccpPort = "2000";
    static constexpr const char* kDownloadName = "tftp.txt";
    static constexpr const char* kDefaultConfigName = "XMLdefault.cnf.xml";
    static constexpr const char* kFallbackLanguage = "English_United_States";

    // The services a run calls; each defaults to the real one.
    struct Services {
        std::function<bool()> networkConnectionExists;
        std::function<std::string()> wifiMac;   // the MAC the Wi-Fi monitor reports
        std::function<std::string()> localMac;  // the adapter MAC otherwise
        std::function<bool(const std::string& mac, std::string& s1, std::string& s2)> option150;
        std::function<int(const std::string& server, const std::string& remoteFile,
                          const std::string& localPath)>
            retrieveFile;
        // Loads a language (empty: English) and returns the one loaded.
        std::function<std::string(const std::string& locale)> reloadLanguage;
    };
    static Services DefaultServices();

    // Progress texts go to `view` as posted messages, so that a user-interface
    // thread that waits for this worker never deadlocks with it.
    explicit CProvisioning(zarn::platform::HWND view = 0, Services services = DefaultServices());

    // True when it built a list (whether or not the download succeeded); false
    // when provisioning cannot start (weak signal, no network, no TFTP server),
    // and the list is then left as it was.
    bool DoTftp(const ProvisioningInput& input);

    const CallManagerList& GetCallManagers() const { return m_list; }
    // The language the last run loaded.
    const std::string& GetLocale() const { return m_locale; }

    // The list after a false DoTftp: only the TFTP servers on port 2000.
    static CallManagerList TftpServersOnly(const std::string& server1, const std::string& server2);
    // The configuration file's name for a MAC setting: "SEP" + 12 upper-case
    // hex digits + ".cnf.xml"; "XMLdefault.cnf.xml" for anything else.
    static std::string ConfigFileName(const std::string& mac);

private:
    int Download(const std::string& server, const std::string& file, const std::string& localPath);
    void Post(uint32_t msg, uintptr_t wParam, const std::string& text);

    zarn::platform::HWND m_view;
    Services m_services;
    CallManagerList m_list;
    std::string m_locale;
};
