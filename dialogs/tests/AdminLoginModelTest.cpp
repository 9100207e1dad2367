/*
 * Tries password entries against a stored secret and measures the wait that failures cause. Each
 * test writes sAdminPassword to a store under a temporary home, then builds a login model from a
 * gate and that store. The login state and the growing wait live in the gate, so tests share one
 * gate to carry them over and make a new one to start clean.
 */
#include <gtest/gtest.h>

#include "AdminLoginModel.h"
#include "DialogsFixtures.h"
#include "SecretBox.h"
#include "TempHome.h"

using namespace dialogs_test;
using zarn::platform::RegistryStore;
using zarn::platform::RegRoot;
using zarn::testsupport::TempHome;
using Outcome = CAdminLoginModel::Outcome;

namespace {

class AdminLoginTest : public ::testing::Test {
protected:
    // With nullopt the key exists but the value does not; an empty string stores an empty value.
    // Both must count as no password.
    void StorePassword(const std::optional<std::string>& stored) {
        store->CreateKey(RegRoot::CurrentUser, kProduct);
        if (stored) store->SetString(RegRoot::CurrentUser, kProduct, "sAdminPassword", *stored);
    }

    // Declared before store, whose initializer asks home for the file path.
    TempHome home;
    std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>(home.File("s.db"));
};

TEST_F(AdminLoginTest, OnlyTheExactStoredPasswordLogsIn) {
    const std::string secret = zarn::platform::ProtectSecret("Pa55 word");
    ASSERT_FALSE(secret.empty());
    const struct {
        std::optional<std::string> stored;
        const char* entry;
        Outcome outcome;
    } cases[] = {
        {std::nullopt, "", Outcome::NoPassword},
        {std::nullopt, "   ", Outcome::NoPassword},
        {"", "", Outcome::NoPassword},
        {"zp1:damaged", "", Outcome::NoPassword},
        {secret, "Pa55 word", Outcome::Accepted},
        {secret, "pa55 word", Outcome::Wrong},
        {secret, "Pa55 word ", Outcome::Wrong},
        {secret, "Pa55", Outcome::Wrong},
        {secret, "", Outcome::Wrong},
        {"plain ", "plain", Outcome::Wrong},
        {"plain", "plain", Outcome::Accepted},  // last: checked below
    };
    for (const auto& c : cases) {
        // StorePassword writes nothing for nullopt, so without this the previous row's password
        // would still be there.
        store->DeleteValue(RegRoot::CurrentUser, kProduct, "sAdminPassword");
        StorePassword(c.stored);
        // A new gate for each row keeps an accepted login or a failure from affecting the next
        // one.
        CAdminGate gate;
        CAdminLoginModel model(gate, store);
        EXPECT_EQ(model.Check(c.entry), c.outcome) << c.stored.value_or("<none>") << c.entry;
        EXPECT_EQ(gate.IsAdministrator(), c.outcome == Outcome::Accepted) << c.entry;
    }
    // The plain value that logged in is stored protected now.
    EXPECT_TRUE(zarn::platform::IsProtectedSecret(Stored(*store, "sAdminPassword")));
}

TEST_F(AdminLoginTest, FailuresMakeTheNextAttemptWaitLonger) {
    StorePassword(zarn::platform::ProtectSecret("right"));
    CAdminGate gate;
    CAdminLoginModel model(gate, store);
    EXPECT_EQ(model.DelayMs(), 0);
    // Milliseconds after each failure: doubled from 1000 up to 16000, then held at 30000 where
    // doubling would give 32000.
    const int delays[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (int delay : delays) {
        EXPECT_EQ(model.Check("wrong"), Outcome::Wrong);
        EXPECT_EQ(model.DelayMs(), delay);
    }
    // The gate outlives the dialog: a new one starts with the same wait.
    EXPECT_EQ(CAdminLoginModel(gate, store).DelayMs(), 30000);
    EXPECT_EQ(model.Check("right"), Outcome::Accepted);
    EXPECT_EQ(model.DelayMs(), 0);
    // The logged-in state is looked at before the entry, so even a wrong password neither fails
    // nor logs out.
    EXPECT_EQ(CAdminLoginModel(gate, store).Check("wrong"), Outcome::AlreadyAdministrator);
    EXPECT_TRUE(gate.IsAdministrator());
}

}  // namespace
