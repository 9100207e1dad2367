/*
 * Changes values below the KEYBD key of the registry store so that a key raises two push-to-talk
 * events, and undoes this from its own records. Each successful write adds a record of the former
 * word or value. Restore works from those records alone, so it also undoes a patch that stopped
 * halfway. The buttons thread owns one such patcher: it patches on entry, turns event changes into
 * posted WM_HOTKEY messages, and restores on leaving. Stop joins that thread, so the former values
 * are written back before it returns.
 */
#include "IntermecKeyboard.h"

#include "DeviceModel.h"
#include "HardwareKeys.h"
#include "ZarnApp.h"

using zarn::platform::RegPath;
using zarn::platform::RegRoot;
using zarn::platform::RegType;
using zarn::platform::RegValue;

namespace {

const RegPath kKeyboard{"HARDWARE", "DEVICEMAP", "KEYBD"};

// Takes the path by value, so kKeyboard itself stays unchanged: adding "EVENTS" and "DELTA" gives
// HARDWARE\DEVICEMAP\KEYBD\EVENTS\DELTA.
RegPath Below(RegPath path, std::initializer_list<const char*> more) {
    for (const char* piece : more) path.emplace_back(piece);
    return path;
}

// The name becomes a single path element, so it must not be empty, hold a separator or be a dot
// name. It may have at most 8 characters: "CONFIG123" has nine and is refused.
bool PlainConfigName(const std::string& name) {
    return !name.empty() && name.size() <= CIntermecKeyboard::kMaxActiveConfig &&
           name.find_first_of("\\/") == std::string::npos && name != "." && name != "..";
}

}  // namespace

CIntermecKeyboard::CIntermecKeyboard(std::string deviceModel,
                                     std::shared_ptr<zarn::platform::RegistryStore> store)
    : m_model(std::move(deviceModel)), m_store(std::move(store)) {}

bool CIntermecKeyboard::IsIntermecDevice() const {
    return zarn::platform::DeviceModelContainsUpper(m_model, {"INTERMEC 740", "INTERMEC CN2B"});
}

std::optional<bool> CIntermecKeyboard::PatchWord(const RegPath& key, const std::string& value,
                                                 size_t offset, uint16_t word,
                                                 bool missingIsNoTable) {
    auto v = m_store->GetValue(RegRoot::LocalMachine, key, value);
    if (!v) {
        if (missingIsNoTable) return std::nullopt;
        theApp.TraceF("CIntermecKeyboard - %s missing", value.c_str());
        return false;
    }
    // The word takes two bytes, so offset 6 needs at least 8 bytes; a table of 7 is left as it is.
    if (v->data.size() < offset + 2) {
        theApp.TraceF("CIntermecKeyboard - %s holds %zu bytes, too short", value.c_str(),
                      v->data.size());
        return false;
    }
    const auto former = static_cast<uint16_t>(v->data[offset] | (v->data[offset + 1] << 8));
    // Low byte first: 0x0501 at offset 4 puts 01 in byte 4 and 05 in byte 5.
    v->data[offset] = static_cast<uint8_t>(word & 0xFF);
    v->data[offset + 1] = static_cast<uint8_t>(word >> 8);
    if (!m_store->SetValue(RegRoot::LocalMachine, key, value, *v)) return false;
    // Recorded only after the write succeeded, so Restore does not touch a value that was not set.
    m_words.push_back({key, value, offset, former});
    return true;
}

bool CIntermecKeyboard::PatchTables(const RegPath& key, bool& hadTables) {
    hadTables = false;
    bool first = true;
    for (const char* table : {"VkeyAlpha", "Vkey", "VkeyGold"}) {
        // Only the first table may be missing without a failure. Once "VkeyAlpha" is patched, a
        // missing "Vkey" or "VkeyGold" makes the call fail.
        auto done = PatchWord(key, table, 6, kTableWord, first);
        if (!done) return true;  // no "VkeyAlpha": this key has no tables
        if (!*done) return false;
        hadTables = true;
        first = false;
    }
    return true;
}

bool CIntermecKeyboard::PatchEvent(const RegPath& key, const std::string& value,
                                   const std::string& eventName) {
    if (!m_store->KeyExists(RegRoot::LocalMachine, key)) return false;
    // Kept whole, whatever its size: the restore writes back exactly this.
    auto former = m_store->GetValue(RegRoot::LocalMachine, key, value);
    RegValue next;
    // The former type is kept and decides the length: the DELTA name has 28 characters, which take
    // 28 bytes as a string and 29 as another type.
    next.type = former ? former->type : RegType::String;
    next.data.assign(eventName.begin(), eventName.end());
    if (next.type != RegType::String) next.data.push_back(0);  // one terminating zero
    if (!m_store->SetValue(RegRoot::LocalMachine, key, value, next)) return false;
    m_events.push_back({key, value, std::move(former)});
    return true;
}

void CIntermecKeyboard::SignalKeyboardChange() {
    // "ITC_KEYBOARD_CHANGE" tells the driver to reload; the driver is not present here.
    theApp.Trace("CIntermecKeyboard - keyboard change event not present");
}

bool CIntermecKeyboard::Patch() {
    if (!IsIntermecDevice()) return false;
    // Drops the records of an earlier run, so Restore must come before a second Patch or the older
    // former values are lost.
    m_words.clear();
    m_events.clear();
    bool rootTables = false;
    if (!PatchTables(kKeyboard, rootTables)) return false;
    const RegPath alpha = Below(kKeyboard, {"ALPHA"});
    // ALPHA counts by its existence alone: even with no tables in it, the events are set as
    // "Event4" below the root.
    const bool hasAlpha = m_store->KeyExists(RegRoot::LocalMachine, alpha);
    if (hasAlpha) {
        bool alphaTables = false;
        if (!PatchTables(alpha, alphaTables)) return false;
    }
    if (hasAlpha || rootTables) {
        if (!PatchEvent(Below(kKeyboard, {"EVENTS", "DELTA"}), "Event4",
                        "ITC_VOIP_PRESS_TO_TALK_DELTA") ||
            !PatchEvent(Below(kKeyboard, {"EVENTS", "STATE"}), "Event4",
                        "ITC_VOIP_PRESS_TO_TALK_STATE")) {
            return false;
        }
    } else {
        // Reached with neither an ALPHA key nor root tables. A missing ActiveConfig reads as
        // empty, which the name check refuses.
        const std::string config =
            m_store->GetString(RegRoot::LocalMachine, kKeyboard, "ActiveConfig").value_or("");
        if (!PlainConfigName(config)) {
            theApp.TraceF("CIntermecKeyboard - ActiveConfig \"%s\" is not a configuration name",
                          config.substr(0, 32).c_str());
            return false;
        }
        const RegPath configKey = Below(kKeyboard, {config.c_str()});
        // A configuration without "Vkey" is accepted and gets only its events; a "Vkey" shorter
        // than 6 bytes is a failure.
        if (m_store->GetValue(RegRoot::LocalMachine, configKey, "Vkey")) {
            if (!PatchWord(configKey, "Vkey", 4, kConfigWord, false).value_or(false)) return false;
        }
        if (!PatchEvent(Below(configKey, {"EVENTS", "DELTA"}), "Event1",
                        "ITC_VOIP_PRESS_TO_TALK_DELTA") ||
            !PatchEvent(Below(configKey, {"EVENTS", "STATE"}), "Event1",
                        "ITC_VOIP_PRESS_TO_TALK_STATE")) {
            return false;
        }
    }
    SignalKeyboardChange();
    return true;
}

bool CIntermecKeyboard::Restore() {
    if (!IsIntermecDevice()) return false;
    bool ok = true;
    for (const WordPatch& w : m_words) {
        // Read again, so that bytes outside the word keep any change made since Patch.
        auto v = m_store->GetValue(RegRoot::LocalMachine, w.key, w.value);
        if (!v || v->data.size() < w.offset + 2) {
            ok = false;  // changed under us: nothing of ours to put back
            continue;
        }
        v->data[w.offset] = static_cast<uint8_t>(w.former & 0xFF);
        v->data[w.offset + 1] = static_cast<uint8_t>(w.former >> 8);
        // The write stands before "&& ok" so that an earlier failure does not skip it.
        ok = m_store->SetValue(RegRoot::LocalMachine, w.key, w.value, *v) && ok;
    }
    for (const EventPatch& e : m_events) {
        if (e.former) {
            ok = m_store->SetValue(RegRoot::LocalMachine, e.key, e.value, *e.former) && ok;
        } else {
            ok = m_store->DeleteValue(RegRoot::LocalMachine, e.key, e.value) && ok;
        }
    }
    // The records go even after a failure, so a second Restore writes no values and returns true.
    m_words.clear();
    m_events.clear();
    SignalKeyboardChange();
    return ok;
}

CIntermecButtons::CIntermecButtons(std::string deviceModel,
                                   std::shared_ptr<zarn::platform::RegistryStore> store,
                                   zarn::platform::HWND view, IPushToTalkEvents* events)
    : m_model(std::move(deviceModel)), m_store(std::move(store)), m_view(view), m_events(events) {}

// Destroying a std::thread that is still joinable ends the program, so it is joined first.
CIntermecButtons::~CIntermecButtons() { Stop(); }

bool CIntermecButtons::Start() {
    if (m_thread.joinable()) return true;
    if (!CIntermecKeyboard(m_model, m_store).IsIntermecDevice()) return false;
    // Stop leaves this manual-reset event set. Without the reset, a thread started again would
    // leave its loop at once.
    m_stop.Reset();
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CIntermecButtons::Stop() {
    m_stop.Set();
    if (m_thread.joinable()) m_thread.join();
}

void CIntermecButtons::Run() {
    CIntermecKeyboard keyboard(m_model, m_store);
    // The result is not used: after a failed patch the thread still runs, and the Restore at its
    // end undoes the part that was done.
    keyboard.Patch();
    theApp.Trace("IntermecButtonsThread started");
    if (!m_events) theApp.Trace("IntermecButtonsThread - push-to-talk events not present");
    for (;;) {
        const int fired = m_events ? zarn::platform::WaitAny({&m_stop, &m_events->Delta()}, -1)
                                   : zarn::platform::WaitAny({&m_stop}, -1);
        // Index 1 is the change event, second in the list; another result, such as 0 for the stop
        // event, ends the loop.
        if (fired != 1) break;
        const bool down = m_events->StateDown();
        theApp.Trace(down ? "IntermecButtonsThread - button pressed"
                          : "IntermecButtonsThread - button released");
        // Posted: this thread never waits for the user-interface thread.
        const HardwareButton& ptt = *ButtonByCode(91);
        // The virtual key goes into the high word: a press of key 0x91 posts 0x00910000, a release
        // 0x00911000, both with id 145.
        zarn::platform::PostMessage(m_view, WM_HOTKEY, ptt.hotKeyId,
                                    HotKeyLParam(down ? 0 : kModKeyUp, ptt.virtualKey));
    }
    theApp.Trace("IntermecButtonsThread - signalled to stop");
    keyboard.Restore();
    theApp.Trace("IntermecButtonsThread finished");
}
