#pragma once
// The Dialing Rules dialog's logic: whether numbers from the dialogs and other
// programs pass the dialing rules, and which location supplies them (none,
// the current one, or a fixed one). The dialog edits a copy of this object;
// the caller saves it after OK. No Qt.
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DialingRules.h"

class CDialingRulesModel {
public:
    enum class Mode { Off, Current, Fixed };
    static constexpr int kCurrentLocation = -1;
    // Field label keys of the six values of Definition().
    static const std::array<const char*, 6> kFieldKeys;

    // An empty store means the user's settings store.
    explicit CDialingRulesModel(std::shared_ptr<zarn::platform::RegistryStore> store = nullptr);

    // Reads the two settings and the locations.
    void Load();
    // Writes sDialingRulesUse and sDialingRulesLocationID.
    bool Save() const;

    // The three radio buttons. ChooseFixed takes the listed location chosen
    // (kCurrentLocation when the list has none).
    void ChooseOff() { m_bUseRules = false; }
    void ChooseCurrent();
    void ChooseFixed(int id);

    Mode GetMode() const;
    bool UseRules() const { return m_bUseRules; }
    int LocationId() const { return m_nLocationID; }
    // The stored locations 1..highest as (id, name), sorted by name.
    const std::vector<std::pair<int, std::string>>& Locations() const { return m_locations; }
    // Index in Locations() to select: the chosen id, else the first when the
    // current location is chosen; -1 for none.
    int SelectedIndex() const;
    std::string CurrentLocationName() const { return m_currentName; }
    bool LocationsReadable() const { return m_readable; }
    // Name, country code, area code, local, long-distance and international
    // rule of the location in use; all blank when the rules are off.
    std::array<std::string, 6> Definition() const;

private:
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    CDialingRules m_rules;
    bool m_bUseRules = false;
    int m_nLocationID = kCurrentLocation;
    bool m_readable = false;  // the dialing settings could be read
    CDialingLocationInfo m_info;
    std::string m_currentName;
    std::vector<std::pair<int, std::string>> m_locations;
};
