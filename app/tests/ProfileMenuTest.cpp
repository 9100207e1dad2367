// The profile label's menu: items in the store's order with 1700 + index,
// at most ten, the current profile checked (any case), then a separator and
// the configure item; commands map back to the listed names.
#include <gtest/gtest.h>

#include "ProfileMenu.h"

using namespace zarn::app;

namespace {

std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("P" + std::to_string(i));
    return names;
}

}  // namespace

TEST(ProfileMenuTest, ItemsIdsCheckAndConfigure) {
    struct Case {
        std::vector<std::string> names;
        std::string current;
        std::vector<ProfileMenuItem> expected;
    } cases[] = {
        {{}, "Normal", {{}, {1712, "Configure", false}}},
        {{"Normal", "Car", "Meeting"},
         "car",
         {{1700, "Normal", false},
          {1701, "Car", true},
          {1702, "Meeting", false},
          {},
          {1712, "Configure", false}}},
        {{"Zeta", "Alpha"}, "Other", {{1700, "Zeta"}, {1701, "Alpha"}, {}, {1712, "Configure"}}},
    };
    for (const Case& c : cases) {
        CProfileMenu menu;
        menu.Fill(c.names, c.current, "Configure");
        ASSERT_EQ(menu.Items().size(), c.expected.size()) << c.current;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const ProfileMenuItem& got = menu.Items()[i];
            EXPECT_EQ(got.id, c.expected[i].id) << i;
            EXPECT_EQ(got.text, c.expected[i].text) << i;
            EXPECT_EQ(got.checked, c.expected[i].checked) << i;
            EXPECT_EQ(got.IsSeparator(), c.expected[i].id == 0) << i;
        }
    }
}

TEST(ProfileMenuTest, AtMostTenProfilesAndCommandsMapBack) {
    CProfileMenu menu;
    menu.Fill(Names(12), "P11", "Configure");
    ASSERT_EQ(menu.Items().size(), 12u);  // ten profiles, separator, configure
    EXPECT_EQ(menu.Items()[9].id, 1709);
    EXPECT_EQ(menu.Items()[9].text, "P9");
    EXPECT_TRUE(menu.Items()[10].IsSeparator());
    for (const ProfileMenuItem& item : menu.Items()) EXPECT_FALSE(item.checked) << item.text;

    struct Case {
        int id;
        std::optional<std::string> name;
    } cases[] = {{1700, "P0"},         {1709, "P9"},         {1699, std::nullopt},
                 {1710, std::nullopt}, {1712, std::nullopt}, {0, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(menu.ProfileFor(c.id), c.name) << c.id;

    // A shorter list refilled: ids past its end choose nothing.
    menu.Fill(Names(2), "", "Configure");
    EXPECT_EQ(menu.ProfileFor(1701), "P1");
    EXPECT_EQ(menu.ProfileFor(1702), std::nullopt);
}
