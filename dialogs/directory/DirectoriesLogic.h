#pragma once
// What the Directories dialog does, without widgets: the choice of
// directory, the search one second after typing stops, the result rows and
// the number handed back by Call. The dialog implements IDirectoriesView and
// forwards its events here; tests drive it with a fake view.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Directory.h"

// One row of the result list. `number` is what Call dials (empty: nothing).
struct CDirectoryRow {
    std::string name;  // the person's name on the first row of a record
    std::string cell;  // the number column: label letter, two blanks, number
    std::string number;
};

class IDirectoriesView {
public:
    virtual ~IDirectoriesView() = default;
    virtual void ShowRows(const std::vector<CDirectoryRow>& rows) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual void ArmSearchTimer(int ms) = 0;  // replaces an armed one
    virtual void StopSearchTimer() = 0;
    virtual void ClearEntry() = 0;                         // empties the name field
    virtual std::string Text(const std::string& key) = 0;  // localized text
};

class CDirectoriesLogic {
public:
    // Item data of the directory entries.
    static constexpr int kKindLdap = 3;
    static constexpr int kKindCCME = 5;
    static constexpr int kKindContacts = 6;
    static constexpr int kMaxResults = 100;
    static constexpr int kSearchDelayMs = 1000;  // after the last keystroke
    static constexpr int kRetrieveDelayMs = 10;  // after a choice of directory

    struct LdapConfig {
        std::string name, server, userDn, password, baseDn;
    };
    struct Choice {
        int kind = 0;
        std::string text;
        CDirectory* backEnd = nullptr;
    };

    // contacts is borrowed (may be null); ldap and ccme are owned (either may be null).
    CDirectoriesLogic(IDirectoriesView& view, zarn::platform::HWND owner, CDirectory* contacts,
                      std::unique_ptr<CDirectory> ldap, std::unique_ptr<CDirectory> ccme,
                      LdapConfig ldapConfig, bool ccmePresent, bool lastNameFirst);
    ~CDirectoriesLogic();

    const std::vector<Choice>& Choices() const { return m_choices; }
    // The entry chosen at start from "DirIndex" (0 when out of range).
    int StartIndex();
    int DirIndex() const { return m_nDirIndex; }
    CDirectory* Current() const { return m_current; }

    void Retrieve();  // chooses the back-end of the current entry, searches soon
    void OnTimer();   // the search timer fired
    void OnEntryChanged(const std::string& text);
    void OnDirectoryChosen(int index);  // the caller then runs Retrieve (queued)
    void OnSearchComplete(long code);
    // The number of the row, or nullopt (the dialog stays open).
    std::optional<std::string> OnCall(int selectedRow);
    void OnListClicked();
    void OnClose();

    // "Smith, J" -> {"Smith", "J"}; no comma -> {text, ""}; parts stripped.
    static std::pair<std::string, std::string> SplitEntry(const std::string& text);
    static std::string NameText(const CContactRecord& r, bool lastNameFirst, bool ordered);
    static std::string CellText(const std::string& label, const std::string& number);
    static std::vector<CDirectoryRow> RecordRows(const CContactRecord& r, bool lastNameFirst,
                                                 bool ordered);

private:
    void DoSearch();
    void StopCurrent();
    void ShowNotice(const std::string& key);

    IDirectoriesView& m_view;
    zarn::platform::HWND m_owner;
    std::unique_ptr<CDirectory> m_ldap, m_ccme;
    LdapConfig m_ldapConfig;
    bool m_bLastNameFirst;
    std::vector<Choice> m_choices;
    CDirectory* m_current = nullptr;
    int m_nDirIndex = 0;
    std::string m_strEntry;
    std::vector<CDirectoryRow> m_rows;  // as shown
    bool m_searching = false;           // a search start is under way
};
