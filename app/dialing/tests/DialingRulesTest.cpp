/*
 * Checks the dialing rules against a settings store in a temporary home, so that the expected
 * digits pin down how a number, the chosen location and its formats combine. The fixture writes
 * the locations before each test, Choose() sets the two product values that switch the rules on
 * and pick a location, and the rules object reads the same store. Since settings are read afresh
 * on every call, one rules object can serve a whole table of cases and notice a location rewritten
 * midway. The static tests need no store, and the seed test builds its own so that it starts
 * without a dial key.
 */
#include <gtest/gtest.h>

#include "DialingRules.h"
#include "TempHome.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;
using zarn::platform::RegType;
using zarn::testsupport::TempHome;

namespace {

const zarn::platform::RegPath kProduct{"Software", "Quorel", "ZARN"};
const zarn::platform::RegPath kDial{"ControlPanel", "Dial"};
const zarn::platform::RegPath kLocations{"ControlPanel", "Dial", "Locations"};

// Locations: 0 Seattle and 1 Redmond (country code 1), 2 London (44), 3 an
// over-long value, 4 a value cut short; 5 is a gap. The device's current
// location is 1.
class DialingRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store->CreateKey(RegRoot::CurrentUser, kProduct));
        ASSERT_TRUE(store->CreateKey(RegRoot::CurrentUser, kDial));
        // Nothing is stored under 5, so with this upper bound location 5 is in range yet absent,
        // unlike 9, which is out of range.
        ASSERT_TRUE(store->SetDword(RegRoot::CurrentUser, kDial, "HighLocID", 5));
        ASSERT_TRUE(store->SetDword(RegRoot::CurrentUser, kDial, "CurrentLoc", 1));
        ASSERT_TRUE(WriteDialingLocation(*store, 0, {"Seattle", "1", "206", "G", "1FG", "011EFG"}));
        ASSERT_TRUE(WriteDialingLocation(*store, 1, {"Redmond", "1", "425", "G", "1FG", "011EFG"}));
        ASSERT_TRUE(WriteDialingLocation(*store, 2, {"London", "44", "20", "G", "0FG", "00EFG"}));
        // The name alone takes 300 bytes, which puts the value over kMaxLocationBytes (256).
        ASSERT_TRUE(WriteDialingLocation(
            *store, 3, {std::string(300, 'L'), "1", "425", "G", "1FG", "011EFG"}));
        // Name and local format only, and no terminator after the last byte.
        const std::string cut("Cut\0G", 5);
        // Written as raw bytes because the value must be malformed. The explicit length of 5 keeps
        // the embedded null: three letters, the null and the G.
        ASSERT_TRUE(store->SetValue(RegRoot::CurrentUser, kLocations, "4",
                                    {RegType::MultiString, {cut.begin(), cut.end()}}));
    }
    // A failed assertion leaves only this helper; the calling test carries on with the old choice.
    void Choose(const std::string& use, const std::string& locationId) {
        ASSERT_TRUE(store->SetString(RegRoot::CurrentUser, kProduct, "sDialingRulesUse", use));
        ASSERT_TRUE(store->SetString(RegRoot::CurrentUser, kProduct, "sDialingRulesLocationID",
                                     locationId));
    }

    // The order of these three members matters: the store opens a file inside home, and rules
    // shares the store. Destruction runs in reverse, so the store is released before home.
    TempHome home;
    std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>(home.File("s.db"));
    CDialingRules rules{store};
};

TEST_F(DialingRulesTest, NumbersThroughTheLocations) {
    struct Case {
        const char* use;         // sDialingRulesUse
        const char* locationId;  // sDialingRulesLocationID; "" = the current location (1)
        const char* number;
        const char* dialled;
    };
    // The results can be worked out from the formats in SetUp(). At location 1 (area 425), "(206)
    // 555-1234" has another area, so "1FG" gives 1, 206, 5551234. "+44 (20) 7946 0000" has another
    // country, so "011EFG" gives 011, 44, 20, 79460000. A number that no format applies to keeps
    // its punctuation and letters but loses the blanks around it.
    const Case cases[] = {
        // Area code matches: local format.
        {"1", "", "(425) 555-1234", "5551234"},
        {"1", "", "  (425) 555-FLOW ", "5553569"},
        // Another area: long distance.
        {"1", "", "(206) 555-1234", "12065551234"},
        // Another country: international.
        {"1", "", "+44 (20) 7946 0000", "011442079460000"},
        {"1", "2", "+1 (425) 555 1234", "0014255551234"},
        {"1", "2", "(20) 7946 0000", "79460000"},
        {"1", "2", "(161) 496 0000", "01614960000"},
        // Ten digits without an area part: split where the location's
        // country code is 1, whatever its number.
        {"1", "", "2065551234", "12065551234"},
        {"1", "0", "2065551234", "5551234"},
        {"1", "0", "425-555-1234", "14255551234"},
        {"1", "2", "2065551234", "2065551234"},
        {"1", "", "1-800-FLOWERS", "1-800-FLOWERS"},
        {"1", "", " 5551234 ", "5551234"},
        {"1", "", "*2065551234", "*2065551234"},
        // '*' and '#' survive parentheses.
        {"1", "", "(425) 555-1234#", "5551234#"},
        {"1", "", "(206) 555-1234*9", "12065551234*9"},
        // Location choice: out of range or negative falls back to the current one.
        {"1", "9", "(206) 555-1234", "12065551234"},
        {"1", "-1", "(206) 555-1234", "12065551234"},
        {"1", " 2 ", "(20) 7946 0000", "79460000"},
        // Unreadable locations leave the number unchanged.
        {"1", "3", "(206) 555-1234", "(206) 555-1234"},
        {"1", "5", "(206) 555-1234", "(206) 555-1234"},
        // Location 4 has no long-distance format: the number stays.
        {"1", "4", " (206) 555-1234", "(206) 555-1234"},
        // Rules off: unchanged, letters included.
        {"", "", "(206) 555-1234", "(206) 555-1234"},
        {"0", "", "1-800-FLOWERS", "1-800-FLOWERS"},
        {" 1 ", "", "(206) 555-1234", "12065551234"},
    };
    for (const Case& c : cases) {
        // Overwrites the choice of the previous row, so rows do not depend on each other.
        Choose(c.use, c.locationId);
        EXPECT_EQ(rules.ApplyDialingRules(c.number), c.dialled)
            << "use '" << c.use << "' location '" << c.locationId << "' number '" << c.number
            << "'";
    }
}

TEST_F(DialingRulesTest, WithoutDialingSettingsNumbersStay) {
    ASSERT_TRUE(store->DeleteKey(RegRoot::CurrentUser, kDial));
    // The rules are switched on here, so the unchanged number is due to the missing dial key and
    // not to the switch.
    Choose("1", "");
    EXPECT_EQ(rules.ApplyDialingRules("(206) 555-1234"), "(206) 555-1234");
    CDialingLocationInfo info;
    EXPECT_FALSE(rules.GetDialingLocationInfo(info));
}

TEST_F(DialingRulesTest, LocationsAreReadWithinTheirBytes) {
    CDialingLocation loc;
    ASSERT_TRUE(rules.GetDialingLocation(2, loc));
    EXPECT_EQ(loc.name, "London");
    EXPECT_EQ(loc.countryCode, "44");
    EXPECT_EQ(loc.areaCode, "20");
    EXPECT_EQ(loc.localFormat, "G");
    EXPECT_EQ(loc.longDistanceFormat, "0FG");
    EXPECT_EQ(loc.internationalFormat, "00EFG");

    // Reading succeeds although the bytes end inside the second string. The variable still holds
    // London, so the empty fields also show that values from an earlier read do not survive.
    ASSERT_TRUE(rules.GetDialingLocation(4, loc));
    EXPECT_EQ(loc.name, "Cut");
    EXPECT_EQ(loc.localFormat, "G");
    EXPECT_EQ(loc.longDistanceFormat, "");
    EXPECT_EQ(loc.countryCode, "");

    // A marker that a failed read must erase; otherwise a caller could go on with the previous
    // location.
    loc.name = "stale";
    EXPECT_FALSE(rules.GetDialingLocation(3, loc));  // over 256 bytes
    EXPECT_EQ(loc.name, "");
    EXPECT_FALSE(rules.GetDialingLocation(5, loc));

    CDialingLocationInfo info;
    ASSERT_TRUE(rules.GetDialingLocationInfo(info));
    EXPECT_EQ(info.highLocId, 5);
    EXPECT_EQ(info.currentLoc, 1);
    // SetUp() never writes "UseDialingLocation", and a missing value reads as false.
    EXPECT_FALSE(info.use);
}

TEST(DialingRulesStatic, LettersToDigits) {
    // The alphabet row shows the uneven keys: 7 and 9 take four letters, the others three. The
    // last row holds a two-byte UTF-8 letter, neither byte of which may turn into a digit.
    const struct {
        const char* text;
        bool keep;
        const char* digits;
    } cases[] = {
        {"1-800-FLOWERS", false, "18003569377"},
        {"+1 (425) 555-1234", false, "14255551234"},
        {"abcdefghijklmnopqrstuvwxyz", false, "22233344455566677778889999"},
        {"*#ab", false, "22"},
        {"*#ab", true, "*#22"},
        {"\xC3\xA9!,", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDialingRules::LettersToDigits(c.text, c.keep), c.digits) << c.text;
}

TEST(DialingRulesStatic, KeypadChunksPauseWithoutBlockingAndWithinTheirLimit) {
    using Chunks = std::vector<std::pair<int, std::string>>;
    // Fifteen commas would be 15000 ms, which is over the 10000 ms limit.
    const std::string manyPauses = "1" + std::string(15, ',') + "2";
    // A pause belongs to the keys that follow it, so leading commas delay the first chunk and
    // trailing ones yield nothing. '.' plays as '*', and an unplayable character is dropped
    // without splitting its chunk.
    const struct {
        std::string number;
        Chunks chunks;
    } cases[] = {
        {"9,5551234", {{0, "9"}, {1000, "5551234"}}},
        {",,12", {{2000, "12"}}},
        {"1.2#!", {{0, "1*2#!"}}},
        {"12x3", {{0, "123"}}},
        {"12,,", {{0, "12"}}},
        {manyPauses, {{0, "1"}, {CDialingRules::kMaxTotalPauseMs, "2"}}},
        {"1,2,3", {{0, "1"}, {1000, "2"}, {1000, "3"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Copied into pairs because CDialChunk has no equality operator.
        Chunks got;
        for (const auto& chunk : CDialingRules::KeypadChunks(c.number))
            got.emplace_back(chunk.delayMs, chunk.keys);
        EXPECT_EQ(got, c.chunks) << c.number;
    }
}

TEST_F(DialingRulesTest, PlanAppliesTheRulesOnceForEitherMode) {
    Choose("1", "");
    CDialPlan normal = rules.PlanDial("(206) 555-1234", false);
    EXPECT_EQ(normal.number, "12065551234");
    EXPECT_FALSE(normal.keySwitch);
    EXPECT_TRUE(normal.chunks.empty());

    // Replaces the current location with formats that hold a comma. Area 206 is not 425, so
    // "9,1FG" gives "9,12065551234", and the comma then splits it into two chunks 1000 ms apart.
    ASSERT_TRUE(
        WriteDialingLocation(*store, 1, {"Office", "1", "425", "9,G", "9,1FG", "9,011EFG"}));
    CDialPlan keys = rules.PlanDial("(206) 555-1234", true);
    EXPECT_EQ(keys.number, "9,12065551234");
    // Must stop the test on failure, as the lines below index both chunks.
    ASSERT_EQ(keys.chunks.size(), 2u);
    EXPECT_EQ(keys.chunks[0].keys, "9");
    EXPECT_EQ(keys.chunks[1].delayMs, 1000);
    EXPECT_EQ(keys.chunks[1].keys, "12065551234");
}

TEST(DialingRulesSeed, SeedsOnlyAnEmptyStore) {
    TempHome home;
    auto store = std::make_shared<RegistryStore>(home.File("s.db"));
    ASSERT_TRUE(SeedDialingLocations(store));
    CDialingRules rules(store);
    CDialingLocationInfo info;
    ASSERT_TRUE(rules.GetDialingLocationInfo(info));
    EXPECT_EQ(info.highLocId, 2);
    EXPECT_EQ(info.currentLoc, 1);
    EXPECT_TRUE(info.use);
    CDialingLocation loc;
    ASSERT_TRUE(rules.GetDialingLocation(1, loc));
    EXPECT_EQ(loc.name, "Home");
    ASSERT_TRUE(rules.GetDialingLocation(2, loc));
    EXPECT_EQ(loc.name, "Work");
    EXPECT_EQ(loc.countryCode, "1");
    EXPECT_EQ(loc.internationalFormat, "011EFG");

    // Stands for a user's own edit, which a second seeding must neither overwrite nor report as
    // seeded.
    ASSERT_TRUE(WriteDialingLocation(*store, 1, {"Mine", "49", "30", "G", "0FG", "00EFG"}));
    EXPECT_FALSE(SeedDialingLocations(store));
    ASSERT_TRUE(rules.GetDialingLocation(1, loc));
    EXPECT_EQ(loc.name, "Mine");
}

}  // namespace
