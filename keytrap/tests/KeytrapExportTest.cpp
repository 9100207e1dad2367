// The shared library's exports, with MainKeyHook called directly with key
// records (this machine has no input device: the null backend is in place).
#include <gtest/gtest.h>

#include <vector>

#include "Keytrap.h"

namespace {

std::vector<uint32_t> g_seenKeys;

int32_t SwallowF3(void* user, int32_t code, uint32_t message, intptr_t param) {
    const auto* r = reinterpret_cast<const KEYTRAP_KEY_RECORD*>(param);
    g_seenKeys.push_back(r->vkCode);
    return r->vkCode == 0x72 ? 1 : 0;
}

intptr_t Press(uint32_t vk) {
    KEYTRAP_KEY_RECORD r{vk, 0, 0, 0};
    return MainKeyHook(KEYTRAP_HC_ACTION, KEYTRAP_WM_KEYDOWN, reinterpret_cast<intptr_t>(&r));
}

}  // namespace

TEST(KeytrapExports, SwallowPassAndLastError) {
    EXPECT_EQ(AddKeyHook(nullptr, nullptr), 0);
    EXPECT_EQ(KeytrapGetLastError(), 87u);
    ASSERT_EQ(AddKeyHook(SwallowF3, nullptr), 1);
    EXPECT_EQ(KeytrapGetLastError(), 0u);
    EXPECT_EQ(Press(0x72), 1);
    EXPECT_EQ(Press(0x73), 0);
    EXPECT_EQ(MainKeyHook(-1, KEYTRAP_WM_KEYDOWN, 0), 0);
    EXPECT_EQ(g_seenKeys, (std::vector<uint32_t>{0x72, 0x73}));
    EXPECT_EQ(InstallMainHook(), 1);
    EXPECT_EQ(InstallMainHook(), 1);
    EXPECT_EQ(RemKeyHook(SwallowF3, nullptr), 1);
    EXPECT_EQ(Press(0x72), 0);
    EXPECT_EQ(RemKeyHook(SwallowF3, nullptr), 1);
    EXPECT_EQ(RemoveMainHook(), 1);
}
