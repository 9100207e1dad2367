// The CallManager Express back-end against a loopback HTTP server with canned XML.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DirectoryCCME.h"
#include "DirectoryRows.h"
#include "HttpClient.h"
#include "LoopbackHttpServer.h"
#include "ProductSettings.h"
#include "TempHome.h"
#include "Window.h"

using zarn::platform::QueueWindow;
using zarn::testsupport::LoopbackHttpServer;
using zarn::testsupport::TempHome;

namespace {

// The path BaseUrl adds to a bare host; the canned answers and the expected request lines use it
// too.
const char* kPath = "/localdirectory/search";

// Waits until the server has seen `count` requests (a stalled one included).
bool WaitForRequests(LoopbackHttpServer& server, size_t count) {
    // Polls up to 1000 times at 10 ms, so it gives up after about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        if (server.RequestLines().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class DirectoryCCMETest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written here because the URL depends on the running server, which exists once the
        // members are built.
        WriteProductSetting("sCCMEURL", server.Url(kPath));
        dir->SetTimeouts(2000, 5000);
    }
    // Runs one search and returns the code of its notice (-1: none).
    long Search(const std::string& first, const std::string& last, int max = 100) {
        // Clears first, so that records of an earlier search in the same test are not counted with
        // the new ones.
        dir->ClearResults();
        EXPECT_TRUE(dir->StartSearch(first, last, max));
        auto notice = owner.WaitFor(WM_DIRECTORY_SEARCH_COMPLETE, 20000);
        return notice ? static_cast<long>(notice->wParam) : -1;
    }

    TempHome home;
    LoopbackHttpServer server;
    QueueWindow owner;
    // Declared last and so destroyed first: its worker has ended before the window and the server
    // go away.
    std::unique_ptr<CDirectoryCCME> dir = std::make_unique<CDirectoryCCME>(owner.Handle());
};

TEST(DirectoryCCME, QueryCarriesOneEncodedTermAndTheServerFromTheSettings) {
    // The first term is sent unless it is blank, then the last one; "l" stays empty. Trailing
    // blanks are cut but leading ones are kept. Characters such as '&', '=' and '#' are encoded,
    // so a term cannot add a parameter, and non-ASCII text is encoded byte by byte.
    struct Case {
        const char* first;
        const char* last;
        const char* query;
    } cases[] = {
        {"", "smith", "?l=&f=smith"},   {"a&b c", "x", "?l=&f=a%26b%20c"},
        {"   ", "x y", "?l=&f=x%20y"},  {"Zo\xc3\xab  ", "", "?l=&f=Zo%C3%AB"},
        {" lead", "", "?l=&f=%20lead"}, {"a=1&l=2#x", "", "?l=&f=a%3D1%26l%3D2%23x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDirectoryCCME::QueryUrl("http://h/p", c.first, c.last),
                  std::string("http://h/p") + c.query);

    TempHome home;
    // A set URL wins over the TFTP server and is used trimmed, without the default path. A TFTP
    // value containing '/' or '?' is no host name and gives an empty URL.
    struct Server {
        const char* url;
        const char* tftp;
        const char* base;
    } servers[] = {
        {"", "10.0.0.5", "http://10.0.0.5/localdirectory/search"},
        {"", " cme.example.org ", "http://cme.example.org/localdirectory/search"},
        {"", "fe80::1", "http://[fe80::1]/localdirectory/search"},
        {"", "evil.org/x?y=", ""},
        {"", "", ""},
        {" https://dir.test:8443/d ", "10.0.0.5", "https://dir.test:8443/d"},
    };
    for (const auto& s : servers) {
        WriteProductSetting("sCCMEURL", s.url);
        WriteProductSetting("TftpServer", s.tftp);
        EXPECT_EQ(CDirectoryCCME::BaseUrl(), s.base) << s.tftp;
    }
}

TEST_F(DirectoryCCMETest, ListsTheEntriesOfTheAnswer) {
    // Element names match in any case, and the last of several Name elements wins. Entries without
    // a name or with a blank number are dropped, as is one nested in another element. The declared
    // entity is not expanded but stays as the text "&e;".
    server.SetAnswer(kPath, {200, R"(<?xml version="1.0"?>
<!DOCTYPE d [<!ENTITY e "expanded">]>
<CiscoIPPhoneDirectory>
  <Title>x</Title>
  <DirectoryEntry><Name>Smith &amp; Co  </Name><Telephone>1001 </Telephone></DirectoryEntry>
  <directoryentry><NAME>Anna</NAME><telephone>1002</telephone></directoryentry>
  <DirectoryEntry><Name>First</Name><Name>Second</Name><Telephone>1003</Telephone></DirectoryEntry>
  <DirectoryEntry><Name>Blank</Name><Telephone>   </Telephone></DirectoryEntry>
  <DirectoryEntry><Telephone>1005</Telephone></DirectoryEntry>
  <DirectoryEntry><Name>&e;</Name><Telephone>1006</Telephone></DirectoryEntry>
  <Other><DirectoryEntry><Name>Deep</Name><Telephone>1007</Telephone></DirectoryEntry></Other>
</CiscoIPPhoneDirectory>)"});
    EXPECT_EQ(Search("a&b c", "ignored"), 0);
    EXPECT_EQ(server.LastRequestLine(), std::string("GET ") + kPath + "?l=&f=a%26b%20c HTTP/1.1");
    // The rows come sorted by name, not in document order; '&' sorts before the letters.
    EXPECT_EQ(Rows(*dir), (std::vector<std::string>{
                              "&e;||1006 telephoneNumber=1006",
                              "Anna||1002 telephoneNumber=1002",
                              "Second||1003 telephoneNumber=1003",
                              "Smith & Co||1001 telephoneNumber=1001",
                          }));
    // The maximum caps the records kept.
    EXPECT_EQ(Search("", "", 2), 0);
    EXPECT_EQ(Rows(*dir).size(), 2u);
}

TEST_F(DirectoryCCMETest, FailuresAreReportedWithAnErrorRecordNotAnEmptyDirectory) {
    server.SetAnswer("/500", {500, "<x/>"});
    server.SetAnswer("/broken", {200, "<CiscoIPPhoneDirectory><DirectoryEntry>"});
    server.SetAnswer("/text", {200, "not xml at all"});
    // The tags add seven bytes to a text of exactly the limit, so the body is just over it.
    server.SetAnswer("/big",
                     {200, "<a>" + std::string(CDirectoryCCME::kMaxBodyBytes, 'x') + "</a>"});
    server.SetAnswer("/stall", {200, "", true});
    // A bad status is reported as that status, here 500; the other failures have codes of their
    // own.
    struct Case {
        std::string url;
        long code;
    } cases[] = {
        {server.Url("/500"), 500},
        {server.Url("/broken"), CDirectoryCCME::kErrBadAnswer},
        {server.Url("/text"), CDirectoryCCME::kErrBadAnswer},
        {server.Url("/big"), CHttpClient::kErrTooLarge},
        {server.Url("/stall"), CHttpClient::kErrTimeout},
        {"ftp://127.0.0.1/x", CHttpClient::kErrBadUrl},
    };
    // Shortened so that the stalled answer times out quickly.
    dir->SetTimeouts(2000, 300);
    for (const auto& c : cases) {
        WriteProductSetting("sCCMEURL", c.url);
        EXPECT_EQ(Search("pin", ""), c.code) << c.url;
        auto rows = Rows(*dir);
        // Exactly one row: the error record replaces the entries, and nothing is left from the
        // case before.
        ASSERT_EQ(rows.size(), 1u) << c.url;
        EXPECT_EQ(rows[0].rfind("Error: ", 0), 0u) << rows[0];
    }
    // With neither setting there is no URL to ask, yet StartSearch still returns true and the
    // failure arrives through the notice.
    WriteProductSetting("sCCMEURL", "");
    WriteProductSetting("TftpServer", "");
    EXPECT_EQ(Search("x", ""), CDirectoryCCME::kErrNoServer);
}

TEST_F(DirectoryCCMETest, NewTermsWhileBusyAbandonTheRunningSearchAndRunNext) {
    server.SetAnswer("/stall", {200, "", true});
    server.SetAnswer(kPath, {200,
                             "<D><DirectoryEntry><Name>Newest</Name><Telephone>2</Telephone>"
                             "</DirectoryEntry></D>"});
    WriteProductSetting("sCCMEURL", server.Url("/stall"));
    ASSERT_TRUE(dir->StartSearch("old", "", 100));
    // Makes sure the first query is really under way; otherwise the second could replace it before
    // it was sent.
    ASSERT_TRUE(WaitForRequests(server, 1));
    WriteProductSetting("sCCMEURL", server.Url(kPath));
    dir->ClearResults();
    ASSERT_TRUE(dir->StartSearch("new", "", 100));
    // The first notice to arrive must already belong to the new search, with code 0 and its single
    // record.
    auto notice = owner.WaitFor(WM_DIRECTORY_SEARCH_COMPLETE, 20000);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->wParam, 0u);
    EXPECT_EQ(Rows(*dir), std::vector<std::string>{"Newest||2 telephoneNumber=2"});
    EXPECT_EQ(server.LastRequestLine(), std::string("GET ") + kPath + "?l=&f=new HTTP/1.1");
    // The abandoned search posted nothing.
    EXPECT_EQ(owner.Count(WM_DIRECTORY_SEARCH_COMPLETE), 0u);
}

TEST_F(DirectoryCCMETest, DestroyingTheBackEndEndsAHangingQuery) {
    server.SetAnswer("/stall", {200, "", true});
    WriteProductSetting("sCCMEURL", server.Url("/stall"));
    ASSERT_TRUE(dir->StartSearch("x", "", 100));
    // Destruction must meet a request that is already hanging at the server, not a worker that has
    // yet to start.
    ASSERT_TRUE(WaitForRequests(server, 1));
    dir.reset();  // returns once the worker has ended
    // With the worker gone nothing can be posted later, so counting once is enough.
    EXPECT_EQ(owner.Count(WM_DIRECTORY_SEARCH_COMPLETE), 0u);
}

}  // namespace
