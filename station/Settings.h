#pragma once
// The general settings of the main program: the catalogue of the values of
// the product key, the start-up load, the save on close and the writes of the
// Configuration command. The frame and the application object hold the two
// halves (CFrameSettings, CAppSettings) through one CSettings object.
//
// The NAT values and the selected local address index are handed on to the
// local address services (CNetworkServices), which own them at run time.
//
// Threads: loading, saving and every change run on the user-interface thread.
// Other threads (station, Wi-Fi monitor) read through Frame() / App(), which
// hand out an immutable snapshot; a change publishes a new snapshot whole, so
// a reader never sees a half-replaced member.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetworkServices.h"
#include "RegistryKey.h"

// Product key path under HKEY_CURRENT_USER.
inline constexpr const char* kKeySoftware = "Software";
inline constexpr const char* kKeyVendor = "Quorel";
inline constexpr const char* kKeyProduct = "ZARN";

inline constexpr const char* kDefaultLanguageName = "English_United_States";
inline constexpr const char* kLdapNameCallManager = "CallManager Directory";
inline constexpr int kMaxLocalIpIndex = 5;
inline constexpr int kHootChannels = 4;

// One multicast channel; loaded and saved only.
struct CHootChannel {
    std::string m_sTitle;
    std::string m_sAddress;
    int m_nPort = 0;
};

// The current profile's values that the frame holds (the profile loader
// fills them; the close handler writes copies into the product key).
struct CProfileValues {
    bool m_bForwardAll = false;
    std::string m_sForwardAllTo;
    bool m_bAutoAnswer = false;
    int m_nAutoAnswerRings = 0;
    bool m_bNotificationBalloon = false;
    bool m_bNotificationVibration = false;
    bool m_bDoNotDisturb = false;
    bool m_bUseSpeaker = false;    // the audio route of the profile
    int m_nVolumeMicrophone = 50;  // [%]
    int m_nVolumeSpeaker = 100;    // [%]
    int m_nVolumeRinger = 100;     // [%]
    int m_nSoftAECTail = 0;
    std::string m_sRingTone = "Default";
};

struct CFrameSettings {
    std::string m_szMac;  // 12 hex digits of the device name SEP<MAC>
    std::string m_sExcludeMAC;
    std::string m_sExcludeAdapter;
    bool m_bTftpUseDHCP = false;
    std::string m_sTftpServer;
    std::string m_sTftpServer2;
    std::string m_sLdapName;
    std::string m_sLdapIpAddress;  // host or host:port, kept as typed; resolved when connecting
    std::string m_sLdapBaseDN;
    std::string m_sLdapUserDN;
    std::string m_sLdapPasswd;  // clear in memory only
    std::string m_sLdapFilter;
    int m_bLNFirst = 0;
    std::string m_sUserID;
    std::string m_sPassword;  // clear in memory only
    std::string m_sProfile = "Normal";
    CProfileValues m_profile;
    std::array<CHootChannel, kHootChannels> m_hoot;
    bool m_bLocalIpInvalid = false;  // the stored iLocalIp named no address at start
    std::string m_sHotKeyMappingUserDefined;
    std::string m_sEMServiceHost;  // extension-mobility host; no setting fills it
};

struct CAppSettings {
    bool m_bTrace = false;
    bool m_bWifiAware = false;
    int m_nWifiUnregisterRSSI = 0;  // [dBm], 0 = no threshold
    int m_nWifiEndCallRSSI = 0;     // [dBm], kept only
    int m_nKeepAlive = 0;           // [s] 10, 20 or 30; 0 = the CallManager's interval
    int m_bVpn = 0;                 // NAT traversal switch
    std::string m_sVpnAddress;      // public address announced in NAT traversal mode
    int m_iLocalIp = 0;             // selected local address, 0..5
    std::string m_sLanguage = kDefaultLanguageName;
    std::string m_sSkin = "Skin5";
    std::string m_sFnColor = "White";
    std::string m_sDpColor = "White";
    bool m_bKeySwitchMode = false;
    std::string m_sSipMode = "Peer to Peer";
    std::string m_sPresenceName;
    std::string m_sInetAddress;
    std::string m_sInetPort;
    std::string m_sInetAddress2;
    std::string m_sInetPort2;
    int m_nPacketSize = 20;  // [ms]
    int m_nOsMajor = 0;
    int m_nOsMinor = 0;
    int m_nOsBuild = 0;

    bool NatTraversal() const { return m_bVpn != 0 && !m_sVpnAddress.empty(); }
};

struct CSettingsData {
    CFrameSettings frame;
    CAppSettings app;
};

// How a value is stored.
enum class SettingForm { Text, Number, Flag, Password };
// Which save path writes a value (bits).
enum SettingSave : unsigned { kSavedByOthers = 0, kSavedOnClose = 1, kSavedOnConfiguration = 2 };

// One row of the catalogue. Rows that the frame or the application holds have
// `get` (the text to store; passwords in clear, protected on writing) and
// `set` (parses a stored text by the row's rule); the others are listed for
// their name, form and default and belong to the code named in `owner`.
struct CSettingDef {
    const char* name;
    SettingForm form;
    const char* defaultText;
    unsigned savedBy;
    const char* owner;
    std::string (*get)(const CSettingsData&);
    void (*set)(CSettingsData&, const std::string&);
};

const std::vector<CSettingDef>& SettingsCatalogue();
const CSettingDef* FindSetting(const std::string& name);

// Number as the settings read it: leading blanks, sign and decimal digits;
// `fallback` when there are no digits.
int SettingNumber(const std::string& text, int fallback = 0);

// Passwords of the product key: read opened (a value that cannot be opened
// reads as empty and is traced without its content), written protected.
std::string ReadPassword(const CRegistryKey& key, const std::string& name);
bool WritePassword(CRegistryKey& key, const std::string& name, const std::string& plain);

// What the rest of the program supplies to the load and the save paths. The
// defaults use the application's services (`theApp`); tests replace them.
class ISettingsHost {
public:
    virtual ~ISettingsHost() = default;
    // Local address services and NAT values (local addresses, RTP port).
    virtual CNetworkServices& Net();
    // The MAC to use, from the stored one, the exclusions and the adapters.
    virtual std::string ChooseMac(const std::string& stored) {
        return Net().ChooseStationMac(stored);
    }
    // Local IPv4 address at an index (0 = none there) and its text.
    virtual uint32_t LocalAddress(int index);
    virtual std::string LocalAddressText(int index);
    // Loads a language (empty: the default) and returns the one loaded.
    virtual std::string ReloadLanguage(const std::string& language);
    // Applies the import file when present (SettingsFiles.h).
    virtual void ImportSettings();
    virtual void ApplyAudioRoute() {}
    // Loads the named profile into the frame values (creates "Normal").
    virtual void LoadProfile(const std::string& name, CFrameSettings& frame) {}
    // Writes the export on models with a persistent store (SettingsFiles.h).
    virtual void ExportSettings();
    // The device owner's name, used when PresenceDisplayName is empty.
    virtual std::string OwnerName() { return {}; }
    // The "not NATed" text the Options sheet shows in the public address field.
    virtual std::string NotNatedText();
};

// What the Options sheet shows and returns.
struct CConfigurationForm {
    std::string m_szMac;
    bool m_bTftpUseDHCP = false;
    std::string m_sTftpServer;
    std::string m_sTftpServer2;
    std::string m_sDeviceType;
    int m_bVpn = 0;
    bool m_bBehindNAT = false;
    std::string m_sPublicAddress;
    int m_nPublicPort = 0;
    bool m_bTrace = false;
    bool m_bWifiAware = false;
    int m_nWifiUnregisterRSSI = 0;
    int m_nWifiEndCallRSSI = 0;
    int m_nKeepAlive = 0;
    std::string m_sLocalAddress;
    std::string m_sSipMode;
    std::string m_sLdapIpAddress;
    std::string m_sLdapBaseDN;
    std::string m_sLdapUserDN;
    std::string m_sLdapPasswd;
    std::string m_sLdapFilter;
    int m_bLNFirst = 0;
    std::string m_sUserID;
    std::string m_sPassword;
};

class CSettings {
public:
    // An empty store means the user's settings store.
    explicit CSettings(ISettingsHost& host,
                       std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);

    std::shared_ptr<const CFrameSettings> Frame() const;
    std::shared_ptr<const CAppSettings> App() const;
    // Copies, changes and publishes (user-interface thread).
    void UpdateFrame(const std::function<void(CFrameSettings&)>& change);
    void UpdateApp(const std::function<void(CAppSettings&)>& change);

    // The frame constructor's part: the start-up values, ExePath, the trace
    // log's start lines, "Version: %s", LoadAppSettings and the Wi-Fi lines.
    void LoadAtStart(const std::string& version);
    void LoadAppSettings();
    // The close handler's writes, then the export.
    void SaveOnClose();
    // Writes the named catalogue values from memory (dialogs that own them).
    void SaveValues(const std::vector<std::string>& names);
    // The hot key table (HotKeys.h) with the frame's HotKey_MappingUserDefined.
    void LoadHotKeys();
    void SaveHotKeys();

    // Configuration command: the sheet's initial values, then what OK gives
    // back. Returns true when registration depends on a value that changed
    // (the frame then sends WM_RESET_SKINNY with lParam 1).
    CConfigurationForm BeginConfiguration();
    bool EndConfiguration(const CConfigurationForm& shown, const CConfigurationForm& result);

    CRegistryKey OpenKey() const;
    // The store the settings live in (the user's when none was given).
    std::shared_ptr<zarn::platform::RegistryStore> Store() const;

private:
    void ReadRow(const CRegistryKey& key, CSettingsData& data, const char* name) const;
    void WriteRow(CRegistryKey& key, const CSettingsData& data, const CSettingDef& row) const;
    void WriteRows(CRegistryKey& key, const CSettingsData& data, unsigned savedBy) const;
    void ProtectPlainPasswords(CRegistryKey& key) const;
    CSettingsData Snapshot() const;
    void Publish(CSettingsData data);

    ISettingsHost& m_host;
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    mutable std::mutex m_lock;  // guards the two pointers; held only to copy or swap
    std::shared_ptr<const CFrameSettings> m_frame;
    std::shared_ptr<const CAppSettings> m_app;
};
