/*
 * Checks how profiles are loaded into the frame's settings and how CProfilesModel saves, adds and
 * deletes them. Every profile is a subkey of "Profiles", while the name of the active one
 * (sProfile) and the recent forwarding targets lie in the product key and are shared by all
 * profiles. The tests write profiles straight into the store with Put, work on them through a
 * model from Loaded, and read the store back with Value and Names, so that what was saved is
 * checked apart from what the model remembers.
 */
#include <gtest/gtest.h>

#include "DialogsFixtures.h"
#include "ProfilesModel.h"
#include "TempHome.h"

using namespace dialogs_test;
using zarn::platform::RegistryStore;
using zarn::platform::RegPath;
using zarn::platform::RegRoot;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;
using Refusal = CProfilesModel::Refusal;

namespace {

RegPath Profile(const std::string& name) {
    return {"Software", "Quorel", "ZARN", "Profiles", name};
}

class ProfilesTest : public ::testing::Test {
protected:
    void Put(const std::string& profile, std::vector<std::pair<std::string, std::string>> values) {
        store->CreateKey(RegRoot::CurrentUser, Profile(profile));
        store->SetStrings(RegRoot::CurrentUser, Profile(profile), values);
    }
    std::string Value(const std::string& profile, const char* name) {
        return store->GetString(RegRoot::CurrentUser, Profile(profile), name).value_or("<none>");
    }
    std::vector<std::string> Names() {
        return store->EnumSubkeys(RegRoot::CurrentUser, {"Software", "Quorel", "ZARN", "Profiles"});
    }
    // Load() is called before the model is handed out. A test that puts more profiles into the
    // store afterwards asks for a new model.
    CProfilesModel Loaded(const std::string& active, std::vector<std::string> tones = {}) {
        CProfilesModel model(store, active, std::move(tones));
        model.Load();
        return model;
    }

    TempHome home;
    std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>(home.File("s.db"));
};

// Missing and bad values are treated by kind. Missing numbers and flags fall back to defaults
// (volumes 50, 100 and 100, tail 0), while a missing forwarding target or ring tone keeps what the
// frame held. A target stored as empty does replace the old one, but an empty ring tone becomes
// "Default".
TEST_F(ProfilesTest, LoadingAProfileAppliesTheRulesOfEachValue) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        bool forward, autoAnswer, speaker;
        // Volumes are held to 0..100, so 150 gives 100 and -5 gives 0. The tail is 120 for 500 and
        // also for -1. A ringer volume of "x" is no number and gives the default 100.
        int rings, mic, speakerVolume, ringer, tail;
        const char* target;  // the frame held "123" before
        const char* tone;    // the frame held "Chime" before
    } cases[] = {
        {"only bForwardAll",
         {{"bForwardAll", "1"}},
         true,
         false,
         false,
         0,
         50,
         100,
         100,
         0,
         "123",
         "Chime"},
        {"out of range",
         {{"nVolumeMicrophone", "150"},
          {"nVolumeSpeaker", "-5"},
          {"nSoftAECTail", "500"},
          {"nAutoAnswerRings", "3"},
          {"bAutoAnswer", "2"},
          {"sRingTone", ""}},
         false,
         true,
         false,
         3,
         100,
         0,
         100,
         120,
         "123",
         "Default"},
        {"negative tail and texts",
         {{"nSoftAECTail", "-1"},
          {"bUseSpeaker", "1"},
          {"sForwardAllTo", ""},
          {"nVolumeRinger", "x"},
          {"sRingTone", "Warble"}},
         false,
         false,
         true,
         0,
         50,
         100,
         100,
         120,
         "",
         "Warble"},
    };
    for (const auto& c : cases) {
        // Put writes just the values listed, so the key goes first; otherwise a value from the
        // case before could pass for a default.
        store->DeleteKey(RegRoot::CurrentUser, Profile("Work"));
        Put("Work", c.values);
        CFrameSettings frame;
        // These differ from the defaults, so a value that was kept can be told from one that was
        // reset: the ringer's 10 has to become 100, whereas "123" may survive.
        frame.m_profile.m_sForwardAllTo = "123";
        frame.m_profile.m_sRingTone = "Chime";
        frame.m_profile.m_nVolumeRinger = 10;
        // The blanks around the name are cut off before the key is looked up, and the trimmed name
        // is what the frame and sProfile get.
        LoadProfileInto(*store, "  Work ", frame);
        const CProfileValues& p = frame.m_profile;
        EXPECT_EQ(frame.m_sProfile, "Work") << c.what;
        EXPECT_EQ(p.m_bForwardAll, c.forward) << c.what;
        EXPECT_EQ(p.m_bAutoAnswer, c.autoAnswer) << c.what;
        EXPECT_EQ(p.m_bUseSpeaker, c.speaker) << c.what;
        EXPECT_EQ(p.m_nAutoAnswerRings, c.rings) << c.what;
        EXPECT_EQ(p.m_nVolumeMicrophone, c.mic) << c.what;
        EXPECT_EQ(p.m_nVolumeSpeaker, c.speakerVolume) << c.what;
        EXPECT_EQ(p.m_nVolumeRinger, c.ringer) << c.what;
        EXPECT_EQ(p.m_nSoftAECTail, c.tail) << c.what;
        EXPECT_EQ(p.m_sForwardAllTo, c.target) << c.what;
        EXPECT_EQ(p.m_sRingTone, c.tone) << c.what;
    }
    EXPECT_EQ(store->GetString(RegRoot::CurrentUser, kProduct, "sProfile"), "Work");
}

// An empty name stands for a first start: Normal is created with its default values and made the
// active profile.
TEST_F(ProfilesTest, FirstStartCreatesNormalAndKeepsItsRingTone) {
    CFrameSettings frame;
    // Do not disturb is switched off by loading, even though the new profile was never given such
    // a value here.
    frame.m_profile.m_bDoNotDisturb = true;
    LoadProfileInto(*store, "", frame);
    EXPECT_EQ(store->GetString(RegRoot::CurrentUser, kProduct, "sProfile"), "Normal");
    EXPECT_EQ(Value("Normal", "sRingTone"), "Default");
    EXPECT_EQ(Value("Normal", "nVolumeMicrophone"), "50");
    // The tail is not among the values written for a new Normal.
    EXPECT_EQ(Value("Normal", "nSoftAECTail"), "<none>");
    EXPECT_FALSE(frame.m_profile.m_bDoNotDisturb);
    EXPECT_EQ(frame.m_profile.m_nVolumeSpeaker, 100);

    // A Normal with a ring tone of its own is left as it is.
    store->SetStrings(RegRoot::CurrentUser, Profile("Normal"),
                      {{"sRingTone", "Warble"}, {"nVolumeMicrophone", "70"}});
    LoadProfileInto(*store, "Normal", frame);
    EXPECT_EQ(frame.m_profile.m_sRingTone, "Warble");
    EXPECT_EQ(frame.m_profile.m_nVolumeMicrophone, 70);
}

// The profile shown and the active one are separate. Renaming Work to Office moves the active name
// along, while renaming Home to Garden leaves Work active. Names are trimmed and compared without
// case: " work " is Work itself and keeps its stored spelling, but "HOME" collides with Home. A
// refusal must leave the store untouched.
TEST_F(ProfilesTest, SavingUnderANameRefusesWhatWouldLoseOrMisplaceAProfile) {
    const struct {
        const char* shown;
        const char* typed;
        Refusal refusal;
        std::vector<std::string> names;  // afterwards
        const char* active;              // afterwards; "Work" was active
    } cases[] = {
        {"Work", "Office", Refusal::None, {"Home", "Normal", "Office"}, "Office"},
        {"Work", " work ", Refusal::None, {"Home", "Normal", "Work"}, "Work"},
        {"Home", "Garden", Refusal::None, {"Garden", "Normal", "Work"}, "Work"},
        {"Work", "", Refusal::EmptyName, {"Home", "Normal", "Work"}, "Work"},
        {"Work", "   ", Refusal::EmptyName, {"Home", "Normal", "Work"}, "Work"},
        {"Work", "A\\B", Refusal::Backslash, {"Home", "Normal", "Work"}, "Work"},
        {"Work", "HOME", Refusal::NameTaken, {"Home", "Normal", "Work"}, "Work"},
        {"Normal", "Other", Refusal::RenameNormal, {"Home", "Normal", "Work"}, "Work"},
    };
    for (const auto& c : cases) {
        // Names() returns a list of its own, so keys can be deleted while looping over it.
        for (const std::string& name : Names())
            store->DeleteKey(RegRoot::CurrentUser, Profile(name));
        Put("Normal", {{"sRingTone", "Default"}});
        Put("Home", {{"sRingTone", "Double"}, {"nVolumeRinger", "30"}});
        Put("Work", {{"sRingTone", "Warble"}, {"nVolumeRinger", "60"}});
        store->SetString(RegRoot::CurrentUser, kProduct, "sProfile", "Work");
        CProfilesModel model = Loaded("Work");
        model.Show(c.shown);
        // Noted before Save so that it can be looked up under the new name: after Work becomes
        // Office, Office must hold the 60 that Work had.
        int ringer = model.Values().m_nVolumeRinger;
        EXPECT_EQ(model.Save(c.typed), c.refusal) << c.typed;
        EXPECT_EQ(Names(), c.names) << c.typed;
        EXPECT_EQ(model.Active(), c.active) << c.typed;
        EXPECT_EQ(store->GetString(RegRoot::CurrentUser, kProduct, "sProfile"), c.active)
            << c.typed;
        if (c.refusal == Refusal::None) {
            EXPECT_EQ(Value(model.Shown(), "nVolumeRinger"), std::to_string(ringer)) << c.typed;
        }
    }
}

// The limit is ten profiles, counted in the store. Normal, Work and the added "New Profile" make
// three, the loop puts P3 to P8 for nine, and P9 is the tenth.
TEST_F(ProfilesTest, AddAndDeleteFollowTheLimits) {
    Put("Normal", {{"sRingTone", "Default"}});
    Put("Work", {{"sRingTone", "Warble"}});
    CProfilesModel model = Loaded("Work");
    EXPECT_TRUE(model.DeleteEnabled());
    ASSERT_EQ(model.Add("Work"), Refusal::None);
    EXPECT_EQ(model.Shown(), "New Profile");
    EXPECT_EQ(model.Values().m_nVolumeMicrophone, 50);
    EXPECT_EQ(model.Names().size(), 3u);

    for (int i = static_cast<int>(model.Names().size()); i < 9; ++i)
        Put("P" + std::to_string(i), {{"sRingTone", "Default"}});
    EXPECT_TRUE(Loaded("Work").AddEnabled());  // nine listed
    Put("P9", {{"sRingTone", "Default"}});
    // A full list both turns the button off and makes Add itself refuse.
    CProfilesModel full = Loaded("Work");
    EXPECT_FALSE(full.AddEnabled());
    EXPECT_EQ(full.Add("Work"), Refusal::Full);

    // Deleting a profile that is not active still makes Normal active.
    CProfilesModel deleting = Loaded("Work");
    deleting.Show("P3");
    ASSERT_EQ(deleting.Delete(), Refusal::None);
    EXPECT_EQ(deleting.Active(), "Normal");
    EXPECT_EQ(deleting.Shown(), "Normal");
    // The same for Normal: the button is off and a direct call is refused as well.
    EXPECT_FALSE(deleting.DeleteEnabled());
    EXPECT_EQ(deleting.Delete(), Refusal::DeleteNormal);
    // Ten less P3. The refused second Delete took nothing away, and the count also shows that Add
    // had stored "New Profile" at once.
    EXPECT_EQ(Names().size(), 9u);
}

// A target already in the list changes nothing, not even the order: "2002" stays second. A new one
// goes to the front and pushes out the last, so "4004" drops "3003". An empty target counts as new
// and takes the first place.
TEST_F(ProfilesTest, RecentTargetsShiftOnlyForANewTarget) {
    const struct {
        const char* target;
        std::array<const char*, 3> after;
    } cases[] = {
        {"2002", {"1001", "2002", "3003"}},  // equal to the second
        {"1001", {"1001", "2002", "3003"}},
        {"4004", {"4004", "1001", "2002"}},
        {"", {"", "1001", "2002"}},
    };
    Put("Normal", {{"sRingTone", "Default"}});
    for (const auto& c : cases) {
        // Saving changes the list, so each case starts from the same three targets.
        store->SetStrings(
            RegRoot::CurrentUser, kProduct,
            {{"sForwardAllTo1", "1001"}, {"sForwardAllTo2", "2002"}, {"sForwardAllTo3", "3003"}});
        CProfilesModel model = Loaded("Normal");
        // Values() gives access to the model's own values, so this is what Save writes.
        model.Values().m_sForwardAllTo = c.target;
        ASSERT_EQ(model.Save("Normal"), Refusal::None);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(Stored(*store, ("sForwardAllTo" + std::to_string(i + 1)).c_str()), c.after[i])
                << c.target << i;
        EXPECT_EQ(Value("Normal", "sForwardAllTo"), c.target);
    }
}

TEST_F(ProfilesTest, VolumesSettleOnTensAndRingTonesComeFromTheFiles) {
    // Rounds to the nearest ten with fives going up: 44 gives 40, 45 gives 50 and 95 gives 100.
    const int positions[][2] = {{0, 0}, {4, 0}, {44, 40}, {45, 50}, {95, 100}, {100, 100}};
    for (const auto& p : positions) EXPECT_EQ(CProfilesModel::RoundVolume(p[0]), p[1]) << p[0];

    // The ring tone's name is what stands between "Ringin" and ".wav". "Ringin.wav" has nothing
    // there, "ring.wav" lacks the prefix and "RinginX.txt" has the wrong ending, so only two are
    // found.
    for (const char* file :
         {"RinginDefault.wav", "RinginWarble.wav", "Ringin.wav", "ring.wav", "RinginX.txt"})
        ASSERT_TRUE(WriteFile(home.File(file), "x"));
    EXPECT_EQ(FindRingTones(home.Path()), (std::vector<std::string>{"Default", "Warble"}));
    // A missing folder gives an empty list and no error.
    EXPECT_TRUE(FindRingTones(home.File("missing")).empty());
}

}  // namespace
