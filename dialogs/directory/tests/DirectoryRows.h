#pragma once
// A directory's records as one comparable text each:
// "primary|secondary|default number" and " label=number" per number.
#include <string>
#include <vector>

#include "Directory.h"

inline std::vector<std::string> Rows(CDirectory& dir) {
    std::vector<std::string> out;
    dir.ResetIterator();
    CContactRecord r;
    while (dir.GetNextRecord(r)) {
        std::string row =
            r.m_strPrimaryName + "|" + r.m_strSecondaryName + "|" + r.m_strDefaultNumber;
        for (int i = 0; i < r.m_nNumberCount; ++i)
            row += " " + r.m_strLabel[i] + "=" + r.m_strNumber[i];
        out.push_back(row);
    }
    return out;
}
