#pragma once
// Profiles: named sets of call-handling and audio values under the product
// key's "Profiles" subkey, one of them active. LoadProfileInto makes a profile
// active and loads it into the frame's values; CProfilesModel is the logic of
// the Phone Features dialog, which edits, adds, renames and deletes them.
// "Normal" always exists and can be neither renamed nor deleted. No Qt.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "Settings.h"

inline constexpr const char* kProfileNormal = "Normal";
inline constexpr const char* kProfileNew = "New Profile";

// Makes `name` active (blanks trimmed, empty = "Normal"): writes sProfile,
// gives "Normal" its defaults when its ring tone is missing or empty, and
// reads the profile into frame.m_profile and frame.m_sProfile.
void LoadProfileInto(zarn::platform::RegistryStore& store, const std::string& name,
                     CFrameSettings& frame);
// Ring tone names from the Ringin<name>.wav files of a folder, sorted.
std::vector<std::string> FindRingTones(const std::string& soundsFolder);

class CProfilesModel {
public:
    static constexpr size_t kMaxProfiles = 10;
    enum class Refusal {
        None,
        EmptyName,
        Backslash,
        NameTaken,
        RenameNormal,
        DeleteNormal,
        Full,
        Store
    };

    CProfilesModel(std::shared_ptr<zarn::platform::RegistryStore> store, std::string active,
                   std::vector<std::string> ringTones, bool keySwitchMode = false);

    // Lists the profiles and the recent targets, and shows the active one.
    void Load();
    void Show(const std::string& name);

    const std::vector<std::string>& Names() const { return m_names; }
    const std::vector<std::string>& RingTones() const { return m_ringTones; }
    const std::array<std::string, 3>& RecentTargets() const { return m_recent; }
    const std::string& Shown() const { return m_shown; }
    // The profile the frame loads after the dialog.
    const std::string& Active() const { return m_active; }
    CProfileValues& Values() { return m_values; }
    const CProfileValues& Values() const { return m_values; }
    bool KeySwitchMode() const { return m_keySwitchMode; }

    bool CanRename() const;  // false while "Normal" is shown
    bool DeleteEnabled() const { return CanRename(); }
    bool AddEnabled() const { return m_names.size() < kMaxProfiles; }

    // Writes the values as the profile `name` (the name box). A new name
    // renames the shown profile: the new subkey is written before the old one
    // goes. Refused, nothing is written.
    Refusal Save(const std::string& name);
    // Saves under `typed`, then shows `chosen`.
    Refusal Choose(const std::string& typed, const std::string& chosen);
    // Saves under `typed`, then makes and shows "New Profile".
    Refusal Add(const std::string& typed);
    // Deletes the shown profile (asked first by the dialog); "Normal" becomes active.
    Refusal Delete();

    static std::string RefusalText(Refusal refusal);
    // A slider position brought to the nearest multiple of 10.
    static int RoundVolume(int position);

private:
    zarn::platform::RegPath ProfilePath(const std::string& name) const;
    std::string ListedName(const std::string& name) const;  // "" when not listed
    void ListNames();
    void UpdateRecentTargets();

    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    std::string m_active;
    std::vector<std::string> m_ringTones;
    bool m_keySwitchMode = false;
    std::vector<std::string> m_names;
    std::array<std::string, 3> m_recent;
    std::string m_shown;
    CProfileValues m_values;
};
