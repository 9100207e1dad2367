/*
 * Runs directory searches over HTTP on one worker thread, so that the caller never waits for the
 * network. StartSearch leaves its terms in m_pending and wakes Run, which takes them out and calls
 * Search to fetch the XML, build records, add them to the inherited list and notify the owner
 * window. m_workLock guards the hand-over and the insertion of records. m_abort links the two
 * sides: raised by newer terms or by destruction, it ends the request under way and keeps its
 * records out of the list.
 */
#include "DirectoryCCME.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "HttpClient.h"
#include "ProductSettings.h"
#include "XmlParser.h"
#include "ZarnApp.h"

namespace {

// Chunks are appended, so an answer that arrives in several pieces ends up whole. A later error
// text replaces an earlier one.
struct BodyCollector : IHttpEvents {
    void FireTransfer(const char* data, size_t length) override { body.append(data, length); }
    void FireError(int code, const std::string& text) override { description = text; }
    std::string body;
    std::string description;
};

// Case is ignored, so "directoryentry" matches "DirectoryEntry".
bool NameIs(const std::string& name, const char* wanted) {
    return strcasecmp(name.c_str(), wanted) == 0;
}

}  // namespace

CDirectoryCCME::CDirectoryCCME(zarn::platform::HWND owner)
    : CDirectory(owner), m_worker([this] { Run(); }) {}

CDirectoryCCME::~CDirectoryCCME() {
    {
        // The flag changes under the lock so that the worker cannot test its wait condition, miss
        // the change and then sleep through the notification; the join below would then hang.
        std::lock_guard lock(m_workLock);
        m_stop = true;
        m_pending.reset();
    }
    // Raised after m_stop: from then on Run returns before the line that would clear the flag
    // again.
    m_abort = true;
    m_wake.notify_all();
    m_worker.join();
}

void CDirectoryCCME::SetTimeouts(int connectMs, int totalMs) {
    m_connectMs = connectMs;
    m_totalMs = totalMs;
}

bool CDirectoryCCME::Connect() {
    theApp.Trace("CDirectoryCCME - Connect");
    return true;
}

void CDirectoryCCME::StopSearch() { theApp.Trace("CDirectoryCCME - StopSearch"); }

bool CDirectoryCCME::Disconnect() {
    theApp.Trace("CDirectoryCCME - Disconnect");
    return true;
}

void CDirectoryCCME::InitializeParameters(const std::string&, const std::string&,
                                          const std::string&, const std::string&) {
    theApp.Trace("CDirectoryCCME - InitializeParameters");
}

bool CDirectoryCCME::StartSearch(const std::string& first, const std::string& last,
                                 int maxResults) {
    {
        std::lock_guard lock(m_workLock);
        m_pending = Terms{first, last, maxResults};
        // Raised in the same locked step that stores the terms. If A is running and B, then C
        // arrive, A is abandoned, C replaces B, and C runs next.
        m_abort = true;
    }
    m_wake.notify_one();
    return true;
}

void CDirectoryCCME::Run() {
    for (;;) {
        Terms terms;
        {
            std::unique_lock lock(m_workLock);
            // The condition is tested before sleeping, so terms stored while a search was running
            // are found at once. Stop is checked first and wins over waiting terms.
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            if (m_stop) return;
            terms = std::move(*m_pending);
            m_pending.reset();
            // Cleared together with taking the terms; clearing it later could erase the abort
            // raised by a newer StartSearch.
            m_abort = false;
        }
        Search(terms);
    }
}

std::string CDirectoryCCME::BaseUrl() {
    std::string url = TrimBlanks(ReadProductSetting("sCCMEURL"));
    if (!url.empty()) return url;
    std::string host = UrlHost(TrimBlanks(ReadProductSetting("TftpServer")));
    return host.empty() ? std::string() : "http://" + host + "/localdirectory/search";
}

// "Ann  " and "Lee" give "?l=&f=Ann"; a blank first term and "Lee" give "?l=&f=Lee". The base must
// not carry a query of its own.
std::string CDirectoryCCME::QueryUrl(const std::string& base, const std::string& first,
                                     const std::string& last) {
    std::string term = TrimRightBlanks(first);
    if (term.empty()) term = last;
    return base + "?l=&f=" + CHttpClient::Escape(term);
}

// The error record goes in and the iterator is reset before the message is posted, so the receiver
// finds the list ready.
void CDirectoryCCME::Fail(int code, const std::string& description) {
    theApp.TraceF("CDirectoryCCME - search failed (%d): %s", code, description.c_str());
    {
        std::lock_guard lock(m_workLock);
        if (m_abort) return;
        InsertSorted(CContactRecord::Error(description));
    }
    ResetIterator();
    SafePostMessage(m_hOwner, WM_DIRECTORY_SEARCH_COMPLETE, static_cast<uintptr_t>(code), 0);
}

void CDirectoryCCME::Search(const Terms& terms) {
    theApp.Trace("CDirectoryCCME - StartSearch");
    std::string base = BaseUrl();
    if (base.empty()) return Fail(kErrNoServer, "no directory server is configured");

    BodyCollector answer;
    CHttpClient http(answer);
    http.SetTimeouts(m_connectMs, m_totalMs);
    http.SetMaxBodyBytes(kMaxBodyBytes);
    http.SetAbortFlag(&m_abort);
    int rc = http.Get(QueryUrl(base, terms.first, terms.last));
    if (m_abort) return;  // superseded, or the back-end is going away
    if (rc != 0) return Fail(rc, answer.description);

    CXmlParser xml;
    if (!xml.Input(answer.body) || !xml.EndInput() || !xml.SelectPath("/[1]"))
        return Fail(kErrBadAnswer, "the directory answer is not well-formed XML");
    // 0 or a negative maximum gives 1000, 5 gives 5, and 5000 is cut to 1000.
    int limit = terms.maxResults > 0 ? std::min(terms.maxResults, kMaxResults) : kMaxResults;
    std::vector<CContactRecord> found;
    int entries = xml.ChildCount();
    for (int i = 1; i <= entries && static_cast<int>(found.size()) < limit; ++i) {
        // The root is selected again in each round because reading the fields moves the parser's
        // selection into an entry.
        if (!xml.SelectPath("/[1]") || !NameIs(xml.ChildName(i), "DirectoryEntry")) continue;
        std::string entry = "/[1]/[" + std::to_string(i) + "]";
        xml.SelectPath(entry);
        std::string name, telephone;
        int fields = xml.ChildCount();
        for (int j = 1; j <= fields; ++j) {
            if (!xml.SelectPath(entry + "/[" + std::to_string(j) + "]")) continue;
            if (NameIs(xml.Name(), "Name")) name = xml.Text();
            if (NameIs(xml.Name(), "Telephone")) telephone = xml.Text();
        }
        name = TrimRightBlanks(name);
        telephone = TrimRightBlanks(telephone);
        // Entries lacking a name or a number are skipped and do not count towards the limit.
        if (name.empty() || TrimBlanks(telephone).empty()) continue;
        CContactRecord r;
        r.m_strPrimaryName = name;
        r.m_strDefaultNumber = telephone;
        r.SetNumber(0, telephone);
        r.SetLabel(0, "telephoneNumber");
        found.push_back(std::move(r));
    }
    if (static_cast<int>(found.size()) == limit)
        theApp.TraceF("CDirectoryCCME - at most %d entries are listed", limit);
    {
        // Newer terms set the abort flag under this lock: the records of a
        // superseded search never reach the list.
        std::lock_guard lock(m_workLock);
        if (m_abort) return;
        for (const auto& r : found) InsertSorted(r);
    }
    ResetIterator();
    SafePostMessage(m_hOwner, WM_DIRECTORY_SEARCH_COMPLETE, 0, 0);
}
