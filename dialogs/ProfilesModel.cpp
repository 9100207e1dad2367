/*
 * Keeps calling profiles in the registry store, one subkey for each under "Profiles", and edits
 * one of them at a time in m_values. Load fills the list of names and the recent forwarding
 * targets and then shows the active profile; Choose and Add save the shown profile before they
 * move to another, so a refused save leaves the user where they were. Names are compared without
 * regard to case. LoadProfileInto is the separate path that reads a profile into the frame's
 * settings, with range limits that the editor does not apply.
 */
#include "ProfilesModel.h"

#include <strings.h>
#include <algorithm>
#include <filesystem>

#include "ZarnApp.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegPath;
using zarn::platform::RegRoot;

namespace {

const RegPath kProduct{kKeySoftware, kKeyVendor, kKeyProduct};

RegPath ProfileKey(const std::string& name) {
    return {kKeySoftware, kKeyVendor, kKeyProduct, "Profiles", name};
}

// Two spellings that differ only in case count as one profile, so "work" cannot be added beside
// "Work" by a rename. Forwarding targets are compared in the same way.
bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Strips spaces and tabs at both ends and keeps those inside; text made only of blanks gives an
// empty string, which the callers test for.
std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

std::string Flag(bool on) { return on ? "1" : "0"; }

// The thirteen values in their stored order.
std::vector<std::pair<std::string, std::string>> ProfileStrings(const CProfileValues& p) {
    return {{"bForwardAll", Flag(p.m_bForwardAll)},
            {"bAutoAnswer", Flag(p.m_bAutoAnswer)},
            {"nAutoAnswerRings", std::to_string(p.m_nAutoAnswerRings)},
            {"bNotificationBalloon", Flag(p.m_bNotificationBalloon)},
            {"bNotificationVibration", Flag(p.m_bNotificationVibration)},
            {"bDoNotDisturb", Flag(p.m_bDoNotDisturb)},
            {"bUseSpeaker", Flag(p.m_bUseSpeaker)},
            {"nVolumeMicrophone", std::to_string(p.m_nVolumeMicrophone)},
            {"nVolumeSpeaker", std::to_string(p.m_nVolumeSpeaker)},
            {"nVolumeRinger", std::to_string(p.m_nVolumeRinger)},
            {"nSoftAECTail", std::to_string(p.m_nSoftAECTail)},
            {"sRingTone", p.m_sRingTone},
            {"sForwardAllTo", p.m_sForwardAllTo}};
}

// Reads one profile key; `limits` applies the frame's ranges. A missing value
// reads as empty, except the target and the ring tone, which keep `p`'s.
void ReadProfile(RegistryStore& store, const RegPath& path, CProfileValues& p, bool limits) {
    auto text = [&](const char* name) {
        return store.GetString(RegRoot::CurrentUser, path, name).value_or("");
    };
    auto flag = [&](const char* name) { return SettingNumber(text(name)) != 0; };
    auto volume = [&](const char* name, int empty) {
        int v = SettingNumber(text(name), empty);
        // With limits on, 130 becomes 100 and -5 becomes 0; the editor passes false and gets the
        // stored number as it is.
        return limits ? Clamp(v, 0, 100) : v;
    };
    p.m_bForwardAll = flag("bForwardAll");
    if (auto target = store.GetString(RegRoot::CurrentUser, path, "sForwardAllTo"))
        p.m_sForwardAllTo = *target;
    p.m_bAutoAnswer = flag("bAutoAnswer");
    p.m_nAutoAnswerRings = SettingNumber(text("nAutoAnswerRings"));
    p.m_bNotificationBalloon = flag("bNotificationBalloon");
    p.m_bNotificationVibration = flag("bNotificationVibration");
    p.m_bDoNotDisturb = flag("bDoNotDisturb");
    p.m_bUseSpeaker = flag("bUseSpeaker");
    p.m_nVolumeMicrophone = volume("nVolumeMicrophone", 50);
    p.m_nVolumeSpeaker = volume("nVolumeSpeaker", 100);
    p.m_nVolumeRinger = volume("nVolumeRinger", 100);
    int tail = SettingNumber(text("nSoftAECTail"));
    // Unlike the volumes, a value outside the range on either side becomes 120, so -3 gives 120
    // and not 0.
    p.m_nSoftAECTail = limits && (tail < 0 || tail > 120) ? 120 : tail;
    auto tone = store.GetString(RegRoot::CurrentUser, path, "sRingTone");
    if (tone) p.m_sRingTone = *tone;
    // Covers both an empty stored tone and a missing one when the caller had none, so a tone name
    // is always set after reading.
    if (p.m_sRingTone.empty()) p.m_sRingTone = "Default";
}

}  // namespace

// Makes a profile the active one for the frame. The trimmed name, or the normal profile's when
// nothing is left, is recorded in the frame and the store before any values are read. A name
// without a stored subkey is not refused: its flags then read as off, while the target and ring
// tone keep what the frame held.
void LoadProfileInto(RegistryStore& store, const std::string& name, CFrameSettings& frame) {
    std::string active = TrimBlanks(name);
    if (active.empty()) active = kProfileNormal;
    frame.m_sProfile = active;
    store.CreateKey(RegRoot::CurrentUser, kProduct);
    store.SetString(RegRoot::CurrentUser, kProduct, "sProfile", active);

    RegPath normal = ProfileKey(kProfileNormal);
    // An empty or missing ring tone marks the normal profile as not set up, and the defaults are
    // then written over its values. This has to come before the read below, since the normal
    // profile may be the one being loaded.
    if (store.GetString(RegRoot::CurrentUser, normal, "sRingTone").value_or("").empty()) {
        store.CreateKey(RegRoot::CurrentUser, normal);
        store.SetStrings(RegRoot::CurrentUser, normal,
                         {{"bForwardAll", "0"},
                          {"sForwardAllTo", ""},
                          {"bAutoAnswer", "0"},
                          {"nAutoAnswerRings", ""},
                          {"bNotificationBalloon", "0"},
                          {"bNotificationVibration", "0"},
                          {"bDoNotDisturb", "0"},
                          {"bUseSpeaker", "0"},
                          {"nVolumeMicrophone", "50"},
                          {"nVolumeSpeaker", "100"},
                          {"nVolumeRinger", "100"},
                          {"sRingTone", "Default"}});
    }
    ReadProfile(store, ProfileKey(active), frame.m_profile, true);
}

// The tone's name is what stands between the prefix and the suffix: "RinginChirp.wav" has 15
// characters, so 5 are taken from position 6, giving "Chirp". The size test is strict, which
// leaves out "Ringin.wav" with its empty name. Matching is case-sensitive, and a folder that
// cannot be opened gives an empty list.
std::vector<std::string> FindRingTones(const std::string& soundsFolder) {
    std::vector<std::string> tones;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(soundsFolder, error)) {
        std::string file = entry.path().filename().string();
        const std::string prefix = "Ringin", suffix = ".wav";
        if (file.size() > prefix.size() + suffix.size() && file.starts_with(prefix) &&
            file.ends_with(suffix) && entry.is_regular_file(error))
            tones.push_back(
                file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    std::sort(tones.begin(), tones.end());
    return tones;
}

CProfilesModel::CProfilesModel(std::shared_ptr<RegistryStore> store, std::string active,
                               std::vector<std::string> ringTones, bool keySwitchMode)
    : m_store(std::move(store)),
      m_active(std::move(active)),
      m_ringTones(std::move(ringTones)),
      m_keySwitchMode(keySwitchMode) {
    if (m_active.empty()) m_active = kProfileNormal;
}

RegPath CProfilesModel::ProfilePath(const std::string& name) const { return ProfileKey(name); }

void CProfilesModel::ListNames() {
    m_names = m_store->EnumSubkeys(RegRoot::CurrentUser,
                                   {kKeySoftware, kKeyVendor, kKeyProduct, "Profiles"});
}

std::string CProfilesModel::ListedName(const std::string& name) const {
    for (const std::string& listed : m_names) {
        if (SameName(listed, name)) return listed;
    }
    return {};
}

void CProfilesModel::Load() {
    // The names are needed before Show, which looks up the listed spelling there.
    ListNames();
    for (size_t i = 0; i < m_recent.size(); ++i)
        m_recent[i] =
            m_store
                ->GetString(RegRoot::CurrentUser, kProduct, "sForwardAllTo" + std::to_string(i + 1))
                .value_or("");
    Show(m_active);
}

// Replaces m_values with the stored ones, so unsaved edits are lost unless the caller saved first.
// In key switch mode forwarding is cleared in memory, and the next Save writes it cleared. Showing
// a profile does not change m_active.
void CProfilesModel::Show(const std::string& name) {
    ReadProfile(*m_store, ProfilePath(name), m_values, false);
    if (m_keySwitchMode) {
        m_values.m_bForwardAll = false;
        m_values.m_sForwardAllTo.clear();
    }
    std::string listed = ListedName(name);
    m_shown = listed.empty() ? name : listed;
}

bool CProfilesModel::CanRename() const { return !SameName(m_shown, kProfileNormal); }

// Writes m_values under the typed name, renaming the profile if the name differs by more than
// case. The name checks come before the first write, so a refusal by them leaves the store
// untouched. With "Work" shown, "work" is a plain save, while "home" is refused if "Home" is
// listed. The backslash is refused because it separates the levels of a registry path.
CProfilesModel::Refusal CProfilesModel::Save(const std::string& typed) {
    std::string name = TrimBlanks(typed);
    if (name.empty()) return Refusal::EmptyName;
    if (name.find('\\') != std::string::npos) return Refusal::Backslash;
    bool rename = !SameName(name, m_shown);
    if (rename && !CanRename()) return Refusal::RenameNormal;
    if (rename && !ListedName(name).empty()) return Refusal::NameTaken;

    RegPath path = ProfilePath(name);
    if (!m_store->CreateKey(RegRoot::CurrentUser, path) ||
        !m_store->SetStrings(RegRoot::CurrentUser, path, ProfileStrings(m_values)))
        return Refusal::Store;
    if (rename) {
        // Only once the new subkey holds the values.
        m_store->DeleteKey(RegRoot::CurrentUser, ProfilePath(m_shown));
        // The stored active name must follow the rename, or it would still point at the deleted
        // subkey.
        if (SameName(m_active, m_shown)) {
            m_active = name;
            m_store->SetString(RegRoot::CurrentUser, kProduct, "sProfile", name);
        }
        ListNames();
        m_shown = name;
    }
    UpdateRecentTargets();
    return Refusal::None;
}

// Keeps the last three targets, newest first. A target already in the first two places changes
// nothing. One in third place is let through on purpose of the shift: with 101, 102, 103 and the
// target 103, the list becomes 103, 101, 102, so no duplicate arises.
void CProfilesModel::UpdateRecentTargets() {
    const std::string& target = m_values.m_sForwardAllTo;
    if (SameName(target, m_recent[0]) || SameName(target, m_recent[1])) return;
    m_recent = {target, m_recent[0], m_recent[1]};
    m_store->SetStrings(RegRoot::CurrentUser, kProduct,
                        {{"sForwardAllTo1", m_recent[0]},
                         {"sForwardAllTo2", m_recent[1]},
                         {"sForwardAllTo3", m_recent[2]}});
}

CProfilesModel::Refusal CProfilesModel::Choose(const std::string& typed,
                                               const std::string& chosen) {
    Refusal refusal = Save(typed);
    // An empty choice only saves. After a refusal the shown profile and its edited values stay in
    // place.
    if (refusal == Refusal::None && !chosen.empty()) Show(chosen);
    return refusal;
}

CProfilesModel::Refusal CProfilesModel::Add(const std::string& typed) {
    // The limit is tested before the save, so a full list leaves the shown profile unsaved and
    // unrenamed.
    if (!AddEnabled()) return Refusal::Full;
    Refusal refusal = Save(typed);
    if (refusal != Refusal::None) return refusal;
    RegPath path = ProfilePath(kProfileNew);
    if (!m_store->CreateKey(RegRoot::CurrentUser, path) ||
        !m_store->SetStrings(RegRoot::CurrentUser, path,
                             {{"nVolumeMicrophone", "50"},
                              {"nVolumeSpeaker", "100"},
                              {"nVolumeRinger", "100"},
                              {"sRingTone", "Default"}}))
        return Refusal::Store;
    // The list is read again first so that Show finds the new subkey's spelling.
    ListNames();
    Show(kProfileNew);
    return Refusal::None;
}

CProfilesModel::Refusal CProfilesModel::Delete() {
    if (!DeleteEnabled()) return Refusal::DeleteNormal;
    // If the store fails here, the shown profile, its values and the list are left as they were.
    if (!m_store->DeleteKey(RegRoot::CurrentUser, ProfilePath(m_shown))) return Refusal::Store;
    m_active = kProfileNormal;
    ListNames();
    Show(kProfileNormal);
    return Refusal::None;
}

std::string CProfilesModel::RefusalText(Refusal refusal) {
    // There is no default label, so a compiler that checks enum switches can point out a refusal
    // added without a text.
    switch (refusal) {
        case Refusal::None:
            return {};
        case Refusal::EmptyName:
            return "A profile needs a name.";
        case Refusal::Backslash:
            return "A profile name cannot hold \"\\\".";
        case Refusal::NameTaken:
            return "A profile of that name exists already.";
        case Refusal::RenameNormal:
            return theApp.GetString("idDlgProfilesCannotRename") + " Normal";
        case Refusal::DeleteNormal:
            return theApp.GetString("idDlgProfilesCannotDelete") + " Normal";
        case Refusal::Full:
            return "There can be at most ten profiles.";
        case Refusal::Store:
            return "The profile could not be saved.";
    }
    return {};
}

// Rounds to the nearest ten by integer division, with halves going up: 44 gives 40, 45 gives 50.
// Positions from 0 to 100 stay in that range, as 100 gives 105 / 10 * 10 = 100.
int CProfilesModel::RoundVolume(int position) { return (position + 5) / 10 * 10; }
