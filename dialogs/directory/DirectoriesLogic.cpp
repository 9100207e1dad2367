/*
 * Drives a directory search from the user's choice to the number to dial. Retrieve picks the
 * back-end and arms the view's timer; typing re-arms it, and OnTimer runs DoSearch, which connects
 * if needed and starts the query. The back-end collects records in its own list, and
 * OnSearchComplete turns them into m_rows. OnCall indexes m_rows, so it must always match what the
 * view shows. m_current is null until Retrieve finds a valid choice, and the search methods then
 * do nothing.
 */
#include "DirectoriesLogic.h"

#include <cctype>

#include "ProductSettings.h"
#include "Settings.h"
#include "ZarnApp.h"

// Choices are offered in a fixed order, contacts, LDAP, CCME, but an absent one is left out, so an
// index has no fixed meaning: without contacts, LDAP is entry 0. The choices hold plain pointers
// to back-ends owned here or, for contacts, by the caller.
CDirectoriesLogic::CDirectoriesLogic(IDirectoriesView& view, zarn::platform::HWND owner,
                                     CDirectory* contacts, std::unique_ptr<CDirectory> ldap,
                                     std::unique_ptr<CDirectory> ccme, LdapConfig ldapConfig,
                                     bool ccmePresent, bool lastNameFirst)
    : m_view(view),
      m_owner(owner),
      m_ldap(std::move(ldap)),
      m_ccme(std::move(ccme)),
      m_ldapConfig(std::move(ldapConfig)),
      m_bLastNameFirst(lastNameFirst) {
    if (contacts)
        m_choices.push_back(
            {kKindContacts, m_view.Text("idDlgDirectoriesDirectoryOutlook"), contacts});
    std::string name = m_ldapConfig.name;
    // A name of blanks only gives npos, which erases it all, and LDAP is then not offered.
    name.erase(0, name.find_first_not_of(" \t"));
    // The members are tested here, since the parameters were moved from and are empty by now.
    if (!name.empty() && m_ldap) m_choices.push_back({kKindLdap, name, m_ldap.get()});
    if (ccmePresent && m_ccme)
        m_choices.push_back(
            {kKindCCME, m_view.Text("idDlgDirectoriesDirectoryCCME"), m_ccme.get()});
}

// The view is still called here, so it must outlive this object.
CDirectoriesLogic::~CDirectoriesLogic() { m_view.StopSearchTimer(); }

// The stored index may come from a run with more choices. With no choices at all the result is
// still 0, which is why Retrieve checks the range again.
int CDirectoriesLogic::StartIndex() {
    m_nDirIndex = SettingNumber(ReadProductSetting("DirIndex", "0"), 0);
    if (m_nDirIndex < 0 || m_nDirIndex >= static_cast<int>(m_choices.size())) m_nDirIndex = 0;
    return m_nDirIndex;
}

// The notice row has no number, so OnCall returns nothing for it.
void CDirectoriesLogic::ShowNotice(const std::string& key) {
    m_rows = {{m_view.Text(key), "", ""}};
    m_view.ShowRows(m_rows);
}

void CDirectoriesLogic::StopCurrent() {
    if (m_current && m_current->IsConnected()) {
        m_current->StopSearch();
        m_current->Disconnect();
    }
}

// The old back-end is stopped and disconnected before m_current changes, because afterwards
// nothing here would refer to it as the running one. The search itself waits for the timer.
void CDirectoriesLogic::Retrieve() {
    theApp.Trace("OnRetrieveDir");
    ShowNotice("idDlgDirectoriesRetrievingRecords");
    StopCurrent();
    if (m_nDirIndex >= 0 && m_nDirIndex < static_cast<int>(m_choices.size())) {
        const Choice& c = m_choices[m_nDirIndex];
        if (c.kind == kKindLdap) {
            theApp.Trace("m_nDirIndex is LDAP1");
            m_current = c.backEnd;
            // Filter and login data are handed over before DoSearch calls Connect.
            m_current->m_strExtraFilter = ReadProductSetting("sLdapFilter");
            m_current->InitializeParameters(m_ldapConfig.server, m_ldapConfig.userDn,
                                            m_ldapConfig.password, m_ldapConfig.baseDn);
        } else {
            theApp.Trace(c.kind == kKindCCME ? "m_nDirIndex is ITSDIR" : "m_nDirIndex is OUTLOOK");
            m_current = c.backEnd;
        }
    }
    if (!m_current) return;
    m_current->SetOwnerWindow(m_owner);
    m_current->SetLastNameFirst(m_bLastNameFirst);
    m_view.ArmSearchTimer(kRetrieveDelayMs);
    m_view.SetWaitCursor(true);
}

void CDirectoriesLogic::OnTimer() {
    m_view.StopSearchTimer();
    DoSearch();
}

// Only the first comma splits: "Smith, J, K" gives {"Smith", "J, K"}.
std::pair<std::string, std::string> CDirectoriesLogic::SplitEntry(const std::string& text) {
    std::string t = TrimRightBlanks(text);
    size_t comma = t.find(',');
    if (comma == std::string::npos) return {TrimBlanks(t), ""};
    return {TrimBlanks(t.substr(0, comma)), TrimBlanks(t.substr(comma + 1))};
}

void CDirectoriesLogic::DoSearch() {
    // A call that arrives while a start is still under way is ignored.
    if (m_searching || !m_current) return;
    m_searching = true;
    auto [before, after] = SplitEntry(m_strEntry);
    // The old search is told to stop before its results are cleared, and the list is empty before
    // the new search can add to it.
    m_current->StopSearch();
    m_current->ClearResults();
    ShowNotice("idDlgDirectoriesRetrievingRecords");
    if (!m_current->IsConnected()) m_current->Connect();
    bool started = false;
    if (m_current->IsConnected()) {
        // The text before the comma is always the name shown first.
        started = m_bLastNameFirst ? m_current->StartSearch(after, before, kMaxResults)
                                   : m_current->StartSearch(before, after, kMaxResults);
    }
    if (!started) {
        // A back-end that could not search: say so rather than wait for ever.
        // A notice it posted anyway replaces this with its error record.
        theApp.Trace("Connection error");
        // The back-end may have left error records that say more, so these are listed below the
        // general message.
        m_rows = {{m_view.Text("idDlgDirectoriesConnectionError"), "", ""}};
        m_current->ResetIterator();
        CContactRecord r;
        while (m_current->GetNextRecord(r))
            if (r.IsError()) m_rows.push_back({r.m_strPrimaryName, "", ""});
        m_view.ShowRows(m_rows);
        m_view.SetWaitCursor(false);
        // The first entry is offered at the next start instead of one that could not search.
        WriteProductSetting("DirIndex", "0");
    }
    m_searching = false;
}

void CDirectoriesLogic::OnEntryChanged(const std::string& text) {
    if (!m_current) return;
    m_strEntry = text;
    // After a comma or blank more text is expected, so the timer is not re-armed. One already
    // running still fires and uses the new m_strEntry.
    if (text.empty() || (text.back() != ',' && text.back() != ' ')) {
        theApp.Trace("EditWindow");
        m_view.ArmSearchTimer(kSearchDelayMs);
    }
}

void CDirectoriesLogic::OnDirectoryChosen(int index) {
    m_nDirIndex = index;
    m_view.ClearEntry();
    m_strEntry.clear();
}

// Primary "John" and secondary "Smith" give "John Smith", or "Smith, John" with last name first.
// The comma needs both parts; with one missing, the trim removes the leftover blank.
std::string CDirectoriesLogic::NameText(const CContactRecord& r, bool lastNameFirst, bool ordered) {
    if (r.IsError()) return r.m_strPrimaryName;
    std::string text;
    if (!lastNameFirst) {
        text = r.m_strPrimaryName + " " + r.m_strSecondaryName;
    } else {
        // A back-end that ordered the names itself already has the surname first.
        const std::string& shownFirst = ordered ? r.m_strPrimaryName : r.m_strSecondaryName;
        const std::string& shownLast = ordered ? r.m_strSecondaryName : r.m_strPrimaryName;
        text =
            shownFirst + (!shownFirst.empty() && !shownLast.empty() ? "," : "") + " " + shownLast;
    }
    return TrimBlanks(text);
}

std::string CDirectoriesLogic::CellText(const std::string& label, const std::string& number) {
    if (label.empty()) return "  " + number;
    // The cast matters: tolower is undefined for negative char values, which UTF-8 bytes can be.
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
    // Labels starting with "t" are shown as "w": "Tel" with 555 gives "w  555", "Mobile" gives "m
    // 555".
    if (c == 't') c = 'w';
    return std::string(1, c) + "  " + number;
}

// The name stands on the first row only. A record without numbers that is no error gives no row.
std::vector<CDirectoryRow> CDirectoriesLogic::RecordRows(const CContactRecord& r,
                                                         bool lastNameFirst, bool ordered) {
    std::vector<CDirectoryRow> rows;
    std::string name = NameText(r, lastNameFirst, ordered);
    if (r.IsError()) {
        rows.push_back({name, "", ""});
        return rows;
    }
    for (int i = 0; i < r.m_nNumberCount; ++i)
        rows.push_back(
            {i == 0 ? name : "", CellText(r.m_strLabel[i], r.m_strNumber[i]), r.m_strNumber[i]});
    return rows;
}

void CDirectoriesLogic::OnSearchComplete(long code) {
    if (!m_current) return;
    theApp.Trace("OnSearchComplete.");
    m_view.SetWaitCursor(false);
    m_rows.clear();
    // Reading must restart at the front, since records may have been inserted before the
    // iterator's position.
    m_current->ResetIterator();
    // Codes 0 and 4 do not count as failures, but an error record among the results does.
    bool failed = code != 0 && code != 4;
    CContactRecord r;
    while (m_current->GetNextRecord(r)) {
        failed = failed || r.IsError();
        for (auto& row : RecordRows(r, m_bLastNameFirst, m_current->OrdersNamesItself()))
            m_rows.push_back(std::move(row));
    }
    m_view.ShowRows(m_rows);
    theApp.Trace("OnSearchComplete2");
    // A directory that failed is not offered first next time.
    WriteProductSetting("DirIndex", failed ? "0" : std::to_string(m_nDirIndex));
}

// The search ends even when no number is returned. m_current stays set, so later typing can search
// again through a new Connect.
std::optional<std::string> CDirectoriesLogic::OnCall(int selectedRow) {
    m_view.StopSearchTimer();
    StopCurrent();
    if (selectedRow < 0 || selectedRow >= static_cast<int>(m_rows.size())) return std::nullopt;
    std::string number = TrimBlanks(m_rows[selectedRow].number);
    if (number.empty()) return std::nullopt;
    return number;
}

void CDirectoriesLogic::OnListClicked() {
    m_view.StopSearchTimer();
    StopCurrent();
}

void CDirectoriesLogic::OnClose() {
    m_view.StopSearchTimer();
    StopCurrent();
    m_view.SetWaitCursor(false);
}
