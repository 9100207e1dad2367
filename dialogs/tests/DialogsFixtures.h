#pragma once
// Fixtures shared by the dialogs' tests: a call log file and a store with
// dialing locations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DialingRules.h"
#include "DialingRulesModel.h"
#include "RegistryStore.h"
#include "TempHome.h"

namespace dialogs_test {

// A number longer than the old 31-character fields.
inline const std::string kLongNumber = "+44207946000012345678901234567890123456";

// Oldest first. Lines 4, 5 and 8 are never listed (no result, no number,
// nothing at all); line 7 is longer than the old 511-character pieces.
inline std::string CallLogText() {
    return "1;555;Outbound;2026/11/07 15:25:13;2026/11/07 15:27:18;125;Completed\n"
           "2;" +
           kLongNumber +
           ";Inbound;2026/11/08 09:05:00;2026/11/08 09:05:59;59;Answered\n"
           "3;777;inbound;2026/11/08 10:00:00;2026/11/08 10:01:00;60;Missed\n"
           "4;888;Outbound;2026/11/09 11:00:00;2026/11/09 11:00:00;0;\n"
           "5; ;Inbound;2026/11/09 11:30:00;2026/11/09 11:30:00;0;Missed\n"
           "6;999;Outbound;not a date;x;abc;Busy\n"
           "7;5550100;Outbound;2026/11/10 12:00:00;" +
           std::string(550, 'x') +
           ";5;Incomplete\n"
           ";;;;;;\n"
           "9;4242;Inbound;2026/11/11 08:00:00;2026/11/11 08:01:01;61;Answered\r\n";
}

const zarn::platform::RegPath kProduct{"Software", "Quorel", "ZARN"};
const zarn::platform::RegPath kDial{"ControlPanel", "Dial"};

// Locations 1 Redmond, 2 London (current), 4 Berlin; 3 and 5 are gaps.
inline void StoreLocations(zarn::platform::RegistryStore& store) {
    using zarn::platform::RegRoot;
    store.CreateKey(RegRoot::CurrentUser, kProduct);
    store.CreateKey(RegRoot::CurrentUser, kDial);
    store.SetDword(RegRoot::CurrentUser, kDial, "HighLocID", 5);
    store.SetDword(RegRoot::CurrentUser, kDial, "CurrentLoc", 2);
    WriteDialingLocation(store, 1, {"Redmond", "1", "425", "G", "1FG", "011EFG"});
    WriteDialingLocation(store, 2, {"London", "44", "20", "G", "0FG", "00EFG"});
    WriteDialingLocation(store, 4, {"Berlin", "49", "30", "G", "0FG", "00EFG"});
    WriteDialingLocation(store, 7, {"Beyond the highest", "1", "1", "G", "G", "G"});
}

inline void StoreChoice(zarn::platform::RegistryStore& store, const std::string& use,
                        const std::string& id) {
    using zarn::platform::RegRoot;
    store.SetString(RegRoot::CurrentUser, kProduct, "sDialingRulesUse", use);
    store.SetString(RegRoot::CurrentUser, kProduct, "sDialingRulesLocationID", id);
}

inline std::string Stored(zarn::platform::RegistryStore& store, const char* name) {
    return store.GetString(zarn::platform::RegRoot::CurrentUser, kProduct, name).value_or("<none>");
}

// A store with the locations above; Loaded() stores a choice and loads it.
class DialingRulesStoreTest : public ::testing::Test {
protected:
    void SetUp() override { StoreLocations(*store); }
    CDialingRulesModel Loaded(const std::string& use, const std::string& id) {
        StoreChoice(*store, use, id);
        CDialingRulesModel model(store);
        model.Load();
        return model;
    }

    zarn::testsupport::TempHome home;
    std::shared_ptr<zarn::platform::RegistryStore> store =
        std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
};

}  // namespace dialogs_test
