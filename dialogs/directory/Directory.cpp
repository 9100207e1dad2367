/*
 * Implements the contact record's entry rules and the sorted result list. A back-end adds records
 * through InsertSorted while the dialog walks them with ResetIterator and GetNextRecord. Each list
 * operation holds m_lock for its whole length, and records are copied in and out, so no caller
 * keeps a reference into the list.
 */
#include "Directory.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// ASCII letters fold to lower case; every other byte compares by value, so
// UTF-8 text compares by code point.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Where one text begins the other, the shorter sorts first: "Ann" before "Anna". "SMITH" and
// "smith" are equal.
int CompareFolded(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int d = Fold(a[i]) - Fold(b[i]);
        if (d != 0) return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

// For a text of blanks only, b reaches e and the result is empty.
std::string TrimBlanks(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string TrimRightBlanks(const std::string& text) {
    size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1])) --e;
    return text.substr(0, e);
}

// The count is the highest index plus one, not the number of filled entries: setting index 2 first
// makes it 3. Setting index 19 makes it 20, and from then on lower indexes are refused too.
void CContactRecord::SetLabel(int index, const std::string& text) {
    std::string t = TrimBlanks(text);
    if (t.empty() || index < 0 || index >= kMaxNumbers || m_nNumberCount >= kMaxNumbers) return;
    m_strLabel[index] = t;
    if (index >= m_nNumberCount) m_nNumberCount = index + 1;
}

void CContactRecord::SetNumber(int index, const std::string& text) {
    std::string t = TrimBlanks(text);
    if (t.empty() || index < 0 || index >= kMaxNumbers || m_nNumberCount >= kMaxNumbers) return;
    m_strNumber[index] = t;
    if (index >= m_nNumberCount) m_nNumberCount = index + 1;
}

// One part may be empty and then leaves the stored one unchanged. For index 19, SetLabel followed
// by SetNumber would lose the number, because the label already fills the record.
void CContactRecord::SetEntry(int index, const std::string& label, const std::string& number) {
    std::string l = TrimBlanks(label), n = TrimBlanks(number);
    if ((l.empty() && n.empty()) || index < 0 || index >= kMaxNumbers ||
        m_nNumberCount >= kMaxNumbers)
        return;
    if (!l.empty()) m_strLabel[index] = l;
    if (!n.empty()) m_strNumber[index] = n;
    if (index >= m_nNumberCount) m_nNumberCount = index + 1;
}

CContactRecord CContactRecord::Error(const std::string& description) {
    CContactRecord r;
    r.m_strPrimaryName = "Error: ";
    r.m_strPrimaryName += description;
    r.m_strSecondaryName = "!";
    return r;
}

// All three marks are required, so a contact with numbers whose name starts with "Error: " is not
// taken for a failure.
bool CContactRecord::IsError() const {
    return m_nNumberCount == 0 && m_strSecondaryName == "!" &&
           m_strPrimaryName.rfind("Error: ", 0) == 0;
}

CDirectory::CDirectory(zarn::platform::HWND owner)
    : m_hOwner(owner), m_next(m_results.end()), m_current(m_results.end()) {}

CDirectory::~CDirectory() = default;

int CDirectory::CompareKeys(const CContactRecord& a, const CContactRecord& b) {
    int d = CompareFolded(a.m_strPrimaryName, b.m_strPrimaryName);
    return d != 0 ? d : CompareFolded(a.m_strSecondaryName, b.m_strSecondaryName);
}

void CDirectory::InsertSorted(const CContactRecord& record) {
    std::lock_guard lock(m_lock);
    if (m_results.empty()) {
        m_results.push_back(record);
        // Both iterators were end(); moving them lets a reader begin at this first record without
        // a reset.
        m_next = m_current = m_results.begin();
        return;
    }
    // From the tail: after the first record with a strictly smaller key, so
    // that among equal keys the record inserted last comes first.
    auto it = m_results.end();
    // With Adams and Smith in the list, a second Smith passes the first, stops at Adams and lands
    // between them.
    while (it != m_results.begin()) {
        auto before = std::prev(it);
        if (CompareKeys(*before, record) < 0) break;
        it = before;
    }
    // List insertion keeps iterators valid, so a reader holds its place; a record put before that
    // place is seen only after ResetIterator.
    m_results.insert(it, record);
}

void CDirectory::ResetIterator() {
    std::lock_guard lock(m_lock);
    m_next = m_current = m_results.begin();
}

void CDirectory::ClearResults() {
    std::lock_guard lock(m_lock);
    m_results.clear();
    // clear() invalidates iterators to the removed records, so both are reset under the same lock.
    m_next = m_current = m_results.end();
}

bool CDirectory::GetNextRecord(CContactRecord& out) {
    std::lock_guard lock(m_lock);
    if (m_results.empty() || m_next == m_results.end()) return false;
    m_current = m_next;
    ++m_next;
    // The copy is made under the lock, so a later ClearResults cannot affect it.
    out = *m_current;
    return true;
}

size_t CDirectory::ResultCount() const {
    std::lock_guard lock(m_lock);
    return m_results.size();
}
