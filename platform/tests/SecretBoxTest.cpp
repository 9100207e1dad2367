/*
 * These tests turn secrets into stored strings and back, with the key file in a temporary home. A
 * TempHome is set up before the first protect or open call in each test, because stored values
 * open only with the key of the home they were made in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "SecretBox.h"
#include "TempHome.h"

using namespace zarn::platform;
using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

TEST(SecretBox, ProtectsWithAPrivateKeyAndOpensAgain) {
    TempHome home;
    std::string stored = ProtectSecret("pa:ss w0rd");
    ASSERT_TRUE(IsProtectedSecret(stored));
    EXPECT_EQ(stored.find("pa:ss"), std::string::npos);
    EXPECT_NE(ProtectSecret("pa:ss w0rd"), stored);  // fresh nonce each time
    auto opened = OpenSecret(stored);
    EXPECT_EQ(opened.form, SecretForm::Protected);
    EXPECT_EQ(opened.value, "pa:ss w0rd");

    struct stat st {};
    ASSERT_EQ(stat(SecretKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST(SecretBox, FormsOfStoredValues) {
    TempHome home;
    std::string good = ProtectSecret("secret");
    std::string tampered = good;
    // Swapping one letter for another keeps the text well formed after its prefix, so the refusal
    // must come from the changed content.
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    struct Case {
        std::string stored;
        SecretForm form;
        std::string value;
    } cases[] = {
        {"", SecretForm::Empty, ""},
        {"plain", SecretForm::Plain, "plain"},
        {good, SecretForm::Protected, "secret"},
        {tampered, SecretForm::Unreadable, ""},
        {"zp1:", SecretForm::Unreadable, ""},
        {"zp1:not base64!", SecretForm::Unreadable, ""},
    };
    for (const auto& c : cases) {
        auto opened = OpenSecret(c.stored);
        EXPECT_EQ(opened.form, c.form) << c.stored;
        EXPECT_EQ(opened.value, c.value) << c.stored;
    }
    // An empty secret stays empty when stored, which matches the Empty row above.
    EXPECT_EQ(ProtectSecret(""), "");
}

TEST(SecretBox, AnotherUsersKeyCannotOpenAndLooseKeyModeIsTightened) {
    std::string stored;
    {
        // The first home goes away with its key at the end of this block; only the stored string
        // outlives it.
        TempHome first;
        stored = ProtectSecret("secret");
    }
    TempHome second;
    EXPECT_EQ(OpenSecret(stored).form, SecretForm::Unreadable);

    TempHome third;
    // An existing 32-byte key must be used as it is, with only its mode tightened from 0644 to
    // 0600; the read below shows that the bytes were not replaced.
    ASSERT_TRUE(WriteFile(SecretKeyPath(), std::string(32, 'k')));
    chmod(SecretKeyPath().c_str(), 0644);
    std::string mine = ProtectSecret("x");
    EXPECT_EQ(OpenSecret(mine).value, "x");
    EXPECT_EQ(ReadFile(SecretKeyPath()), std::string(32, 'k'));
    struct stat st {};
    ASSERT_EQ(stat(SecretKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
