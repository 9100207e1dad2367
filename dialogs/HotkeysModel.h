#pragma once
// The Hotkeys dialog's logic: which device button each function of the hot
// key table holds. The bindings are kept here as numbers; the list only shows
// them. Every change is committed at once (written to the settings and read
// back); the dialog has no OK or Cancel step. No Qt.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HotKeys.h"

class CSettings;

class CHotkeysModel {
public:
    using Codes = std::array<int, kHotKeyFunctions>;  // button code by table row; 0 none
    // Stores the codes and the user-defined mark, and returns the codes as
    // read back from the settings.
    using Commit = std::function<Codes(const Codes&, const std::string& mark)>;

    struct Row {
        int function;  // table row
        int code;      // button code
    };

    CHotkeysModel(Codes codes, std::string mark, Commit commit);
    // The hot key table and CSettings: commits write the table, save it and
    // load it again.
    static CHotkeysModel FromTable(CSettings& settings);

    // The display names of the table, trimmed, in table order.
    static std::vector<std::string> FunctionNames();
    // "<word> 3", "<word> Answer", "<word> Hangup", "<word> Scan".
    static std::string ButtonText(int code, const std::string& word);

    // The bound functions, in table order.
    std::vector<Row> Rows() const;
    const Codes& CodesNow() const { return m_codes; }
    const std::string& Mark() const { return m_mark; }
    bool CanClear() const { return !Rows().empty(); }
    bool CanRestore() const { return !m_mark.empty(); }

    // A device button pressed while `function` (table row; -1 for the prompt)
    // is chosen. False, and nothing changes, for the prompt or a key that is
    // no device button.
    bool Capture(int function, uint32_t virtualKey);
    // Unbinds the row at `row` of Rows(); false for no row.
    bool ClearRow(int row);
    void ClearAll();
    void RestoreDefault();

private:
    void Apply(const std::string& mark);

    Codes m_codes{};
    std::string m_mark;
    Commit m_commit;
};
