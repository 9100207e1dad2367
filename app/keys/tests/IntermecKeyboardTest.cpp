// The push-to-talk remap on device-map fixtures: the patch, its exact
// restore, short and partial values, and the buttons thread.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "HardwareKeys.h"
#include "IntermecKeyboard.h"
#include "TempHome.h"

using zarn::platform::RegPath;
using zarn::platform::RegRoot;
using zarn::platform::RegType;
using zarn::platform::RegValue;

namespace {

// The device check compares in upper case, so this mixed-case name matches "INTERMEC CN2B".
constexpr const char* kIntermec = "Intermec CN2B";
const RegPath kKeybd{"HARDWARE", "DEVICEMAP", "KEYBD"};

RegPath At(std::initializer_list<const char*> more) {
    RegPath p = kKeybd;
    for (const char* m : more) p.emplace_back(m);
    return p;
}

// The size is what matters in most cases: a word at offset 6 needs 8 bytes and one at offset 4
// needs 6, so tables of 7 and 5 bytes are just too short.
RegValue Table(size_t size, uint8_t fill) {
    return {RegType::Binary, std::vector<uint8_t>(size, fill)};
}
// Adds no terminating zero, so the bytes are exactly the characters given.
RegValue Text(const std::string& s) { return {RegType::String, {s.begin(), s.end()}}; }

// Everything below the keyboard key: "path|value" -> (type, bytes).
using Snapshot = std::map<std::string, std::pair<int, std::vector<uint8_t>>>;

// Collects the values of a key and then those of its subkeys by recursion. The type is stored
// beside the bytes, so a value restored with another type is noticed. A key without values leaves
// no entry, so empty keys do not take part in the comparison.
void Walk(zarn::platform::RegistryStore& store, const RegPath& key, Snapshot& out) {
    std::string name;
    for (const auto& p : key) name += p + "\\";
    for (const auto& v : store.EnumValues(RegRoot::LocalMachine, key)) {
        auto value = store.GetValue(RegRoot::LocalMachine, key, v);
        out[name + "|" + v] = {static_cast<int>(value->type), value->data};
    }
    for (const auto& sub : store.EnumSubkeys(RegRoot::LocalMachine, key)) {
        RegPath next = key;
        next.push_back(sub);
        Walk(store, next, out);
    }
}

// Joins the bytes low first, so 01 05 reads as 0x0501. The value must exist and reach past the
// offset, as neither is checked here.
uint16_t Word(zarn::platform::RegistryStore& store, const RegPath& key, const char* value,
              size_t offset) {
    auto v = store.GetValue(RegRoot::LocalMachine, key, value);
    return static_cast<uint16_t>(v->data[offset] | (v->data[offset + 1] << 8));
}

// Builds the string from the whole byte range, so a terminating zero stays part of it and can be
// compared.
std::string TextOf(zarn::platform::RegistryStore& store, const RegPath& key, const char* value) {
    auto v = store.GetValue(RegRoot::LocalMachine, key, value);
    return v ? std::string(v->data.begin(), v->data.end()) : "<missing>";
}

// The store's file lies in the temporary home, so home must be declared first: it is then built
// before the store and destroyed after it.
struct IntermecKeyboardFixture : ::testing::Test {
    zarn::testsupport::TempHome home;
    std::shared_ptr<zarn::platform::RegistryStore> store =
        std::make_shared<zarn::platform::RegistryStore>(home.File("devicemap.db"));

    void Put(const RegPath& key, const std::string& name, const RegValue& v) {
        // The key is created before the value is set, so a test can name a deep path without
        // building its parents.
        store->CreateKey(RegRoot::LocalMachine, key);
        store->SetValue(RegRoot::LocalMachine, key, name, v);
    }
    // Gives DELTA a string and STATE a binary value, so one patch goes through both ways of
    // writing an event name.
    void EventKeys(const RegPath& base, const char* value) {
        RegPath delta = base, state = base;
        delta.insert(delta.end(), {"EVENTS", "DELTA"});
        state.insert(state.end(), {"EVENTS", "STATE"});
        Put(delta, value, Text("KeybdDelta"));
        Put(state, value, Table(5, 0x41));  // a binary event name
    }
    Snapshot Take() {
        Snapshot s;
        Walk(*store, kKeybd, s);
        return s;
    }
};

}  // namespace

// Root tables select "Event4" below the root. In each 12-byte table only bytes 6 and 7 change,
// from 11 11 to 03 03.
TEST_F(IntermecKeyboardFixture, TablesUnderTheKeyboardKey) {
    for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"}) Put(kKeybd, t, Table(12, 0x11));
    EventKeys(kKeybd, "Event4");
    const Snapshot before = Take();
    CIntermecKeyboard keyboard(kIntermec, store);
    ASSERT_TRUE(keyboard.Patch());
    for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"})
        EXPECT_EQ(Word(*store, kKeybd, t, 6), 0x0303) << t;
    EXPECT_EQ(TextOf(*store, At({"EVENTS", "DELTA"}), "Event4"), "ITC_VOIP_PRESS_TO_TALK_DELTA");
    // STATE was binary before, so the new name keeps that type and ends in one zero; DELTA was a
    // string and has none.
    EXPECT_EQ(TextOf(*store, At({"EVENTS", "STATE"}), "Event4"),
              std::string("ITC_VOIP_PRESS_TO_TALK_STATE") + '\0');
    // Without this, a patch that wrote nothing would also pass the comparison after the restore.
    EXPECT_NE(Take(), before);
    ASSERT_TRUE(keyboard.Restore());
    EXPECT_EQ(Take(), before);
}

// With no tables at the root, the existence of ALPHA alone leads to the root's "Event4", and
// ActiveConfig is not needed. A table of 8 bytes is just long enough.
TEST_F(IntermecKeyboardFixture, AlphaKeyTables) {
    for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"}) Put(At({"ALPHA"}), t, Table(8, 0x22));
    EventKeys(kKeybd, "Event4");
    const Snapshot before = Take();
    CIntermecKeyboard keyboard(kIntermec, store);
    ASSERT_TRUE(keyboard.Patch());
    EXPECT_EQ(Word(*store, At({"ALPHA"}), "Vkey", 6), 0x0303);
    ASSERT_TRUE(keyboard.Restore());
    EXPECT_EQ(Take(), before);
}

// Neither root tables nor ALPHA exist, so the patch follows ActiveConfig to CFG1 and uses "Event1"
// there. The 6-byte "Vkey" just holds the word at offset 4.
TEST_F(IntermecKeyboardFixture, ActiveConfiguration) {
    Put(kKeybd, "ActiveConfig", Text("CFG1"));
    Put(At({"CFG1"}), "Vkey", Table(6, 0x33));
    store->CreateKey(RegRoot::LocalMachine, At({"CFG1", "EVENTS", "DELTA"}));  // no Event1 yet
    Put(At({"CFG1", "EVENTS", "STATE"}), "Event1", Text("OldState"));
    const Snapshot before = Take();
    CIntermecKeyboard keyboard(kIntermec, store);
    ASSERT_TRUE(keyboard.Patch());
    EXPECT_EQ(Word(*store, At({"CFG1"}), "Vkey", 4), 0x0501);
    EXPECT_EQ(TextOf(*store, At({"CFG1", "EVENTS", "DELTA"}), "Event1"),
              "ITC_VOIP_PRESS_TO_TALK_DELTA");
    EXPECT_EQ(TextOf(*store, At({"CFG1", "EVENTS", "STATE"}), "Event1"),
              "ITC_VOIP_PRESS_TO_TALK_STATE");
    ASSERT_TRUE(keyboard.Restore());
    EXPECT_EQ(Take(), before);  // the Event1 that did not exist is gone again
}

TEST_F(IntermecKeyboardFixture, EventValuesOfAnySizeComeBackWhole) {
    struct Case {
        const char* what;
        RegValue former;
    } cases[] = {
        {"256-byte text", Text(std::string(256, 'd'))},
        {"257-byte text", Text(std::string(257, 'e'))},
        {"4 KiB binary", Table(4096, 0x5A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, so that each snapshot holds only its own fixture.
        store->DeleteKey(RegRoot::LocalMachine, kKeybd);
        for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"}) Put(kKeybd, t, Table(8, 0x11));
        Put(At({"EVENTS", "DELTA"}), "Event4", c.former);
        Put(At({"EVENTS", "STATE"}), "Event4", c.former);
        const Snapshot before = Take();
        CIntermecKeyboard keyboard(kIntermec, store);
        ASSERT_TRUE(keyboard.Patch());
        // Finding the text at position 0 means the value starts with it. Only the start is
        // compared, because the binary case has a zero at the end.
        EXPECT_EQ(TextOf(*store, At({"EVENTS", "DELTA"}), "Event4").rfind("ITC_VOIP", 0), 0u);
        ASSERT_TRUE(keyboard.Restore());
        EXPECT_EQ(Take(), before);
    }
}

// Each fixture stops the patch at another step. The snapshots must match after the restore,
// whether no write came before the failure or several did.
TEST_F(IntermecKeyboardFixture, FailuresPatchNothingMoreAndRestoreOnlyWhatWasSet) {
    struct Case {
        const char* what;
        std::function<void(IntermecKeyboardFixture&)> build;
        const char* model;
    };
    const Case cases[] = {
        {"short second table",
         [](IntermecKeyboardFixture& f) {
             // The word in "VkeyAlpha" is already written when "Vkey" fails, so the restore has
             // one word to put back.
             f.Put(kKeybd, "VkeyAlpha", Table(8, 0x44));
             f.Put(kKeybd, "Vkey", Table(7, 0x55));  // one byte short of the word
             f.Put(kKeybd, "VkeyGold", Table(8, 0x66));
             f.EventKeys(kKeybd, "Event4");
         },
         kIntermec},
        {"missing third table",
         [](IntermecKeyboardFixture& f) {
             // Only a missing "VkeyAlpha" means that there are no tables; after it, the missing
             // "VkeyGold" is a failure.
             f.Put(kKeybd, "VkeyAlpha", Table(8, 0x44));
             f.Put(kKeybd, "Vkey", Table(8, 0x55));
             f.EventKeys(kKeybd, "Event4");
         },
         kIntermec},
        {"no state event key",
         [](IntermecKeyboardFixture& f) {
             // The latest failure of the set: three words and the DELTA name are written before
             // the missing STATE key stops the patch.
             for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"})
                 f.Put(kKeybd, t, Table(8, 0x11));
             f.Put(At({"EVENTS", "DELTA"}), "Event4", Text("KeybdDelta"));
         },
         kIntermec},
        {"ActiveConfig of nine characters",
         [](IntermecKeyboardFixture& f) {
             // Nine characters against a limit of 8. The name is refused before anything is
             // written, although its key and table exist.
             f.Put(kKeybd, "ActiveConfig", Text("CONFIG123"));
             f.Put(At({"CONFIG123"}), "Vkey", Table(6, 0x33));
             f.EventKeys(At({"CONFIG123"}), "Event1");
         },
         kIntermec},
        {"ActiveConfig naming a path",
         [](IntermecKeyboardFixture& f) { f.Put(kKeybd, "ActiveConfig", Text("..\\X")); },
         kIntermec},
        {"short configuration table",
         [](IntermecKeyboardFixture& f) {
             f.Put(kKeybd, "ActiveConfig", Text("C"));
             f.Put(At({"C"}), "Vkey", Table(5, 0x33));
             f.EventKeys(At({"C"}), "Event1");
         },
         kIntermec},
        {"another device",
         [](IntermecKeyboardFixture& f) {
             // The layout is the one that works for a known model, so only the model name can make
             // this patch fail.
             for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"})
                 f.Put(kKeybd, t, Table(8, 0x11));
             f.EventKeys(kKeybd, "Event4");
         },
         "Intermec CK3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->DeleteKey(RegRoot::LocalMachine, kKeybd);
        c.build(*this);
        const Snapshot before = Take();
        CIntermecKeyboard keyboard(c.model, store);
        EXPECT_FALSE(keyboard.Patch());
        // Whatever a failing patch did, the restore puts back exactly that.
        keyboard.Restore();
        // Only the store is compared, not the result of Restore, which is false for the other
        // device.
        EXPECT_EQ(Take(), before);
    }
}

namespace {

struct FakeEvents final : IPushToTalkEvents {
    // Auto-reset, so one Set wakes the thread once. A manual event would stay set and make the
    // loop post again and again.
    zarn::platform::Event delta{zarn::platform::Event::Mode::Auto};
    // Atomic because the test writes it while the buttons thread reads it.
    std::atomic<bool> down{false};
    zarn::platform::Event& Delta() override { return delta; }
    bool StateDown() override { return down; }
};

}  // namespace

TEST_F(IntermecKeyboardFixture, ButtonsThreadPostsPressAndRelease) {
    for (const char* t : {"VkeyAlpha", "Vkey", "VkeyGold"}) Put(kKeybd, t, Table(8, 0x11));
    EventKeys(kKeybd, "Event4");
    const Snapshot before = Take();
    // The view and the events are declared before the buttons, so if an assertion leaves the test
    // early, the buttons' destructor joins the thread while both still exist.
    zarn::platform::QueueWindow view;
    FakeEvents events;
    {
        CIntermecButtons other("Generic x86 PC", store, view.Handle(), &events);
        EXPECT_FALSE(other.Start());
    }
    CIntermecButtons buttons(kIntermec, store, view.Handle(), &events);
    ASSERT_TRUE(buttons.Start());
    // Set before the event, because the thread reads the state as soon as it wakes.
    events.down = true;
    events.delta.Set();
    auto press = view.WaitFor(WM_HOTKEY, 30000);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->wParam, 145u);
    EXPECT_EQ(press->lParam, 0x00910000);
    // Patch runs before the thread's loop, so once the press has arrived the table must hold the
    // new word.
    EXPECT_EQ(Word(*store, kKeybd, "Vkey", 6), 0x0303);  // patched while it runs
    // Changed only after the press was received. Two quick signals could merge in the auto-reset
    // event, and the press would be lost.
    events.down = false;
    events.delta.Set();
    auto release = view.WaitFor(WM_HOTKEY, 30000);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->lParam, 0x00911000);
    buttons.Stop();
    // Stop has joined the thread, so the restore is complete and the store can be compared without
    // a wait.
    EXPECT_EQ(Take(), before);

    // Without the driver's events (this machine): it patches, waits, restores.
    CIntermecButtons quiet(kIntermec, store, view.Handle());
    ASSERT_TRUE(quiet.Start());
    // May come before the thread reaches its wait. The stop event is manual and stays set, so the
    // thread still ends, after patching and restoring.
    quiet.Stop();
    EXPECT_EQ(Take(), before);
    EXPECT_EQ(view.Count(WM_HOTKEY), 0u);
}
