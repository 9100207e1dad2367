/*
 * Loads, publishes and saves the phone's settings, driven by a catalogue whose rows pair a stored
 * name with a default, a getter and a setter. ReadRow and WriteRow carry text between the registry
 * key and a CSettingsData through those functions, with passwords taking a detour through their
 * protected form. CSettings works on a private copy and Publish swaps it in as two immutable
 * snapshots under m_lock, so readers keep a consistent object while a change is prepared.
 * LoadAtStart must publish before it calls LoadAppSettings, which begins from the current
 * snapshot. Side effects on the network, language, audio and profiles go through ISettingsHost.
 */
#include "Settings.h"

#include <strings.h>
#include <sys/utsname.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "HotKeys.h"
#include "Paths.h"
#include "ProbeServers.h"
#include "SecretBox.h"
#include "SettingsFiles.h"
#include "ZarnApp.h"

namespace {

// Defaults left to this implementation: the LDAP domain (probe servers: ProbeServers.h).
constexpr const char* kDefaultLdapBaseDN = "ou=users,o=example.com";
constexpr const char* kDefaultLdapUserDN = "cn=userid,ou=users,o=example.com";
// Shared by the catalogue row and BeginConfiguration, so the form shows the same default that the
// catalogue declares.
constexpr const char* kDefaultDeviceType = "7960";

// Only blanks and tabs count; a line end stays in the text.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// A text of nothing but blanks gives an empty string, which callers treat as not set.
std::string Trim(std::string s) {
    s = TrimRight(std::move(s));
    size_t start = s.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : s.substr(start);
}

std::string Number(int n) { return std::to_string(n); }
// Off is written as an empty text, not as "0". FlagOn and SwitchOn both read that back as off.
std::string Flag(bool on) { return on ? "1" : ""; }

// A flag that a later reader compares: "1" (any case for WifiAware) is on.
bool FlagOn(const std::string& text) { return text == "1"; }

// A switch that is on for any text but blanks and "0".
bool SwitchOn(const std::string& text) {
    // So "yes" and "00" are on, while " 0 " and an empty text are off.
    std::string t = Trim(text);
    return !t.empty() && t != "0";
}

// Accepts 10, 20 or 30 and turns the rest into 0, which leaves the interval to the CallManager. A
// stored 25 is traced and becomes 0; an empty text, "0" or a text without a number becomes 0 with
// no trace line.
int KeepAliveOf(const std::string& text) {
    int n = SettingNumber(text, 0);
    if (n == 10 || n == 20 || n == 30) return n;
    if (!Trim(text).empty() && n != 0)
        theApp.TraceF("  KeepAlive %s is not 10, 20 or 30: the CallManager's interval applies",
                      text.c_str());
    return 0;
}

// An empty or non-numeric text takes the fallback of 20 and passes the range test, so nothing is
// traced. A stored 0 or 150 is a number out of range: it is traced and replaced by 20.
int PacketSizeOf(const std::string& text) {
    int n = SettingNumber(text, 20);
    if (n >= 1 && n <= 100) return n;
    theApp.TraceF("  PacketSize %s out of range 1..100: 20 ms", text.c_str());
    return 20;
}

// Returns the spelling of the table whatever the case of the input, so "sip server" becomes "SIP
// Server" and later code can compare exactly. An unknown or empty text gives peer to peer.
std::string SipModeOf(const std::string& text) {
    for (const char* mode : {"Peer to Peer", "SIP Server", "CallManager 5.0"}) {
        if (strcasecmp(text.c_str(), mode) == 0) return mode;
    }
    return "Peer to Peer";
}

std::string OrDefault(const std::string& text, const char* fallback) {
    return text.empty() ? fallback : text;
}

// Rows of values that live in memory: a member, its stored text and its rule.
#define TEXT_ROW(name, half, member, def, saved)                                 \
    CSettingDef {                                                                \
        name, SettingForm::Text, def, saved, "settings",                         \
            [](const CSettingsData& d) -> std::string { return d.half.member; }, \
            [](CSettingsData& d, const std::string& v) { d.half.member = v; }    \
    }
// The getter and setter handle the plain text. The form marks the row, and it is ReadRow and
// WriteRow that go through ReadPassword and WritePassword because of it.
#define PASSWORD_ROW(name, member)                                                \
    CSettingDef {                                                                 \
        name, SettingForm::Password, "", kSavedOnConfiguration, "settings",       \
            [](const CSettingsData& d) -> std::string { return d.frame.member; }, \
            [](CSettingsData& d, const std::string& v) { d.frame.member = v; }    \
    }
// Reading is lenient, since SettingNumber decides what an unusable text gives. Rows that need a
// range or a set of permitted values have a setter of their own instead.
#define NUMBER_ROW(name, half, member, def, saved)                                           \
    CSettingDef {                                                                            \
        name, SettingForm::Number, def, saved, "settings",                                   \
            [](const CSettingsData& d) { return Number(d.half.member); },                    \
            [](CSettingsData& d, const std::string& v) { d.half.member = SettingNumber(v); } \
    }
// Expands to three catalogue rows for one channel. The index is pasted into the stored name and
// also used as the array index, so HOOT_ROWS(2) ties HootTitle2 to m_hoot[2]. It must be a plain
// literal for the name to come out right.
#define HOOT_ROWS(i)                                                \
    TEXT_ROW("HootTitle" #i, frame, m_hoot[i].m_sTitle, "",         \
             kSavedOnClose | kSavedOnConfiguration),                \
        TEXT_ROW("HootAddress" #i, frame, m_hoot[i].m_sAddress, "", \
                 kSavedOnClose | kSavedOnConfiguration),            \
        NUMBER_ROW("HootPort" #i, frame, m_hoot[i].m_nPort, "0",    \
                   kSavedOnClose | kSavedOnConfiguration)
// Rows kept for the catalogue only: the named code reads and writes them.
#define OTHER_ROW(name, form, def, owner) \
    CSettingDef { name, SettingForm::form, def, kSavedByOthers, owner, nullptr, nullptr }

// Profile copies that the close handler writes and nothing reads back.
#define PROFILE_ROW(name, def, expr, assign)                      \
    CSettingDef {                                                 \
        name, SettingForm::Number, def, kSavedOnClose, "profile", \
            [](const CSettingsData& d) -> std::string {           \
                const CProfileValues& p = d.frame.m_profile;      \
                return expr;                                      \
            },                                                    \
            [](CSettingsData& d, const std::string& v) {          \
                CProfileValues& p = d.frame.m_profile;            \
                assign;                                           \
            }                                                     \
    }

// For rows that both the close handler and the configuration sheet write.
constexpr unsigned kBoth = kSavedOnClose | kSavedOnConfiguration;

// The lambdas capture nothing, so each row is independent of a particular settings object and
// works on the data passed to it. A row without a getter or setter is never moved by ReadRow or
// WriteRow. Names with a placeholder in angle brackets describe a family of values and are not
// patterns.
std::vector<CSettingDef> MakeCatalogue() {
    return {
        // Start-up and diagnostics.
        {"Trace", SettingForm::Flag, "", kSavedOnConfiguration, "settings",
         [](const CSettingsData& d) { return Flag(d.app.m_bTrace); },
         [](CSettingsData& d, const std::string& v) { d.app.m_bTrace = FlagOn(v); }},
        {"WifiAware", SettingForm::Flag, "", kSavedOnConfiguration, "settings",
         [](const CSettingsData& d) { return Flag(d.app.m_bWifiAware); },
         [](CSettingsData& d, const std::string& v) {
             d.app.m_bWifiAware = strcasecmp(v.c_str(), "1") == 0;
         }},
        NUMBER_ROW("WifiUnregisterRSSI", app, m_nWifiUnregisterRSSI, "0", kSavedOnConfiguration),
        NUMBER_ROW("WifiEndCallRSSI", app, m_nWifiEndCallRSSI, "0", kSavedOnConfiguration),
        {"KeepAlive", SettingForm::Number, "0", kSavedOnConfiguration, "settings",
         [](const CSettingsData& d) { return Number(d.app.m_nKeepAlive); },
         [](CSettingsData& d, const std::string& v) { d.app.m_nKeepAlive = KeepAliveOf(v); }},
        OTHER_ROW("ExePath", Text, "", "settings (written at start)"),
        // Station identity and provisioning.
        TEXT_ROW("MacAddress", frame, m_szMac, "", kSavedOnConfiguration),
        TEXT_ROW("ExcludeMAC", frame, m_sExcludeMAC, "", kSavedByOthers),
        TEXT_ROW("ExcludeAdapter", frame, m_sExcludeAdapter, "", kSavedByOthers),
        OTHER_ROW("MacFilter", Text, "", "adapter list"),
        {"TftpUseDHCP", SettingForm::Flag, "", kSavedOnConfiguration, "settings",
         [](const CSettingsData& d) { return Flag(d.frame.m_bTftpUseDHCP); },
         [](CSettingsData& d, const std::string& v) { d.frame.m_bTftpUseDHCP = SwitchOn(v); }},
        TEXT_ROW("TftpServer", frame, m_sTftpServer, "", kBoth),
        TEXT_ROW("TftpServer2", frame, m_sTftpServer2, "", kBoth),
        OTHER_ROW("TftpServerDHCP1", Text, "", "provisioning"),
        OTHER_ROW("TftpServerDHCP2", Text, "", "provisioning"),
        OTHER_ROW("sDeviceType", Text, kDefaultDeviceType, "configuration, phone view"),
        OTHER_ROW("IpAddress", Text, "", "phone view, settings import"),
        OTHER_ROW("Port", Text, "", "phone view, settings import"),
        OTHER_ROW("IpAddress2", Text, "", "settings import"),
        OTHER_ROW("Port2", Text, "", "settings import"),
        {"iLocalIp", SettingForm::Number, "0", kBoth, "settings",
         [](const CSettingsData& d) { return Number(d.app.m_iLocalIp); },
         [](CSettingsData& d, const std::string& v) { d.app.m_iLocalIp = SettingNumber(v); }},
        OTHER_ROW("Line<n>", Text, "", "registration"),
        // Network address translation and probe servers.
        NUMBER_ROW("bVpn", app, m_bVpn, "0", kSavedOnConfiguration),
        TEXT_ROW("sVpnAddress", app, m_sVpnAddress, "", kSavedOnConfiguration),
        {"sInetAddress", SettingForm::Text, kDefaultProbeHost1, kSavedByOthers, "settings",
         [](const CSettingsData& d) { return d.app.m_sInetAddress; },
         [](CSettingsData& d, const std::string& v) {
             // The row's default covers a missing value; OrDefault also covers one stored as
             // empty, so the probe host is never blank after a read. The port and second-server
             // rows work alike.
             d.app.m_sInetAddress = OrDefault(v, kDefaultProbeHost1);
         }},
        {"sInetPort", SettingForm::Text, kDefaultProbePort, kSavedByOthers, "settings",
         [](const CSettingsData& d) { return d.app.m_sInetPort; },
         [](CSettingsData& d, const std::string& v) {
             d.app.m_sInetPort = OrDefault(v, kDefaultProbePort);
         }},
        {"sInetAddress2", SettingForm::Text, kDefaultProbeHost2, kSavedByOthers, "settings",
         [](const CSettingsData& d) { return d.app.m_sInetAddress2; },
         [](CSettingsData& d, const std::string& v) {
             d.app.m_sInetAddress2 = OrDefault(v, kDefaultProbeHost2);
         }},
        {"sInetPort2", SettingForm::Text, kDefaultProbePort, kSavedByOthers, "settings",
         [](const CSettingsData& d) { return d.app.m_sInetPort2; },
         [](CSettingsData& d, const std::string& v) {
             d.app.m_sInetPort2 = OrDefault(v, kDefaultProbePort);
         }},
        OTHER_ROW("NAT_Result", Text, "", "NAT probe"),
        OTHER_ROW("NAT_BehindNAT", Text, "", "NAT probe"),
        OTHER_ROW("NAT_PublicIpAddress", Text, "", "NAT probe"),
        OTHER_ROW("NAT_PublicPort", Text, "", "NAT probe"),
        // Appearance, language and operation.
        {"sLanguage", SettingForm::Text, kDefaultLanguageName, kSavedOnClose, "settings",
         [](const CSettingsData& d) { return d.app.m_sLanguage; },
         [](CSettingsData& d, const std::string& v) {
             // Trimmed before the test, so a name of blanks also gives the default language.
             d.app.m_sLanguage = OrDefault(Trim(v), kDefaultLanguageName);
         }},
        TEXT_ROW("sSkin", app, m_sSkin, "Skin5", kSavedByOthers),
        TEXT_ROW("sFnColor", app, m_sFnColor, "White", kSavedByOthers),
        TEXT_ROW("sDpColor", app, m_sDpColor, "White", kSavedByOthers),
        {"KeySwitchMode", SettingForm::Flag, "", kSavedByOthers, "settings",
         [](const CSettingsData& d) { return Flag(d.app.m_bKeySwitchMode); },
         [](CSettingsData& d, const std::string& v) { d.app.m_bKeySwitchMode = FlagOn(v); }},
        {"sSipMode", SettingForm::Text, "Peer to Peer", kSavedByOthers, "settings",
         [](const CSettingsData& d) { return d.app.m_sSipMode; },
         [](CSettingsData& d, const std::string& v) { d.app.m_sSipMode = SipModeOf(v); }},
        {"PresenceDisplayName", SettingForm::Text, "", kSavedByOthers, "settings",
         [](const CSettingsData& d) { return d.app.m_sPresenceName; },
         [](CSettingsData& d, const std::string& v) {
             // An empty text leaves the member untouched. LoadAppSettings puts the owner's name
             // there first, and this keeps it when no name is stored.
             if (!v.empty()) d.app.m_sPresenceName = v;
         }},
        {"PacketSize", SettingForm::Number, "20", kSavedByOthers, "settings",
         [](const CSettingsData& d) { return Number(d.app.m_nPacketSize); },
         [](CSettingsData& d, const std::string& v) { d.app.m_nPacketSize = PacketSizeOf(v); }},
        {"sProfile", SettingForm::Text, "Normal", kSavedByOthers, "profiles",
         [](const CSettingsData& d) { return d.frame.m_sProfile; },
         [](CSettingsData& d, const std::string& v) {
             d.frame.m_sProfile = OrDefault(v, "Normal");
         }},
        OTHER_ROW("HotKey_<name>", Number, "", "hot key table"),
        TEXT_ROW("HotKey_MappingUserDefined", frame, m_sHotKeyMappingUserDefined, "",
                 kSavedByOthers),
        HOOT_ROWS(0),
        HOOT_ROWS(1),
        HOOT_ROWS(2),
        HOOT_ROWS(3),
        // Directory and user credentials.
        TEXT_ROW("sLdapName", frame, m_sLdapName, "", kSavedOnConfiguration),
        TEXT_ROW("sLdapIpAddress", frame, m_sLdapIpAddress, "", kSavedOnConfiguration),
        TEXT_ROW("sLdapBaseDN", frame, m_sLdapBaseDN, kDefaultLdapBaseDN, kSavedOnConfiguration),
        TEXT_ROW("sLdapUserDN", frame, m_sLdapUserDN, kDefaultLdapUserDN, kSavedOnConfiguration),
        PASSWORD_ROW("sLdapPasswd", m_sLdapPasswd),
        TEXT_ROW("sLdapFilter", frame, m_sLdapFilter, "", kSavedOnConfiguration),
        NUMBER_ROW("bLNFirst", frame, m_bLNFirst, "0", kSavedOnConfiguration),
        TEXT_ROW("sUserID", frame, m_sUserID, "", kSavedOnConfiguration),
        PASSWORD_ROW("sPassword", m_sPassword),
        // Copies of the current profile, written on close.
        {"sRingTone", SettingForm::Text, "Default", kBoth, "profile",
         [](const CSettingsData& d) { return d.frame.m_profile.m_sRingTone; },
         [](CSettingsData& d, const std::string& v) { d.frame.m_profile.m_sRingTone = v; }},
        {"sForwardAll", SettingForm::Text, "", kSavedOnClose, "profile",
         [](const CSettingsData& d) { return d.frame.m_profile.m_sForwardAllTo; },
         [](CSettingsData& d, const std::string& v) { d.frame.m_profile.m_sForwardAllTo = v; }},
        PROFILE_ROW("nGain", "50", Number(p.m_nVolumeMicrophone),
                    p.m_nVolumeMicrophone = SettingNumber(v)),
        PROFILE_ROW("nVol", "100", Number(p.m_nVolumeSpeaker),
                    p.m_nVolumeSpeaker = SettingNumber(v)),
        PROFILE_ROW("bAutoAnswer", "0", Number(p.m_bAutoAnswer),
                    p.m_bAutoAnswer = SettingNumber(v)),
        PROFILE_ROW("bForwardAll", "0", Number(p.m_bForwardAll),
                    p.m_bForwardAll = SettingNumber(v)),
        PROFILE_ROW("bNotificationBalloon", "0", Number(p.m_bNotificationBalloon),
                    p.m_bNotificationBalloon = SettingNumber(v)),
        PROFILE_ROW("bVibration", "0", Number(p.m_bNotificationVibration),
                    p.m_bNotificationVibration = SettingNumber(v)),
        PROFILE_ROW("bNoDisturb", "0", Number(p.m_bDoNotDisturb),
                    p.m_bDoNotDisturb = SettingNumber(v)),
        PROFILE_ROW("nNUmberOfRings", "0", Number(p.m_nAutoAnswerRings),
                    p.m_nAutoAnswerRings = SettingNumber(v)),
        // Values that other code owns.
        OTHER_ROW("DirIndex", Number, "0", "directories dialog"),
        OTHER_ROW("SpeedName<i>", Text, "", "speed dial"),
        OTHER_ROW("SpeedPhone<i>", Text, "", "speed dial"),
        OTHER_ROW("SpeedDialShowPhone", Text, "", "speed dial"),
        OTHER_ROW("sDialingRulesUse", Text, "", "dialing rules"),
        OTHER_ROW("sDialingRulesLocationID", Text, "", "dialing rules"),
        OTHER_ROW("CustomMenuTitle<n>", Text, "", "main frame"),
        OTHER_ROW("CustomMenuFile<n>", Text, "", "main frame"),
        OTHER_ROW("CustomMenuFileParams<n>", Text, "", "main frame"),
        OTHER_ROW("sAdminPassword", Password, "", "administrator login"),
        OTHER_ROW("sEMUserID", Text, "", "extension-mobility login"),
        OTHER_ROW("sEMURL", Text, "", "extension-mobility login"),
        OTHER_ROW("sCCMEURL", Text, "", "CallManager Express directory"),
        OTHER_ROW("sForwardAllTo1", Text, "", "profiles"),
        OTHER_ROW("sForwardAllTo2", Text, "", "profiles"),
        OTHER_ROW("sForwardAllTo3", Text, "", "profiles"),
        OTHER_ROW("sProxyUid", Text, "", "settings import"),
        OTHER_ROW("sProxyPwd", Password, "", "settings import"),
    };
}

#undef TEXT_ROW
#undef PASSWORD_ROW
#undef NUMBER_ROW
#undef HOOT_ROWS
#undef OTHER_ROW
#undef PROFILE_ROW

}  // namespace

// Built at first use and kept until the program ends, so pointers from FindSetting stay valid.
// Initialisation of a local static is thread-safe, and the vector is const afterwards.
const std::vector<CSettingDef>& SettingsCatalogue() {
    static const std::vector<CSettingDef> catalogue = MakeCatalogue();
    return catalogue;
}

// Ignores case and compares whole names: "tftpserver" finds TftpServer, but Line1 finds nothing,
// because the catalogue holds the literal Line<n>. Callers must handle a null result.
const CSettingDef* FindSetting(const std::string& name) {
    for (const auto& row : SettingsCatalogue()) {
        if (strcasecmp(row.name, name.c_str()) == 0) return &row;
    }
    return nullptr;
}

// Takes the leading number and ignores what follows: "20 ms" gives 20, and leading blanks are
// skipped. A text without digits at the start, or a number outside the int range such as
// 5000000000, gives the fallback.
int SettingNumber(const std::string& text, int fallback) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    long n = std::strtol(begin, &end, 10);
    // No digits were consumed. strtol returns 0 in this case, which could not be told from a real
    // "0" without this test.
    if (end == begin) return fallback;
    // The INT limits matter where long is wider than int: a number can then fit in long without
    // ERANGE and still not fit in the result.
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return fallback;
    return static_cast<int>(n);
}

// A missing value and one that cannot be opened are both handed on without an error to the caller;
// the second leaves a trace line that names the setting but not its content.
std::string ReadPassword(const CRegistryKey& key, const std::string& name) {
    std::string stored;
    key.GetString(name, stored);
    auto opened = zarn::platform::OpenSecret(stored);
    if (opened.form == zarn::platform::SecretForm::Unreadable)
        theApp.TraceF("Settings - %s cannot be opened with this user's key, taken as empty",
                      name.c_str());
    return opened.value;
}

// When protection fails, the stored text is empty and is still written, so it replaces the
// previous value, clear text included. The result tells whether the key accepted the write, not
// whether the password was protected.
bool WritePassword(CRegistryKey& key, const std::string& name, const std::string& plain) {
    std::string stored = zarn::platform::ProtectSecret(plain);
    // An empty password is excluded, since an empty result is no sign of failure there.
    if (!plain.empty() && stored.empty()) {
        // Never fall back to the clear text.
        theApp.TraceF("Settings - %s could not be protected and is not stored", name.c_str());
    }
    return key.SetString(name, stored);
}

// These ISettingsHost defaults forward to theApp and the free functions; a test host can override
// them to run CSettings without the application.
CNetworkServices& ISettingsHost::Net() { return theApp.Net(); }

// 0 stands for both an index out of range and an unused slot, so callers need one test to learn
// that an index names no address.
uint32_t ISettingsHost::LocalAddress(int index) {
    if (index < 0 || index >= LocalAddressList::kSlots) return 0;
    return Net().GetLocalIpAddresses().value[static_cast<size_t>(index)];
}

// The text counterpart of LocalAddress: empty for an index out of range or an unused slot.
std::string ISettingsHost::LocalAddressText(int index) {
    if (index < 0 || index >= LocalAddressList::kSlots) return {};
    return Net().GetLocalIpAddresses().text[static_cast<size_t>(index)];
}

// Returns the language in use afterwards, so the caller records what was loaded and not merely
// what was requested.
std::string ISettingsHost::ReloadLanguage(const std::string& language) {
    theApp.Strings().LoadLanguage(language);
    return theApp.Strings().GetLanguage();
}

void ISettingsHost::ImportSettings() { ImportSettingsFile(); }

// The leading :: is needed: without it the name would resolve to this method and recurse without
// end.
void ISettingsHost::ExportSettings() { ::ExportSettings(); }

std::string ISettingsHost::NotNatedText() {
    return theApp.GetString("idDlgSettingsNetworkNotNATed");
}

// Both snapshots exist from the start, so Frame() and App() never return null, even before the
// first load. A null store is allowed and means the default one.
CSettings::CSettings(ISettingsHost& host, std::shared_ptr<zarn::platform::RegistryStore> store)
    : m_host(host),
      m_store(std::move(store)),
      m_frame(std::make_shared<CFrameSettings>()),
      m_app(std::make_shared<CAppSettings>()) {}

// The caller shares ownership, so the object stays alive and unchanged after a later Publish. A
// reader that wants new values has to call again.
std::shared_ptr<const CFrameSettings> CSettings::Frame() const {
    std::lock_guard lock(m_lock);
    return m_frame;
}

std::shared_ptr<const CAppSettings> CSettings::App() const {
    std::lock_guard lock(m_lock);
    return m_app;
}

// Copies both halves under one lock, so they belong to the same Publish. Separate calls to Frame()
// and App() can fall on either side of one.
CSettingsData CSettings::Snapshot() const {
    std::lock_guard lock(m_lock);
    return {*m_frame, *m_app};
}

// The new objects are built before the lock is taken, which keeps the locked part to two swaps.
// The swaps leave the old snapshots in the locals, and since the lock is declared last it is
// released before they are destroyed.
void CSettings::Publish(CSettingsData data) {
    auto frame = std::make_shared<const CFrameSettings>(std::move(data.frame));
    auto app = std::make_shared<const CAppSettings>(std::move(data.app));
    std::lock_guard lock(m_lock);
    m_frame.swap(frame);
    m_app.swap(app);
}

// The change works on a copy and runs without m_lock held, so it may call Frame() or App() itself.
// Readers see nothing of it until Publish. UpdateApp follows the same pattern for the other half.
void CSettings::UpdateFrame(const std::function<void(CFrameSettings&)>& change) {
    CSettingsData data = Snapshot();
    change(data.frame);
    Publish(std::move(data));
}

void CSettings::UpdateApp(const std::function<void(CAppSettings&)>& change) {
    CSettingsData data = Snapshot();
    change(data.app);
    Publish(std::move(data));
}

std::shared_ptr<zarn::platform::RegistryStore> CSettings::Store() const {
    return m_store ? m_store : zarn::platform::RegistryStore::Default();
}

// An explicit store from the constructor wins; otherwise the key opens the default store. The path
// is the same in both cases, so tests exercise the real layout.
CRegistryKey CSettings::OpenKey() const {
    if (m_store)
        return CRegistryKey(m_store, HKEY_CURRENT_USER, {kKeySoftware, kKeyVendor, kKeyProduct});
    return CRegistryKey(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
}

// The default goes in first, so that a missing value gives it.
void CSettings::ReadRow(const CRegistryKey& key, CSettingsData& data, const char* name) const {
    // An unknown name or a row owned by other code is skipped silently, and the data keeps what it
    // had.
    const CSettingDef* row = FindSetting(name);
    if (!row || !row->set) return;
    // Passwords bypass the default text: a missing one reads as empty.
    if (row->form == SettingForm::Password) {
        row->set(data, ReadPassword(key, name));
        return;
    }
    std::string text = row->defaultText;
    key.GetString(name, text);
    row->set(data, text);
}

void CSettings::WriteRow(CRegistryKey& key, const CSettingsData& data,
                         const CSettingDef& row) const {
    // Rows owned by other code have no getter, so a save cannot overwrite what that code stored.
    if (!row.get) return;
    std::string name = row.name;
    // Both conditions are needed. If the user picks another address during the run, the index is
    // no longer 0 and the new choice is written.
    if (name == "iLocalIp" && data.frame.m_bLocalIpInvalid && data.app.m_iLocalIp == 0)
        return;  // keeps a stored choice of an address that is absent this run
    if (row.form == SettingForm::Password)
        WritePassword(key, name, row.get(data));
    else
        key.SetString(name, row.get(data));
}

// savedBy is a bit mask, and a row is written when it shares a bit with the argument. A kBoth row
// is therefore written on close as well as after the configuration sheet.
void CSettings::WriteRows(CRegistryKey& key, const CSettingsData& data, unsigned savedBy) const {
    for (const auto& row : SettingsCatalogue()) {
        if (row.savedBy & savedBy) WriteRow(key, data, row);
    }
}

// A password found in clear (import file, earlier installation) is replaced
// by its protected form now rather than at a save that may never write it.
void CSettings::ProtectPlainPasswords(CRegistryKey& key) const {
    // Goes by the form and not by getters, so passwords that other code owns, such as
    // sAdminPassword, are converted too. Values already protected are left alone, which makes
    // repeated calls harmless.
    for (const auto& row : SettingsCatalogue()) {
        if (row.form != SettingForm::Password) continue;
        std::string stored;
        if (!key.GetString(row.name, stored) || stored.empty() ||
            zarn::platform::IsProtectedSecret(stored))
            continue;
        theApp.TraceF("  %s was stored in clear: protecting it", row.name);
        WritePassword(key, row.name, stored);
    }
}

// Reads the trace switch and a few early values first, because the trace log has to be switched
// before the rest of the load writes to it. The remaining settings follow in LoadAppSettings.
void CSettings::LoadAtStart(const std::string& version) {
    CRegistryKey key = OpenKey();
    CSettingsData data = Snapshot();
    for (const char* name :
         {"Trace", "WifiAware", "WifiUnregisterRSSI", "WifiEndCallRSSI", "KeepAlive"})
        ReadRow(key, data, name);
    key.SetString("ExePath", zarn::platform::ExecutableDir() + "/");
    // LoadAppSettings starts from Snapshot, so the five values just read would be lost without
    // this.
    Publish(data);

    theApp.TraceLog().SetEnabled(data.app.m_bTrace);
    theApp.TraceLog().WriteStartLines();
    theApp.TraceF("Version: %s", version.c_str());
    LoadAppSettings();
    auto app = App();
    theApp.TraceF("WifiAware: %s", app->m_bWifiAware ? "Yes" : "No");
    theApp.TraceF("WifiUnregisterRSSI: %d", app->m_nWifiUnregisterRSSI);
    theApp.TraceF("WifiEndCallRSSI: %d", app->m_nWifiEndCallRSSI);
}

// The steps build on each other: the MAC exclusions are read before the MAC is chosen, the import
// runs before the rows it may change are read, and the local address index is settled before the
// first RTP port is chosen. Most of the work is on a local copy; it is published before the
// import, before the port choice and at the end.
void CSettings::LoadAppSettings() {
    theApp.Trace("LoadAppSettings");
    CSettingsData data = Snapshot();
    // 1. Default language; the frame's members start afresh.
    m_host.ReloadLanguage({});
    // Only the frame half is reset; the application half keeps what LoadAtStart put there.
    data.frame = CFrameSettings{};
    data.frame.m_bTftpUseDHCP = true;

    // 2. The MAC.
    CRegistryKey key = OpenKey();
    // Done before any password is read, so clear text left by an earlier installation does not
    // outlast this start.
    ProtectPlainPasswords(key);
    for (const char* name : {"MacAddress", "ExcludeMAC", "ExcludeAdapter"})
        ReadRow(key, data, name);
    // The stored MAC is only a proposal; ChooseMac has the last word, and its result is what the
    // rest of the program sees.
    data.frame.m_szMac = m_host.ChooseMac(data.frame.m_szMac);

    // 3. TFTP.
    ReadRow(key, data, "TftpUseDHCP");
    theApp.TraceF("Use DCHP Opt.150: %s", data.frame.m_bTftpUseDHCP ? "YES" : "NO");
    ReadRow(key, data, "TftpServer");
    ReadRow(key, data, "TftpServer2");
    theApp.TraceF("TFTP1: %s", data.frame.m_sTftpServer.c_str());
    theApp.TraceF("TFTP2: %s", data.frame.m_sTftpServer2.c_str());

    // 4. Language.
    std::string language;
    // Read directly and not through ReadRow, so that a missing language can be told from a stored
    // one and traced as such.
    key.GetString("sLanguage", language);
    language = Trim(language);
    theApp.TraceF("  Language: %s", language.c_str());
    if (language.empty()) {
        language = kDefaultLanguageName;
        theApp.TraceF("    - No language is set, defaulting to: %s", language.c_str());
    }
    // Keeps the name of the language that was loaded, which need not be the stored one.
    data.app.m_sLanguage = m_host.ReloadLanguage(language);

    // 5. Import file.
    Publish(data);
    m_host.ImportSettings();
    // Opened again after the import, so the rows read from here on come from the key as the import
    // left it.
    key = OpenKey();
    // A second pass, since the import can bring in passwords in clear.
    ProtectPlainPasswords(key);

    // 6. NAT traversal.
    ReadRow(key, data, "bVpn");
    m_host.ApplyAudioRoute();
    ReadRow(key, data, "sVpnAddress");
    // The mode needs an address to present. With bVpn at 1 and no address it is switched off here,
    // before the network object is told.
    if (data.app.m_bVpn != 0 && data.app.m_sVpnAddress.empty()) data.app.m_bVpn = 0;
    theApp.TraceF("  NAT Traversal = %s", data.app.m_bVpn ? "True" : "False");
    theApp.TraceF("  VPN Address = %s", data.app.m_sVpnAddress.c_str());
    m_host.Net().SetNatTraversal(data.app.NatTraversal());
    m_host.Net().SetPublicAddress(data.app.m_sVpnAddress);

    // 7. Operating system version.
    struct utsname un {};
    // A release such as 6.8.0-45-generic gives 6, 8 and 0. sscanf stops at the first part that
    // does not match, and the members after it keep their earlier values.
    if (uname(&un) == 0) {
        std::sscanf(un.release, "%d.%d.%d", &data.app.m_nOsMajor, &data.app.m_nOsMinor,
                    &data.app.m_nOsBuild);
    }

    // 8., 9. Operation and appearance.
    ReadRow(key, data, "KeySwitchMode");
    theApp.TraceF("  KeySwitch Mode = %s", data.app.m_bKeySwitchMode ? "True" : "False");
    // Must come before the PresenceDisplayName row is read, whose setter replaces it only with a
    // non-empty text.
    data.app.m_sPresenceName = m_host.OwnerName();
    for (const char* name : {"sSipMode", "sSkin", "sFnColor", "sDpColor", "PresenceDisplayName"})
        ReadRow(key, data, name);
    theApp.TraceF("  Presence display name: %s", data.app.m_sPresenceName.c_str());

    // 10. Hot keys.
    ::LoadHotKeys(key, data.frame.m_sHotKeyMappingUserDefined);

    // 11., 12. Directory and user credentials. The LDAP host stays as typed:
    // it is resolved when the directory connects, so a name is never lost.
    for (const char* name : {"sLdapName", "sLdapIpAddress", "sLdapBaseDN", "sLdapUserDN",
                             "sLdapPasswd", "sLdapFilter", "bLNFirst", "sUserID", "sPassword"})
        ReadRow(key, data, name);

    // 13. Probe servers.
    for (const char* name : {"sInetAddress", "sInetPort", "sInetAddress2", "sInetPort2"})
        ReadRow(key, data, name);
    theApp.TraceF("  STUN Server1 = %s : %s", data.app.m_sInetAddress.c_str(),
                  data.app.m_sInetPort.c_str());
    theApp.TraceF("  STUN Server2 = %s : %s", data.app.m_sInetAddress2.c_str(),
                  data.app.m_sInetPort2.c_str());

    // 14. Profile.
    ReadRow(key, data, "sProfile");
    // Receives the whole frame to fill in the profile's values, so it runs after the name has been
    // read.
    m_host.LoadProfile(data.frame.m_sProfile, data.frame);
    theApp.TraceF("  Profile = %s", data.frame.m_sProfile.c_str());

    // 15. Local address index.
    ReadRow(key, data, "iLocalIp");
    int index = data.app.m_iLocalIp;
    // An index can be within range and still name nothing, for instance when 2 was stored and the
    // machine now has a single address. Index 0 with no address at all is caught here too.
    if (index < 0 || index > kMaxLocalIpIndex || m_host.LocalAddress(index) == 0) {
        theApp.TraceF("  iLocalIp %d names no local address: using 0", index);
        data.app.m_iLocalIp = 0;
        // Tells WriteRow to leave the stored index alone, so the choice applies again once the
        // address is back.
        data.frame.m_bLocalIpInvalid = true;
    }
    m_host.Net().SetSelectedIndex(data.app.m_iLocalIp);
    Publish(data);

    // 16. Starting RTP port.
    m_host.Net().GetInitialPort();

    // 17. Packet time.
    ReadRow(key, data, "PacketSize");
    theApp.TraceF("RTP PacketSize = %d ms", data.app.m_nPacketSize);

    // 18. Hoot channels.
    for (int i = 0; i < kHootChannels; ++i) {
        // The name is composed, as in HootPort3, and looked up in the catalogue. The temporary
        // string lives until ReadRow returns, so the pointer into it is valid.
        for (const char* base : {"HootTitle", "HootAddress", "HootPort"})
            ReadRow(key, data, (base + std::to_string(i)).c_str());
    }
    Publish(std::move(data));
}

// Writes just the rows marked for closing. Settings marked for the configuration sheet alone were
// stored when that sheet ended.
void CSettings::SaveOnClose() {
    CRegistryKey key = OpenKey();
    CSettingsData data = Snapshot();
    // The language can change at run time without passing through the snapshot, so the one in use
    // is taken now. It goes into the local copy and is not published.
    data.app.m_sLanguage = theApp.Strings().GetLanguage();
    WriteRows(key, data, kSavedOnClose);
    m_host.ExportSettings();
}

// Ignores savedBy, so it can also store rows such as sSkin that neither WriteRows pass covers.
// Unknown names are skipped, and the values come from the current snapshot, so a change has to be
// published before this is called.
void CSettings::SaveValues(const std::vector<std::string>& names) {
    CRegistryKey key = OpenKey();
    CSettingsData data = Snapshot();
    for (const auto& name : names) {
        if (const CSettingDef* row = FindSetting(name)) WriteRow(key, data, *row);
    }
}

// The key is opened before the update and captured by reference; the lambda runs inside
// UpdateFrame, so both outlive it.
void CSettings::LoadHotKeys() {
    CRegistryKey key = OpenKey();
    UpdateFrame([&](CFrameSettings& f) { ::LoadHotKeys(key, f.m_sHotKeyMappingUserDefined); });
}

void CSettings::SaveHotKeys() {
    CRegistryKey key = OpenKey();
    ::SaveHotKeys(key, Frame()->m_sHotKeyMappingUserDefined);
}

// Fills the sheet's form from one snapshot, so the fields agree with each other. The caller keeps
// this form unchanged and passes it to EndConfiguration as `shown`, next to the edited one.
CConfigurationForm CSettings::BeginConfiguration() {
    CSettingsData d = Snapshot();
    CConfigurationForm f;
    f.m_szMac = d.frame.m_szMac;
    f.m_bTftpUseDHCP = d.frame.m_bTftpUseDHCP;
    f.m_sTftpServer = d.frame.m_sTftpServer;
    f.m_sTftpServer2 = d.frame.m_sTftpServer2;
    f.m_sDeviceType = kDefaultDeviceType;
    // The default is put in first and survives when nothing is stored. The device type has no
    // member in the settings, so it is read straight from the key.
    OpenKey().GetString("sDeviceType", f.m_sDeviceType);
    f.m_bVpn = d.app.m_bVpn;
    f.m_bBehindNAT = m_host.Net().IsBehindNat();
    f.m_nPublicPort = m_host.Net().GetPublicPort();
    // The address appears only when the mode is on and the phone is behind NAT; in other cases the
    // field holds the explanatory label, which EndConfiguration recognises and leaves out.
    f.m_sPublicAddress =
        d.app.m_bVpn && f.m_bBehindNAT ? d.app.m_sVpnAddress : m_host.NotNatedText();
    f.m_bTrace = d.app.m_bTrace;
    f.m_bWifiAware = d.app.m_bWifiAware;
    f.m_nWifiUnregisterRSSI = d.app.m_nWifiUnregisterRSSI;
    f.m_nWifiEndCallRSSI = d.app.m_nWifiEndCallRSSI;
    f.m_nKeepAlive = d.app.m_nKeepAlive;
    // The form carries the address as text and not as an index; EndConfiguration searches the list
    // to turn it back.
    f.m_sLocalAddress = m_host.LocalAddressText(d.app.m_iLocalIp);
    f.m_sSipMode = d.app.m_sSipMode;
    f.m_sLdapIpAddress = d.frame.m_sLdapIpAddress;
    f.m_sLdapBaseDN = d.frame.m_sLdapBaseDN;
    f.m_sLdapUserDN = d.frame.m_sLdapUserDN;
    f.m_sLdapPasswd = d.frame.m_sLdapPasswd;
    f.m_sLdapFilter = d.frame.m_sLdapFilter;
    f.m_bLNFirst = d.frame.m_bLNFirst;
    f.m_sUserID = d.frame.m_sUserID;
    f.m_sPassword = d.frame.m_sPassword;
    return f;
}

// Takes the edited form into the settings, the network object and the registry, and returns
// whether something changed that affects provisioning or registration. Switching the trace on
// gives false; a new TFTP server gives true.
bool CSettings::EndConfiguration(const CConfigurationForm& shown,
                                 const CConfigurationForm& result) {
    CSettingsData before = Snapshot();
    // Starting from the current settings keeps everything the form does not carry, such as the
    // skin or the hoot channels. The untouched `before` serves the comparison at the end.
    CSettingsData d = before;
    // Blanks are dropped, so a MAC typed in groups such as 00a1 b2c3 d4e5 becomes the 12 digits
    // that the configuration file name needs.
    std::string mac;
    for (char c : result.m_szMac) {
        if (c != ' ') mac += c;
    }
    d.frame.m_szMac = mac;
    d.frame.m_bTftpUseDHCP = result.m_bTftpUseDHCP;
    d.frame.m_sTftpServer = result.m_sTftpServer;
    d.frame.m_sTftpServer2 = result.m_sTftpServer2;
    d.app.m_bVpn = result.m_bVpn;
    // The sheet shows a label in the address field when the phone is not
    // behind NAT; that label is never taken as an address.
    if (result.m_bBehindNAT && result.m_sPublicAddress != m_host.NotNatedText()) {
        std::string address;
        for (char c : result.m_sPublicAddress) {
            if (c != ' ') address += c;
        }
        // Outside this branch the stored address is kept, so a phone that is not behind NAT at the
        // moment does not lose it.
        d.app.m_sVpnAddress = address;
    }
    d.app.m_bTrace = result.m_bTrace;
    d.app.m_bWifiAware = result.m_bWifiAware;
    d.app.m_nWifiUnregisterRSSI = result.m_nWifiUnregisterRSSI;
    d.app.m_nWifiEndCallRSSI = result.m_nWifiEndCallRSSI;
    // Sent through the same rule as a stored value, so the running program and the next start
    // agree: 15 becomes 0 in both.
    d.app.m_nKeepAlive = KeepAliveOf(Number(result.m_nKeepAlive));
    d.frame.m_sLdapName = kLdapNameCallManager;
    d.frame.m_sLdapIpAddress = result.m_sLdapIpAddress;
    d.frame.m_sLdapBaseDN = result.m_sLdapBaseDN;
    d.frame.m_sLdapUserDN = result.m_sLdapUserDN;
    d.frame.m_sLdapPasswd = result.m_sLdapPasswd;
    d.frame.m_sLdapFilter = result.m_sLdapFilter;
    d.frame.m_bLNFirst = result.m_bLNFirst;
    d.frame.m_sUserID = result.m_sUserID;
    d.frame.m_sPassword = result.m_sPassword;
    // Turns the text back into an index; the first match wins. Without a match the index stays as
    // it was.
    for (int i = 0; i <= kMaxLocalIpIndex; ++i) {
        if (m_host.LocalAddressText(i) == result.m_sLocalAddress) {
            d.app.m_iLocalIp = i;
            break;
        }
    }
    // Takes effect immediately, so the lines traced by the save below already follow the new
    // switch.
    theApp.TraceLog().SetEnabled(d.app.m_bTrace);
    CNetworkServices& net = m_host.Net();
    // The network object holds its own copies of these values, so each one has to be pushed;
    // publishing the snapshot alone would not reach it.
    net.SetBehindNat(result.m_bBehindNAT);
    net.SetPublicPort(static_cast<uint16_t>(result.m_nPublicPort));
    net.SetPublicAddress(d.app.m_sVpnAddress);
    net.SetNatTraversal(d.app.NatTraversal());
    net.SetSelectedIndex(d.app.m_iLocalIp);
    // Passes a copy, because d is still needed for the rows and the comparison below.
    Publish(d);

    CRegistryKey key = OpenKey();
    // Written by hand: its catalogue row has no getter, so WriteRows passes it over.
    key.SetString("sDeviceType", result.m_sDeviceType);
    WriteRows(key, d, kSavedOnConfiguration);
    // Comes after the writes, so an export that reads the key finds the new values.
    m_host.ExportSettings();

    // The MAC, TFTP and device fields are compared with what the sheet showed, the address index
    // and VPN values with the settings before the call. A changed VPN address counts only while
    // the mode is on, since it is not in use otherwise.
    return mac != shown.m_szMac || result.m_bTftpUseDHCP != shown.m_bTftpUseDHCP ||
           result.m_sTftpServer != shown.m_sTftpServer ||
           result.m_sTftpServer2 != shown.m_sTftpServer2 ||
           result.m_sDeviceType != shown.m_sDeviceType ||
           d.app.m_iLocalIp != before.app.m_iLocalIp || d.app.m_bVpn != before.app.m_bVpn ||
           (d.app.m_bVpn != 0 && d.app.m_sVpnAddress != before.app.m_sVpnAddress);
}
