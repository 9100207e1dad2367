#pragma once
// The hot key table: nine phone functions and the device key assigned to
// each, ended by a row whose function id is 0. Loaded from and saved to the
// product key (`HotKey_<name>`, `HotKey_MappingUserDefined`). Used on the
// user-interface thread only.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "RegistryKey.h"

class CStringTable;

inline constexpr size_t kHotKeyDisplayChars = 40;

struct HotKeyFunction {
    uint32_t m_nFunctionId;  // 0 ends the table
    int32_t m_nKeyCode;  // device key (1..7 application buttons, 72 talk, 73 end, 91 scan); 0 none
    const char* m_szName;                                       // in the value name HotKey_<name>
    std::array<char, kHotKeyDisplayChars + 1> m_szDisplayName;  // padded with blanks
};

inline constexpr size_t kHotKeyFunctions = 9;
extern HotKeyFunction HotKeyFunctionTable[kHotKeyFunctions + 1];

// Read every row's key code (empty or missing: 0) and the user mapping text.
void LoadHotKeys(const CRegistryKey& key, std::string& mappingUserDefined);
// Write every row's key code ("" unless above 0) and the user mapping text.
void SaveHotKeys(CRegistryKey& key, const std::string& mappingUserDefined);

// Every row's display name from the language (idDlgHotkeysFunction<...> by
// function id), cut to the field; a row of another id gets an empty name.
void RelabelHotKeyFunctions(const CStringTable& strings, std::span<HotKeyFunction> rows);
void RelabelHotKeyFunctions(const CStringTable& strings);  // HotKeyFunctionTable
