/*
 * Loads a dialing rules choice from the store, changes it through the model and checks what is
 * saved back. The shared fixture stores locations 1, 2 and 4 with 2 as the current one, and
 * Loaded() adds the two choice values before loading. The use value tells off from on, and an
 * empty location id then means the current location rather than a fixed one.
 */
#include <gtest/gtest.h>

#include "DialingRulesModel.h"
#include "DialogsFixtures.h"
#include "TempHome.h"

using namespace dialogs_test;
using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;
using zarn::testsupport::TempHome;
using Mode = CDialingRulesModel::Mode;

namespace {

// Gives these tests a suite name of their own on top of the shared fixture.
class DialingRulesModelTest : public DialingRulesStoreTest {};

TEST_F(DialingRulesModelTest, LoadsTheChoiceAndSavesItBack) {
    // An id from 1 to the highest, 5, is kept even if no location has it: 3 stays 3 with index -1
    // and a blank definition. Ids outside that range, 9 and -3, become the current location 2 and
    // are saved that way. With no id the index falls back to the first row, although the
    // definition shown is London's.
    const struct {
        const char* use;
        const char* id;
        Mode mode;
        int locationId;
        int selected;       // index in the sorted list: Berlin, London, Redmond
        const char* shown;  // name in the definition; "" = blank
        const char* savedId;
    } cases[] = {
        {"", "3", Mode::Off, 3, -1, "", "3"},
        {"", "", Mode::Off, -1, 0, "", ""},
        {"1", "", Mode::Current, -1, 0, "London", ""},
        {"1", "4", Mode::Fixed, 4, 0, "Berlin", "4"},
        {"1 ", "1\t", Mode::Fixed, 1, 2, "Redmond", "1"},
        {"1", "9", Mode::Fixed, 2, 1, "London", "2"},  // above the highest: the current one
        {"1", "-3", Mode::Fixed, 2, 1, "London", "2"},
        {"1", "3", Mode::Fixed, 3, -1, "", "3"},  // a gap: nothing to show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("use '") + c.use + "' id '" + c.id + "'");
        CDialingRulesModel model = Loaded(c.use, c.id);
        EXPECT_EQ(model.GetMode(), c.mode);
        EXPECT_EQ(model.LocationId(), c.locationId);
        EXPECT_EQ(model.SelectedIndex(), c.selected);
        EXPECT_EQ(model.Definition()[0], c.shown);
        ASSERT_TRUE(model.Save());
        // Current and Fixed both save "1" here; the saved id is what tells them apart.
        EXPECT_EQ(Stored(*store, "sDialingRulesUse"), c.mode == Mode::Off ? "" : "1");
        EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), c.savedId);
    }
}

TEST_F(DialingRulesModelTest, ListsStoredLocationsUpToTheHighestByName) {
    CDialingRulesModel model = Loaded("1", "");
    // Pairs of id and name, sorted by name. Location 7 is in the store too but lies above
    // HighLocID 5, so it is left out.
    std::vector<std::pair<int, std::string>> expected{{4, "Berlin"}, {2, "London"}, {1, "Redmond"}};
    EXPECT_EQ(model.Locations(), expected);
    EXPECT_EQ(model.CurrentLocationName(), "London");
    auto d = model.Definition();
    std::array<std::string, 6> london{"London", "44", "20", "G", "0FG", "00EFG"};
    EXPECT_EQ(d, london);
}

TEST_F(DialingRulesModelTest, RadioChoices) {
    CDialingRulesModel model = Loaded("1", "4");
    model.ChooseOff();
    EXPECT_EQ(model.GetMode(), Mode::Off);
    EXPECT_EQ(model.LocationId(), 4);  // kept while off
    EXPECT_EQ(model.Definition(), (std::array<std::string, 6>{}));
    model.ChooseCurrent();
    EXPECT_EQ(model.GetMode(), Mode::Current);
    EXPECT_EQ(model.Definition()[0], "London");
    // The argument is a location id, not a row: id 1 is Redmond, while row 1 of the list is
    // London.
    model.ChooseFixed(1);
    EXPECT_EQ(model.Definition()[0], "Redmond");
    ASSERT_TRUE(model.Save());
    EXPECT_EQ(Stored(*store, "sDialingRulesUse"), "1");
    EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), "1");
}

TEST_F(DialingRulesModelTest, UnreadableLocationsKeepTheStoredChoice) {
    // Loaded() writes under the product key alone, so the deleted locations key does not come back
    // before the load.
    ASSERT_TRUE(store->DeleteKey(RegRoot::CurrentUser, kDial));
    CDialingRulesModel model = Loaded("1", "3");
    EXPECT_FALSE(model.LocationsReadable());
    EXPECT_TRUE(model.Locations().empty());
    // With no locations to compare against, the id must survive load and save instead of being
    // replaced.
    EXPECT_EQ(model.LocationId(), 3);
    ASSERT_TRUE(model.Save());
    EXPECT_EQ(Stored(*store, "sDialingRulesLocationID"), "3");
}

}  // namespace
