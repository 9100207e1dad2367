/*
 * Opens a RegistryStore on a file in the test's own TempHome and creates the product key before
 * the test body runs, so that Set and Stored need only the name of a value.
 */
#pragma once
// A test's own settings store with the product key, and its values by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RegistryStore.h"
#include "TempHome.h"

class StoreTest : public ::testing::Test {
protected:
    static inline const zarn::platform::RegPath kProduct{"Software", "Quorel", "ZARN"};

    void SetUp() override { store->CreateKey(zarn::platform::RegRoot::CurrentUser, kProduct); }
    void Set(const std::string& name, const std::string& value) {
        store->SetString(zarn::platform::RegRoot::CurrentUser, kProduct, name, value);
    }
    std::string Stored(const std::string& name) {
        return store->GetString(zarn::platform::RegRoot::CurrentUser, kProduct, name)
            .value_or("<none>");
    }
    // Must stay above store: members are initialised in order of declaration, and the store's path
    // comes from home.
    zarn::testsupport::TempHome home;
    std::shared_ptr<zarn::platform::RegistryStore> store =
        std::make_shared<zarn::platform::RegistryStore>(home.File("s.db"));
};
