/*
 * Builds the ordered list of CallManagers to try, from a configuration file fetched over TFTP or,
 * failing that, from what earlier runs and the settings left behind. DoTftp runs the checks, picks
 * two TFTP servers, tries the phone's own file and then the default one through Download, and
 * fills m_list and m_locale at the end. An early exit comes before either is assigned, so both
 * keep their previous content. Network, MAC, transfer and language work goes through the Services
 * functions, which tests can replace. The option 150 servers are stored in the registry key, so a
 * later run can use them when DHCP gives no answer.
 */
#include "Provisioning.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "Paths.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "SkinnyTftp.h"
#include "StationMessages.h"
#include "Tftp.h"
#include "ZarnApp.h"

namespace {

// GetString leaves its result alone on failure, so the fallback survives a missing or overlong
// value, while a stored empty text does replace it.
std::string Setting(const CRegistryKey& key, const char* name, const std::string& fallback = {}) {
    std::string value = fallback;
    key.GetString(name, value);
    return value;
}

}  // namespace

// Leaves configuredFirst at false; a caller that reacts to a settings change has to set it on the
// returned input.
ProvisioningInput MakeProvisioningInput(const CFrameSettings& frame, const CAppSettings& app,
                                        int currentRssi) {
    ProvisioningInput in;
    in.mac = frame.m_szMac;
    in.tftpUseDhcp = frame.m_bTftpUseDHCP;
    in.tftpServer = frame.m_sTftpServer;
    in.tftpServer2 = frame.m_sTftpServer2;
    in.wifiAware = app.m_bWifiAware;
    in.wifiUnregisterRssi = app.m_nWifiUnregisterRSSI;
    in.currentRssi = currentRssi;
    return in;
}

CProvisioning::Services CProvisioning::DefaultServices() {
    Services s;
    s.networkConnectionExists = [] { return theApp.NetworkConnectionExists(); };
    s.wifiMac = [] { return theApp.Net().GetWifiMac(); };
    s.localMac = [] { return theApp.GetLocalMacAddress(); };
    s.option150 = [](const std::string& mac, std::string& s1, std::string& s2) {
        return GetDCHPOption150(mac, s1, s2);
    };
    // Each transfer gets a fresh CTFTP object, so no state passes from one download to the next.
    s.retrieveFile = [](const std::string& server, const std::string& file,
                        const std::string& local) {
        return CTFTP().RetrieveFile(server, file, local);
    };
    // Returns the language in effect after the call, which can differ from the one asked for.
    s.reloadLanguage = [](const std::string& locale) {
        theApp.Strings().LoadLanguageIfChanged(locale);
        return theApp.Strings().GetLanguage();
    };
    return s;
}

CProvisioning::CProvisioning(zarn::platform::HWND view, Services services)
    : m_view(view), m_services(std::move(services)) {}

// Lower case is accepted and raised: 00a1b2c3d4e5 gives SEP00A1B2C3D4E5.cnf.xml. A MAC with
// separators has 17 characters, fails the length test and gives the default name.
std::string CProvisioning::ConfigFileName(const std::string& mac) {
    if (mac.size() != 12) return kDefaultConfigName;
    std::string upper;
    // The unsigned type matters: isxdigit and toupper are undefined for a negative char.
    for (unsigned char c : mac) {
        if (!std::isxdigit(c)) return kDefaultConfigName;
        upper += static_cast<char>(std::toupper(c));
    }
    return "SEP" + upper + ".cnf.xml";
}

// Closes gaps: with an empty server1 the second server lands in entry 0. The remaining entries
// stay empty.
CallManagerList CProvisioning::TftpServersOnly(const std::string& server1,
                                               const std::string& server2) {
    CallManagerList list;
    int n = 0;
    for (const std::string* s : {&server1, &server2}) {
        if (!s->empty()) list[n++] = {*s, kSccpPort};
    }
    return list;
}

void CProvisioning::Post(uint32_t msg, uintptr_t wParam, const std::string& text) {
    SafePostMessage(m_view, msg, wParam, 0, text);
}

// Returns the TFTP result code instead of a bool, because DoTftp treats a timeout differently from
// other failures.
int CProvisioning::Download(const std::string& server, const std::string& file,
                            const std::string& localPath) {
    theApp.TraceF("Retrieving %s from %s", file.c_str(), server.c_str());
    Post(WM_SKINNY_LINE_TEXT, 0, "TFTP: " + server);
    Post(WM_SKINNY_LINE_TEXT, 1, file + "...");
    Post(WM_SKINNY_PROMPT_TEXT, 0, " Downloading...");
    int result = m_services.retrieveFile(server, file, localPath);
    if (result == TFTP_ERROR_NONE)
        theApp.Trace("DoTftp - Downloaded OK");
    else
        theApp.TraceF("DoTftp - Download failed, error %d (%s)", result,
                      CTFTP::GetErrorName(result));
    return result;
}

bool CProvisioning::DoTftp(const ProvisioningInput& input) {
    theApp.Trace("DoTftp - started");
    // Values are negative dBm, so weaker means smaller: with a threshold of -80, a signal of -85
    // stops the run. The -100 of an unassociated adapter stops it too.
    if (input.wifiAware && input.wifiUnregisterRssi != 0 &&
        input.currentRssi < input.wifiUnregisterRssi) {
        theApp.TraceF("DoTftp - low WiFi signal (current %d, min required %d), exiting...",
                      input.currentRssi, input.wifiUnregisterRssi);
        return false;
    }
    if (!m_services.networkConnectionExists()) {
        theApp.Trace("DoTftp - no network connection; exiting");
        return false;
    }

    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    std::string server1, server2;
    if (input.tftpUseDhcp) {
        theApp.Trace("DoTftp - retrieving TFTP information from DCHP opt.150");
        // The Wi-Fi MAC goes first; it is empty while not associated, and the adapter's MAC then
        // identifies the phone in the DHCP query.
        std::string mac = m_services.wifiMac();
        if (mac.empty()) mac = m_services.localMac();
        if (m_services.option150(mac, server1, server2)) {
            // Stored at once as the fallback that the else branch reads on a later run.
            key.SetString("TftpServerDHCP1", server1);
            key.SetString("TftpServerDHCP2", server2);
        } else {
            theApp.Trace("Will use last values retrieved from DNCP opt.150");
            server1 = Setting(key, "TftpServerDHCP1");
            server2 = Setting(key, "TftpServerDHCP2");
            theApp.TraceF("  - Last TFTP1 = %s", server1.c_str());
            theApp.TraceF("  - Last TFTP2 = %s", server2.c_str());
        }
    } else {
        server1 = input.tftpServer;
        server2 = input.tftpServer2;
        if (server1.empty() && server2.empty()) {
            theApp.Trace("DoTftp - no TFTP addresses specified, exiting");
            return false;
        }
    }

    std::string file = ConfigFileName(input.mac);
    if (!input.mac.empty() && file == kDefaultConfigName)
        theApp.TraceF("DoTftp - MAC %s is not 12 hex digits, using %s", input.mac.c_str(),
                      kDefaultConfigName);
    const std::string dataDir = zarn::platform::DataDir();
    const std::string download = zarn::platform::JoinPath(dataDir, kDownloadName);
    std::error_code ec;
    std::filesystem::remove(zarn::platform::JoinPath(dataDir, file + ".txt"), ec);

    const std::string* servers[2] = {&server1, &server2};
    // Cleared by a timeout only. A server that answered with an error, such as a missing file, is
    // still asked for the default file.
    bool reachable[2] = {true, true};
    bool ok = false;
    for (int i = 0; i < 2 && !ok; ++i) {
        int result = Download(*servers[i], file, download);
        ok = result == TFTP_ERROR_NONE;
        if (result == TFTP_ERROR_TIMEOUT) reachable[i] = false;
    }
    // Second round, for the default file. It is skipped when the first round already asked for
    // that name, as happens with an empty or malformed MAC.
    if (!ok && file != kDefaultConfigName) {
        file = kDefaultConfigName;
        for (int i = 0; i < 2 && !ok; ++i) {
            if (!reachable[i]) {
                theApp.TraceF("Skipping download attemp from %s, it does not seem to be reachable",
                              servers[i]->c_str());
                continue;
            }
            ok = Download(*servers[i], file, download) == TFTP_ERROR_NONE;
        }
    }
    Post(WM_SKINNY_LINE_TEXT, 0, " ");
    Post(WM_SKINNY_LINE_TEXT, 1, " ");

    // The last CallManager is read on both paths: it leads the list when no file came, and follows
    // the file's own entries otherwise.
    const std::string lastHost = Setting(key, "IpAddress");
    std::string lastPort = Setting(key, "Port");
    if (lastPort.empty()) lastPort = kSccpPort;
    CallManagerList list;
    std::string locale = kFallbackLanguage;
    // Without a file, a last host cm1 on port 2000 and servers t1 and t2 give cm1, t1, t2. With
    // configuredFirst set, t1 on cm1's port comes before them, unless t1 is cm1 itself.
    if (!ok) {
        int n = 0;
        if (input.configuredFirst && !server1.empty() && server1 != lastHost)
            list[n++] = {server1, lastPort};
        if (!lastHost.empty()) list[n++] = {lastHost, lastPort};
        for (const std::string* s : servers) list[n++] = {*s, s->empty() ? "" : kSccpPort};
    } else {
        std::filesystem::copy_file(download, zarn::platform::JoinPath(dataDir, file + ".txt"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        theApp.TraceF("DoTftp - Parsing %s...", file.c_str());
        CSkinnyTftp config;
        config.ParsePhoneConfig(download);
        // The five entries of the file take 0 to 4, the last CallManager 5 and the TFTP servers 6
        // and 7, which fills all eight. Empty hosts keep their place.
        for (int i = 0; i < 5; ++i) list[i] = {config.GetHost(i), config.GetPort(i)};
        list[5] = {lastHost, lastHost.empty() ? "" : lastPort};
        list[6] = {server1, server1.empty() ? "" : kSccpPort};
        list[7] = {server2, server2.empty() ? "" : kSccpPort};
        locale = config.GetLocale();
    }
    m_list = list;
    for (int i = 0; i < kCallManagerCount; ++i) {
        if (m_list[i].host.empty())
            theApp.TraceF("CM(%d): ", i);
        else
            theApp.TraceF("CM(%d): %s:%s", i, m_list[i].host.c_str(), m_list[i].port.c_str());
    }
    m_locale = m_services.reloadLanguage(locale);
    theApp.TraceF("Locale: %s", m_locale.c_str());
    theApp.Trace("DoTftp - finished");
    return true;
}
