/*
 * Holds the choice between no rules, the current location's rules and a fixed location's, together
 * with the list of locations. Load fills it from the store and the rules object, the Choose
 * methods change it in memory, and Save writes it back. Two fields carry the choice: m_bUseRules
 * and m_nLocationID, where kCurrentLocation means to follow the current location. GetMode,
 * SelectedIndex and Definition derive their results from these on each call.
 */
#include "DialingRulesModel.h"

#include <strings.h>

#include <algorithm>

#include "RegistryKey.h"
#include "Settings.h"
#include "ZarnApp.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;

namespace {

std::string TrimRight(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

}  // namespace

// Same order as the array returned by Definition.
const std::array<const char*, 6> CDialingRulesModel::kFieldKeys = {
    "idDlgDialingRulesLocationName",      "idDlgDialingRulesCountryCode",
    "idDlgDialingRulesAreaCode",          "idDlgDialingRulesLocalCalls",
    "idDlgDialingRulesLongDistanceCalls", "idDlgDialingRulesInternationalCalls"};

// A null store is replaced by the default one. m_rules is built from m_store, so m_store must be
// declared before it in the class.
CDialingRulesModel::CDialingRulesModel(std::shared_ptr<RegistryStore> store)
    : m_store(store ? std::move(store) : RegistryStore::Default()), m_rules(m_store) {}

void CDialingRulesModel::Load() {
    m_readable = m_rules.GetDialingLocationInfo(m_info);
    if (!m_readable) {
        // Drops anything a failed read may have left behind.
        m_info = {};
        theApp.Trace("CDialingRulesDlg - the dialing locations cannot be read");
    }
    const zarn::platform::RegPath product{kKeySoftware, kKeyVendor, kKeyProduct};
    std::string id = TrimRight(
        m_store->GetString(RegRoot::CurrentUser, product, "sDialingRulesLocationID").value_or(""));
    // An empty or missing value means the current location is followed.
    if (id.empty()) {
        m_nLocationID = kCurrentLocation;
    } else {
        m_nLocationID = SettingNumber(id, 0);
        // Without readable locations there is nothing to check the number
        // against: it is kept, so the next save does not replace it.
        if (m_readable && (m_nLocationID < 0 || m_nLocationID > m_info.highLocId))
            m_nLocationID = m_info.currentLoc;
    }
    // Rules are on for the text "1", trailing blanks aside; a missing or different value means
    // off.
    m_bUseRules =
        TrimRight(
            m_store->GetString(RegRoot::CurrentUser, product, "sDialingRulesUse").value_or("")) ==
        "1";

    CDialingLocation loc;
    m_currentName.clear();
    if (m_readable && m_rules.GetDialingLocation(m_info.currentLoc, loc)) m_currentName = loc.name;
    m_locations.clear();
    if (m_readable) {
        for (int i : m_rules.LocationIds(m_info.highLocId)) {
            // A location that cannot be read is left out of the list.
            if (m_rules.GetDialingLocation(i, loc)) m_locations.emplace_back(i, loc.name);
        }
    }
    // Sorts by name without regard to case; equal names keep the order LocationIds gave them.
    std::stable_sort(m_locations.begin(), m_locations.end(), [](const auto& a, const auto& b) {
        return strcasecmp(a.second.c_str(), b.second.c_str()) < 0;
    });
}

bool CDialingRulesModel::Save() const {
    CRegistryKey key(m_store, HKEY_CURRENT_USER, {kKeySoftware, kKeyVendor, kKeyProduct});
    bool ok = key.SetString("sDialingRulesUse", m_bUseRules ? "1" : "");
    // SetString stands to the left of &&, so the second value is written even if the first failed.
    // A negative number is saved as empty text, which Load reads as the current location.
    ok = key.SetString("sDialingRulesLocationID",
                       m_nLocationID >= 0 ? std::to_string(m_nLocationID) : std::string()) &&
         ok;
    return ok;
}

void CDialingRulesModel::ChooseCurrent() {
    m_bUseRules = true;
    m_nLocationID = kCurrentLocation;
}

// Passing kCurrentLocation here has the same effect as ChooseCurrent.
void CDialingRulesModel::ChooseFixed(int id) {
    m_bUseRules = true;
    m_nLocationID = id;
}

CDialingRulesModel::Mode CDialingRulesModel::GetMode() const {
    if (!m_bUseRules) return Mode::Off;
    return m_nLocationID == kCurrentLocation ? Mode::Current : Mode::Fixed;
}

int CDialingRulesModel::SelectedIndex() const {
    // While the current location is followed, the first entry is listed, so that switching to a
    // fixed location has a number to take.
    if (m_nLocationID == kCurrentLocation) return m_locations.empty() ? -1 : 0;
    for (size_t i = 0; i < m_locations.size(); ++i) {
        if (m_locations[i].first == m_nLocationID) return static_cast<int>(i);
    }
    // The chosen number is not in the list, for example because its location could not be read.
    return -1;
}

std::array<std::string, 6> CDialingRulesModel::Definition() const {
    if (!m_bUseRules) return {};
    // Follows the current location as it was at the last Load.
    int id = m_nLocationID == kCurrentLocation ? m_info.currentLoc : m_nLocationID;
    CDialingLocation loc;
    // An unreadable location gives six empty strings, as rules off does.
    if (!m_rules.GetDialingLocation(id, loc)) return {};
    return {loc.name,        loc.countryCode,        loc.areaCode,
            loc.localFormat, loc.longDistanceFormat, loc.internationalFormat};
}
