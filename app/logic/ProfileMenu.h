#pragma once
// The profile menu of the view's profile label as data: one item per stored
// profile (at most ten, commands 1700-1709 in the store's order), a separator
// and the configure item (1712); the current profile is checked. No Qt here.
#include <optional>
#include <string>
#include <vector>

namespace zarn::app {

inline constexpr int kIdProfileFirst = 1700;
inline constexpr int kMaxProfileItems = 10;
inline constexpr int kIdProfilesConfigure = 1712;

struct ProfileMenuItem {
    int id = 0;  // 0 for the separator
    std::string text;
    bool checked = false;
    bool IsSeparator() const { return id == 0; }
};

class CProfileMenu {
public:
    // `names` as the settings store lists the subkeys of Profiles;
    // `current` is compared without regard to case.
    void Fill(const std::vector<std::string>& names, const std::string& current,
              const std::string& configureText);
    const std::vector<ProfileMenuItem>& Items() const { return m_items; }
    // The profile a command chooses; none for 1712 and for ids of no listed profile.
    std::optional<std::string> ProfileFor(int id) const;

private:
    std::vector<std::string> m_names;
    std::vector<ProfileMenuItem> m_items;
};

}  // namespace zarn::app
