#pragma once
// The directory back-end base: a result list kept sorted by name under a
// lock, read by the dialog through an iterator, and the record it holds.
// Back-ends post WM_DIRECTORY_SEARCH_COMPLETE to the owner window when a
// search has ended (wParam: the result code, 0 for success).
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "Window.h"

inline constexpr uint32_t WM_DIRECTORY_SEARCH_COMPLETE = 0x65B;

// One directory entry: up to 20 labelled numbers and two name parts.
struct CContactRecord {
    static constexpr int kMaxNumbers = 20;

    int m_nNumberCount = 0;  // highest entry index set so far plus one
    std::array<std::string, kMaxNumbers> m_strLabel;
    std::array<std::string, kMaxNumbers> m_strNumber;
    std::string m_strPrimaryName;  // first sort key
    std::string m_strSecondaryName;
    std::string m_strDefaultNumber;

    // Both strip the text; an empty text, an index outside 0..19 or a full
    // record (20 entries) changes nothing.
    void SetLabel(int index, const std::string& text);
    void SetNumber(int index, const std::string& text);
    // Label and number of one entry at once, under the same rules, so that
    // the entry that fills the record keeps its label.
    void SetEntry(int index, const std::string& label, const std::string& number);

    // A failure shown in the result list: "Error: <description>", "!", no numbers.
    static CContactRecord Error(const std::string& description);
    bool IsError() const;
};

// Strips leading and trailing blanks, tabs and line ends.
std::string TrimBlanks(const std::string& text);
std::string TrimRightBlanks(const std::string& text);

class CDirectory {
public:
    explicit CDirectory(zarn::platform::HWND owner = 0);
    virtual ~CDirectory();
    CDirectory(const CDirectory&) = delete;
    CDirectory& operator=(const CDirectory&) = delete;

    virtual bool Connect() = 0;
    virtual bool ReservedQuery() = 0;
    // True when the search was started or queued.
    virtual bool StartSearch(const std::string& first, const std::string& last, int maxResults) = 0;
    virtual int ReservedNotify(const std::string&, const std::string&) { return 0; }
    virtual void StopSearch() = 0;
    virtual bool Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual void InitializeParameters(const std::string& server, const std::string& userDn,
                                      const std::string& password, const std::string& baseDn) = 0;
    // True when the back-end already put the name shown first into the
    // primary name for last-name-first order (the dialog must not swap again).
    virtual bool OrdersNamesItself() const { return false; }

    void InsertSorted(const CContactRecord& record);
    void ResetIterator();
    void ClearResults();
    bool GetNextRecord(CContactRecord& out);
    size_t ResultCount() const;

    void SetLastNameFirst(bool on) { m_bLastNameFirst = on; }
    void SetOwnerWindow(zarn::platform::HWND owner) { m_hOwner = owner; }
    zarn::platform::HWND OwnerWindow() const { return m_hOwner; }

    // Case-blind comparison by code value of (primary, secondary): <0, 0, >0.
    static int CompareKeys(const CContactRecord& a, const CContactRecord& b);

    std::string m_strExtraFilter;  // written by the dialog, read by the LDAP back-end

protected:
    std::atomic<zarn::platform::HWND> m_hOwner{0};  // read by worker threads
    bool m_bLastNameFirst = false;

private:
    mutable std::mutex m_lock;
    std::list<CContactRecord> m_results;                    // guarded by m_lock
    std::list<CContactRecord>::iterator m_next, m_current;  // end() is none
};
