/*
 * Keeps the hot key table and moves its key codes to and from the settings. Loading and saving
 * walk the rows up to the one with function id 0, so that row must stay last. Display names are
 * fixed-width texts padded with blanks, and relabelling finds each text by function id, not by row
 * position.
 */
#include "HotKeys.h"

#include <string_view>

#include "Settings.h"
#include "StringTable.h"

namespace {

// The array starts zeroed and at most 40 characters are written, so the last byte stays the
// terminator. "Hold/Unhold" has 11 characters and gets 29 blanks.
constexpr std::array<char, kHotKeyDisplayChars + 1> Padded(std::string_view text) {
    std::array<char, kHotKeyDisplayChars + 1> out{};
    size_t i = 0;
    for (; i < text.size() && text[i] != '\0' && i < kHotKeyDisplayChars; ++i) out[i] = text[i];
    // A cut never splits a UTF-8 sequence.
    if (i == kHotKeyDisplayChars && i < text.size())
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    // After a cut, i stands on the first byte of the split character, so the blanks also overwrite
    // the part already copied.
    for (; i < kHotKeyDisplayChars; ++i) out[i] = ' ';
    return out;
}

std::string ValueName(const HotKeyFunction& row) { return std::string("HotKey_") + row.m_szName; }

}  // namespace

HotKeyFunction HotKeyFunctionTable[kHotKeyFunctions + 1] = {
    {4, 0, "Hold", Padded("Hold/Unhold")},
    {1, 0, "Hangup", Padded("Hangup")},
    {3, 0, "Answer", Padded("Answer")},
    {2, 0, "Send", Padded("Send")},
    {5, 0, "Transfer", Padded("Transfer/Finish TX")},
    {6, 0, "Conference", Padded("Conference")},
    {7, 0, "SpeakerPhone", Padded("Speaker Phone")},
    {8, 0, "Flash", Padded("Flash")},
    {9, 0, "PTT", Padded("Push To Talk")},
    {0, 0, "", Padded("")},
};

void LoadHotKeys(const CRegistryKey& key, std::string& mappingUserDefined) {
    for (HotKeyFunction* row = HotKeyFunctionTable; row->m_nFunctionId != 0; ++row) {
        std::string text;
        key.GetString(ValueName(*row), text);
        row->m_nKeyCode = SettingNumber(text, 0);
    }
    mappingUserDefined.clear();
    key.GetString("HotKey_MappingUserDefined", mappingUserDefined);
}

void SaveHotKeys(CRegistryKey& key, const std::string& mappingUserDefined) {
    for (const HotKeyFunction* row = HotKeyFunctionTable; row->m_nFunctionId != 0; ++row) {
        // An unassigned key is stored as empty text, which LoadHotKeys reads back as 0.
        key.SetString(ValueName(*row), row->m_nKeyCode > 0 ? std::to_string(row->m_nKeyCode) : "");
    }
    key.SetString("HotKey_MappingUserDefined", mappingUserDefined);
}

void RelabelHotKeyFunctions(const CStringTable& strings, std::span<HotKeyFunction> rows) {
    // Ordered by function id, starting at 1: the Hold row comes first in the table but has id 4
    // and so uses the fourth entry.
    static constexpr const char* kKeys[] = {
        "idDlgHotkeysFunctionHangup",       "idDlgHotkeysFunctionSend",
        "idDlgHotkeysFunctionAnswer",       "idDlgHotkeysFunctionHold",
        "idDlgHotkeysFunctionTransfer",     "idDlgHotkeysFunctionConference",
        "idDlgHotkeysFunctionSpeakerPhone", "idDlgHotkeysFunctionFlash",
        "idDlgHotkeysFunctionPTT",
    };
    for (HotKeyFunction& row : rows) {
        // The end row must not get further: its id 0 would pass the size check below, and id - 1
        // would wrap to a huge index.
        if (row.m_nFunctionId == 0) break;
        const uint32_t id = row.m_nFunctionId;
        row.m_szDisplayName =
            Padded(id <= std::size(kKeys) ? strings.GetString(kKeys[id - 1]) : std::string());
    }
}

void RelabelHotKeyFunctions(const CStringTable& strings) {
    RelabelHotKeyFunctions(strings, HotKeyFunctionTable);
}
