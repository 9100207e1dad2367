/*
 * Keeps one button code per function and sends every change through Apply, which stores it and
 * takes over what the settings give back. FromTable connects the model to the global hot key table
 * and CSettings; with another Commit the same logic works on other storage. Callers name a binding
 * by its position in Rows(), which skips unbound functions.
 */
#include "HotkeysModel.h"

#include "HardwareKeys.h"
#include "Settings.h"

CHotkeysModel::CHotkeysModel(Codes codes, std::string mark, Commit commit)
    : m_codes(codes), m_mark(std::move(mark)), m_commit(std::move(commit)) {}

CHotkeysModel CHotkeysModel::FromTable(CSettings& settings) {
    auto read = [] {
        Codes codes{};
        for (size_t i = 0; i < kHotKeyFunctions; ++i) codes[i] = HotKeyFunctionTable[i].m_nKeyCode;
        return codes;
    };
    // Writes table and mark before saving, then loads again so the returned codes are those the
    // settings kept. The settings are held by reference and must outlive the model and its copies.
    Commit commit = [&settings, read](const Codes& codes, const std::string& mark) {
        for (size_t i = 0; i < kHotKeyFunctions; ++i) HotKeyFunctionTable[i].m_nKeyCode = codes[i];
        settings.UpdateFrame([&](CFrameSettings& f) { f.m_sHotKeyMappingUserDefined = mark; });
        settings.SaveHotKeys();
        settings.LoadHotKeys();
        return read();
    };
    return CHotkeysModel(read(), settings.Frame()->m_sHotKeyMappingUserDefined, commit);
}

std::vector<std::string> CHotkeysModel::FunctionNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < kHotKeyFunctions; ++i) {
        const auto& shown = HotKeyFunctionTable[i].m_szDisplayName;
        std::string name(shown.data(), kHotKeyDisplayChars);
        // Cuts the padding of the fixed-width name. For a name of blanks only, npos + 1 wraps to 0
        // and the result is empty.
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
    }
    return names;
}

std::string CHotkeysModel::ButtonText(int code, const std::string& word) {
    switch (code) {
        case 72:
            return word + " Answer";
        case 73:
            return word + " Hangup";
        case 91:
            return word + " Scan";
        default:
            return word + " " + std::to_string(code);
    }
}

// Codes {0, 5, 0, 7} give the rows (1, 5) and (3, 7), so a list position is not a table row.
std::vector<CHotkeysModel::Row> CHotkeysModel::Rows() const {
    std::vector<Row> rows;
    for (size_t i = 0; i < kHotKeyFunctions; ++i) {
        if (m_codes[i] > 0) rows.push_back({static_cast<int>(i), m_codes[i]});
    }
    return rows;
}

bool CHotkeysModel::Capture(int function, uint32_t virtualKey) {
    int code = ButtonCodeFromVirtualKey(virtualKey);
    // Both inputs are checked before anything changes, so a refused press commits nothing.
    if (code == 0 || function < 0 || function >= static_cast<int>(kHotKeyFunctions)) return false;
    m_codes[static_cast<size_t>(function)] = code;
    Apply("1");
    return true;
}

bool CHotkeysModel::ClearRow(int row) {
    std::vector<Row> rows = Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return false;
    // Goes from list position to table row: with codes {0, 5, 0, 7}, row 1 clears function 3.
    m_codes[static_cast<size_t>(rows[static_cast<size_t>(row)].function)] = 0;
    Apply("1");
    return true;
}

void CHotkeysModel::ClearAll() {
    m_codes.fill(0);
    Apply("1");
}

// Empties the codes as ClearAll does, but also empties the mark, which turns CanRestore off.
void CHotkeysModel::RestoreDefault() {
    m_codes.fill(0);
    Apply("");
}

void CHotkeysModel::Apply(const std::string& mark) {
    m_mark = mark;
    // Without a commit function the codes simply stay in memory.
    if (m_commit) m_codes = m_commit(m_codes, m_mark);
}
