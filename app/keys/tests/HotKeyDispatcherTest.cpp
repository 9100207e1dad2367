// What a hot key does: presses, repeats and releases, the table's functions,
// the hot keys dialog, the registered keys and the Keytrap callback.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "HotKeyDispatcher.h"
#include "Keytrap.h"
#include "TempHome.h"

namespace {

// Records the functions called, in order, so a test can compare both which ones ran and their
// sequence.
struct FakeView final : IHotKeyView {
    std::vector<std::string> calls;
    Buttons buttons;
    bool dialogOpen = false;
    // The return value tells the dispatcher whether the dialog took the key. The call is recorded
    // only when the dialog is open, so the other cases need not list it.
    bool ForwardToHotKeysDialog(uint32_t id, zarn::platform::LPARAM) override {
        if (dialogOpen) calls.push_back("dialog " + std::to_string(id));
        return dialogOpen;
    }
    void BringToFront() override {}
    bool PopupsAllowed() override { return true; }
    Buttons ReadButtons() override { return buttons; }
    void Hangup() override { calls.push_back("hangup"); }
    void Call() override { calls.push_back("call"); }
    void AcceptCall() override { calls.push_back("answer"); }
    void Hold() override { calls.push_back("hold"); }
    void Transfer() override { calls.push_back("transfer"); }
    void Conference() override { calls.push_back("conference"); }
    void Flash() override { calls.push_back("flash"); }
};

// A table of its own: function id, button code.
std::vector<HotKeyFunction> Table(std::initializer_list<std::pair<uint32_t, int>> rows) {
    std::vector<HotKeyFunction> t;
    for (auto [function, key] : rows) t.push_back({function, key, "x", {}});
    // Closes the table with a row of zeros, so the test cases list only their real rows.
    t.push_back({0, 0, "", {}});
    return t;
}

constexpr int kF3 = 0x01000032, kF4 = 0x01000033, kF13 = 0x0100003C;

struct Key {
    int qtKey;
    bool release;
};

}  // namespace

// Feeds key sequences through the same conversion the window uses and checks when a press counts.
// A second press with no release between is a repeat and calls nothing.
TEST(HotKeyDispatcher, PressesRepeatsAndReleases) {
    zarn::testsupport::TempHome home;
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::vector<std::string> calls;
    };
    // The expected calls fit a single remembered key. Releasing F4 while F3 is held does not clear
    // it, so the next F3 press is still a repeat. Pressing F4 replaces it, so F3, F4, F3 acts
    // three times.
    const Case cases[] = {
        {"press, repeat, release, press again",
         {{kF3, false}, {kF3, false}, {kF3, true}, {kF3, false}},
         {"call", "call"}},
        {"releasing another key is no press",
         {{kF3, false}, {kF3, true}, {kF4, true}, {kF3, true}},
         {"call"}},
        {"release of another key leaves the held key held",
         {{kF3, false}, {kF4, true}, {kF3, false}},
         {"call"}},
        {"two keys in turn", {{kF3, false}, {kF4, false}, {kF3, false}}, {"call", "flash", "call"}},
        {"application button acts on press, not on its release",
         {{kF13, false}, {kF13, true}},
         {"conference"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new view and dispatcher for each case, so that a key left held by one case cannot turn
        // the next case's first press into a repeat.
        FakeView view;
        view.buttons = {true, true, true, true, true, true, true};
        // Talk sends, End flashes, application button 1 joins a conference.
        auto table = Table({{2, 72}, {8, 73}, {6, 1}});
        CHotKeyDispatcher dispatcher(view, table);
        for (const Key& k : c.keys) {
            const auto hot = HotKeyFromQtKey(k.qtKey, k.release);
            // The conversion gives no value for a key that is no device button, so this must hold
            // before hot is read.
            ASSERT_TRUE(hot);
            dispatcher.OnHotKey(hot->id, hot->lParam);
        }
        EXPECT_EQ(view.calls, c.calls);
    }
}

// Each case sends one press of button 72 and compares the calls, which shows how far the walk
// through the table goes.
TEST(HotKeyDispatcher, FunctionsOfTheTable) {
    zarn::testsupport::TempHome home;
    using B = IHotKeyView::Buttons;
    const B ringing{false, true, true, true, true, true, true};  // Answer offers Answer
    const B inCall{true, true, true, true, true, true, true};    // Answer reads Hang up
    struct Case {
        const char* what;
        std::vector<HotKeyFunction> table;
        B buttons;
        bool dialogOpen;
        std::vector<std::string> calls;
    };
    // Order matters: after function 4 the walk goes on, after 5 it stops, so {4, 5} holds and
    // transfers while {5, 4} only transfers. A function that is disabled or unknown is passed
    // over, as 42 is before 2. With the dialog open the key goes there and the table is not used.
    const Case cases[] = {
        {"hold goes on to transfer",
         Table({{4, 72}, {5, 72}}),
         inCall,
         false,
         {"hold", "transfer"}},
        {"transfer stops the walk", Table({{5, 72}, {4, 72}}), inCall, false, {"transfer"}},
        {"hangup key while the button offers Answer", Table({{1, 72}}), ringing, false, {}},
        {"answer key while the button reads Hang up", Table({{3, 72}}), inCall, false, {}},
        {"a disabled function passes to the next",
         Table({{2, 72}, {6, 72}}),
         B{true, true, false, true, true, true, true},
         false,
         {"conference"}},
        {"speaker phone and push-to-talk do nothing", Table({{7, 72}, {9, 72}}), inCall, false, {}},
        {"unknown function id", Table({{42, 72}, {2, 72}}), inCall, false, {"call"}},
        {"another button's functions", Table({{2, 73}}), inCall, false, {}},
        {"hot keys dialog open", Table({{2, 72}}), inCall, true, {"dialog 114"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeView view;
        view.buttons = c.buttons;
        view.dialogOpen = c.dialogOpen;
        CHotKeyDispatcher dispatcher(view, c.table);
        // 114 is 0x72 in decimal, the id and virtual key of button 72, so rows for button 73 must
        // not act.
        dispatcher.OnHotKey(114, HotKeyLParam(0, 0x72));
        EXPECT_EQ(view.calls, c.calls);
    }
}

TEST(HotKeyRegistrar, RegistersTheAssignedButtonsOrAll) {
    zarn::testsupport::TempHome home;
    // Buttons 72 and 5 stand for virtual keys 0x72 and 0xC5. Codes 0 and 99 belong to no device
    // button, and such rows must not upset the registration.
    auto table = Table({{3, 72}, {1, 0}, {8, 5}, {2, 99}});
    CHotKeyRegistrar registrar(table);
    registrar.RegisterHotKeys(false);
    for (uint32_t vk : {0x72u, 0xC5u}) EXPECT_TRUE(registrar.IsRegistered(vk)) << vk;
    for (uint32_t vk : {0x73u, 0x91u, 0xC1u}) EXPECT_FALSE(registrar.IsRegistered(vk)) << vk;
    registrar.RegisterHotKeys(true);
    for (const HardwareButton& b : HardwareButtons())
        EXPECT_TRUE(registrar.IsRegistered(b.virtualKey));
    // Going back from all buttons to the assigned ones must also drop keys: 0x73 was registered by
    // the call before and has no row in the table.
    registrar.RegisterHotKeys(false);
    EXPECT_FALSE(registrar.IsRegistered(0x73));
}

// Calls the hook procedure directly, with no registration, and looks at what reaches the window's
// queue.
TEST(KeyHookProc, PostsHotKeysForTheHookedKeys) {
    zarn::platform::QueueWindow view;
    // The window handle travels as an integer inside the user pointer; it is not the address of
    // the view.
    auto* user = reinterpret_cast<void*>(static_cast<uintptr_t>(view.Handle()));
    struct Case {
        uint32_t message;
        uint16_t code;
        std::optional<HotKeyMessage> posted;
    };
    // The ids differ from those of the Qt path: F3 posts 4 here and 114 there, while the second
    // parameter is packed the same way. F17 is hooked but F13 is not, and a system key message
    // posts nothing even for F3.
    const Case cases[] = {
        {KEYTRAP_WM_KEYDOWN, KEY_F3, HotKeyMessage{4, 0x00720000}},
        {KEYTRAP_WM_KEYUP, KEY_F3, HotKeyMessage{4, 0x00721000}},
        {KEYTRAP_WM_KEYDOWN, KEY_F4, HotKeyMessage{12, 0x00730000}},
        {KEYTRAP_WM_KEYUP, KEY_F17, HotKeyMessage{197, 0x00C51000}},
        {KEYTRAP_WM_SYSKEYDOWN, KEY_F3, std::nullopt},
        {KEYTRAP_WM_KEYDOWN, KEY_F13, std::nullopt},
        {KEYTRAP_WM_KEYDOWN, KEY_A, std::nullopt},
    };
    for (const Case& c : cases) {
        KEYTRAP_KEY_RECORD record{0, c.code, 0, 0};
        EXPECT_EQ(KeyHookProc(user, 0, c.message, reinterpret_cast<intptr_t>(&record)), 0);
        // Empties the queue, so each case sees only its own message.
        auto all = view.TakeAll();
        if (!c.posted) {
            EXPECT_TRUE(all.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(all.size(), 1u) << c.code;
        EXPECT_EQ(all[0].msg, WM_HOTKEY);
        EXPECT_EQ(all[0].wParam, c.posted->id);
        EXPECT_EQ(all[0].lParam, c.posted->lParam);
    }
    KEYTRAP_KEY_RECORD record{0, KEY_F3, 0, 0};
    // A null user pointer or a zero record address must be tolerated: the result is still 0 and
    // nothing is posted.
    EXPECT_EQ(KeyHookProc(nullptr, 0, KEYTRAP_WM_KEYDOWN, reinterpret_cast<intptr_t>(&record)), 0);
    EXPECT_EQ(KeyHookProc(user, 0, KEYTRAP_WM_KEYDOWN, 0), 0);
    EXPECT_TRUE(view.TakeAll().empty());
}

// Sends the key through MainKeyHook, so a message arrives only while a registration is in place.
TEST(KeyHookProc, AddedOnceOnTheMc70Only) {
    zarn::platform::QueueWindow view;
    KEYTRAP_KEY_RECORD record{0x72, KEY_F3, 0, 0};
    auto press = [&] {
        MainKeyHook(KEYTRAP_HC_ACTION, KEYTRAP_WM_KEYDOWN, reinterpret_cast<intptr_t>(&record));
    };
    CKeyHookRegistration hook;
    EXPECT_FALSE(hook.AddFor("Generic x86 PC", view.Handle()));
    // After the refused model a press must post nothing, which shows that a failed AddFor leaves
    // no registration behind.
    press();
    EXPECT_EQ(view.Count(WM_HOTKEY), 0u);
    ASSERT_TRUE(hook.AddFor("Symbol MC70 handheld", view.Handle()));
    ASSERT_TRUE(
        hook.AddFor("Symbol MC70 handheld", view.Handle()));  // the hot keys dialog re-registers
    press();
    // One message, not two: adding the same window twice must not double the key.
    EXPECT_EQ(view.TakeAll().size(), 1u);
    // A single Remove is enough after two calls of AddFor.
    hook.Remove();
    press();
    EXPECT_TRUE(view.TakeAll().empty());
}
