/*
 * Turns stored profile names into menu items and maps a chosen command id back to its name. Fill
 * keeps the capped name list beside the items and ProfileFor indexes that list, so an id is
 * meaningful only against the latest Fill.
 */
#include "ProfileMenu.h"

#include <strings.h>

namespace zarn::app {

void CProfileMenu::Fill(const std::vector<std::string>& names, const std::string& current,
                        const std::string& configureText) {
    m_names.assign(names.begin(), names.begin() + std::min<size_t>(names.size(), kMaxProfileItems));
    m_items.clear();
    for (size_t i = 0; i < m_names.size(); ++i)
        m_items.push_back({kIdProfileFirst + static_cast<int>(i), m_names[i],
                           strcasecmp(m_names[i].c_str(), current.c_str()) == 0});
    m_items.push_back({});
    m_items.push_back({kIdProfilesConfigure, configureText, false});
}

std::optional<std::string> CProfileMenu::ProfileFor(int id) const {
    // The configure id 1712 gives index 12, past the ten names at most, so it yields no profile.
    int index = id - kIdProfileFirst;
    if (index < 0 || index >= static_cast<int>(m_names.size())) return std::nullopt;
    return m_names[static_cast<size_t>(index)];
}

}  // namespace zarn::app
