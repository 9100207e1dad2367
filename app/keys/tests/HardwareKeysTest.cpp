// The device buttons: Qt keys and input-device codes to button codes, and
// the WM_HOTKEY that a key of the focused window makes.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "HardwareKeys.h"

// Sends each row through all the lookups, so the tables for Qt keys, input codes and virtual keys
// must agree on one button.
TEST(HardwareKeys, MapsQtKeysAndInputCodesToButtons) {
    struct Row {
        int qtKey;
        uint16_t inputCode;
        uint32_t virtualKey;
        int button;
        uint32_t id;
        // The virtual key is the high word, and a release adds 0x1000 to the low word. F13 to F19
        // also carry 0x0008 there, so F13 gives 0x00C10008 and then 0x00C11008.
        zarn::platform::LPARAM press, release;
        const char* trace;  // "Register button <trace>"
    };
    // For the first three rows the button code is the virtual key's hex digits read as decimal,
    // and the id is its value: 0x72 gives button 72, id 114. For the others both are the virtual
    // key less 0xC0: 0xC5 gives 5.
    const Row rows[] = {
        {0x01000032 /* F3 */, KEY_F3, 0x72, 72, 114, 0x00720000, 0x00721000, "ANSWER"},
        {0x01000033 /* F4 */, KEY_F4, 0x73, 73, 115, 0x00730000, 0x00731000, "HANGUP"},
        {0x01000026 /* ScrollLock */, KEY_SCROLLLOCK, 0x91, 91, 145, 0x00910000, 0x00911000,
         "SCAN"},  // scan or push-to-talk
        {0x0100003C /* F13 */, KEY_F13, 0xC1, 1, 1, 0x00C10008, 0x00C11008, "1"},
        {0x0100003D /* F14 */, KEY_F14, 0xC2, 2, 2, 0x00C20008, 0x00C21008, "2"},
        {0x0100003E /* F15 */, KEY_F15, 0xC3, 3, 3, 0x00C30008, 0x00C31008, "3"},
        {0x0100003F /* F16 */, KEY_F16, 0xC4, 4, 4, 0x00C40008, 0x00C41008, "4"},
        {0x01000040 /* F17 */, KEY_F17, 0xC5, 5, 5, 0x00C50008, 0x00C51008, "5"},
        {0x01000041 /* F18 */, KEY_F18, 0xC6, 6, 6, 0x00C60008, 0x00C61008, "6"},
        {0x01000042 /* F19 */, KEY_F19, 0xC7, 7, 7, 0x00C70008, 0x00C71008, "7"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        ASSERT_NE(ButtonByCode(r.button), nullptr);
        EXPECT_EQ(ButtonByCode(r.button)->hotKeyId, r.id);
        EXPECT_STREQ(ButtonByCode(r.button)->traceName, r.trace);
        // Compares pointers: both lookups must return the same entry, not an equal copy.
        EXPECT_EQ(ButtonByVirtualKey(r.virtualKey), ButtonByCode(r.button));
        ASSERT_NE(ButtonByQtKey(r.qtKey), nullptr);
        EXPECT_EQ(ButtonByQtKey(r.qtKey)->buttonCode, r.button);
        ASSERT_NE(ButtonByInputCode(r.inputCode), nullptr);
        EXPECT_EQ(ButtonByInputCode(r.inputCode)->buttonCode, r.button);
        EXPECT_EQ(ButtonCodeFromVirtualKey(r.virtualKey), r.button);
        EXPECT_EQ(HotKeyFromQtKey(r.qtKey, false), (HotKeyMessage{r.id, r.press}));
        EXPECT_EQ(HotKeyFromQtKey(r.qtKey, true), (HotKeyMessage{r.id, r.release}));
    }
    // A button added to the table without a row here fails this check.
    EXPECT_EQ(HardwareButtons().size(), std::size(rows));
    // Keys that are no device button.
    for (int qtKey : {0x01000030 /* F1 */, 0x41 /* A */, 0x01000043 /* F20 */}) {
        EXPECT_EQ(ButtonByQtKey(qtKey), nullptr);
        EXPECT_FALSE(HotKeyFromQtKey(qtKey, false));
    }
    EXPECT_EQ(ButtonByInputCode(KEY_A), nullptr);
    // 0xC0 and 0xC8 lie just outside the range 0xC1 to 0xC7, and 0x90 just below 0x91. Code 0
    // means no button.
    for (uint32_t vk : {0x00u, 0x70u, 0xC0u, 0xC8u, 0x90u})
        EXPECT_EQ(ButtonCodeFromVirtualKey(vk), 0);
}
