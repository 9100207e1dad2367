/*
 * Feeds CXmlParser a phone configuration and directory answers, and runs CHttpClient against a
 * loopback server with canned answers. The client hands the body to RecordingEvents, and the tests
 * pass the collected text on to the parser, so the path from request to selected element is
 * covered. Failures are checked at both stages: the client reports transport and status errors as
 * events, while malformed XML passes the client and is refused when the parser's input ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpClient.h"
#include "LoopbackHttpServer.h"
#include "XmlParser.h"

using zarn::testsupport::LoopbackHttpServer;

namespace {

// The two members differ on purpose: the second spells Priority with a capital, has a further
// attribute and lacks the ports element, which the lookups below rely on.
const char* kPhoneConfig = R"(<?xml version="1.0" ?>
<device>
  <devicePool>
    <callManagerGroup>
      <members>
        <member priority="1"><callManager><processNodeName>cm-b</processNodeName>
          <ports><ethernetPhonePort>2002</ethernetPhonePort></ports></callManager></member>
        <member Priority="0" other="x"><callManager><processNodeName>cm-a</processNodeName>
          </callManager></member>
      </members>
    </callManagerGroup>
  </devicePool>
  <userLocale><name>English_United_States</name></userLocale>
</device>)";

TEST(XmlParser, SelectsByPathIndexAndReadsTextAndAttributes) {
    CXmlParser xml;
    // Pieces of 7 characters cut through tags and names, so the parser must carry an unfinished
    // tag over to the next call.
    std::string text = kPhoneConfig;
    // Input in small pieces, as a file is fed.
    for (size_t i = 0; i < text.size(); i += 7) ASSERT_TRUE(xml.Input(text.substr(i, 7)));
    ASSERT_TRUE(xml.EndInput());
    // Once the input has been ended, more is refused.
    EXPECT_FALSE(xml.Input("late"));

    // The trailing slash is accepted as it stands, and it lets a bare index such as [2] follow,
    // which picks a child whatever its name.
    const std::string members = "/device/devicePool/callManagerGroup/members/";
    ASSERT_TRUE(xml.SelectPath(members));
    EXPECT_EQ(xml.ChildCount(), 2);
    // Children count from 1, so 2 is the last of the two and 3 gives an empty name.
    EXPECT_EQ(xml.ChildName(2), "member");
    EXPECT_EQ(xml.ChildName(3), "");

    ASSERT_TRUE(xml.SelectPath(members + "[2]"));
    ASSERT_EQ(xml.AttrCount(), 2);
    // Attributes count from 0, unlike children; an index past the end gives an empty value.
    EXPECT_EQ(xml.AttrName(0), "Priority");
    EXPECT_EQ(xml.AttrValue(0), "0");
    EXPECT_EQ(xml.AttrValue(5), "");

    // Indexes from 1 to the number of children match, so [0], [3] and [x] find nothing. Names are
    // case sensitive: /Device fails where /device matches.
    struct Case {
        std::string path;
        bool found;
        std::string text;
    } cases[] = {
        {members + "[1]/callManager/processNodeName", true, "cm-b"},
        {members + "[1]/callManager/ports/ethernetPhonePort", true, "2002"},
        {members + "[2]/callManager/ports/ethernetPhonePort", false, ""},
        {members + "member[2]/callManager/processNodeName", true, "cm-a"},
        {members + "[3]", false, ""},
        {members + "[0]", false, ""},
        {members + "[x]", false, ""},
        {"/device/userLocale/name", true, "English_United_States"},
        {"/Device/userLocale/name", false, ""},
        {"/", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml.SelectPath(c.path), c.found) << c.path;
        EXPECT_EQ(xml.Text(), c.found ? c.text : xml.Text()) << c.path;
    }
}

TEST(XmlParser, RefusesBrokenInputAndInputOverTheCap) {
    CXmlParser broken;
    // The mismatched tag is not reported by Input here; only EndInput tells that the document is
    // broken, and nothing can be selected afterwards.
    ASSERT_TRUE(broken.Input("<a><b></a>"));
    EXPECT_FALSE(broken.EndInput());
    EXPECT_FALSE(broken.SelectPath("/a"));

    CXmlParser big;
    // Two halves stay within the cap and are accepted; the single byte after them is refused.
    std::string chunk(CXmlParser::kMaxInputBytes / 2, ' ');
    EXPECT_TRUE(big.Input(chunk));
    EXPECT_TRUE(big.Input(chunk));
    EXPECT_FALSE(big.Input("x"));
}

// A body may arrive in several transfers, so the pieces are appended.
struct RecordingEvents : IHttpEvents {
    void FireTransfer(const char* data, size_t length) override { body.append(data, length); }
    void FireError(int code, const std::string& description) override {
        errors.push_back({code, description});
    }
    std::string body;
    std::vector<std::pair<int, std::string>> errors;
};

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() {
        http.SetTimeouts(1000, 2000);
        server.SetAnswer("/dir",
                         {200,
                          "<CiscoIPPhoneDirectory><DirectoryEntry><Name>Bob</Name>"
                          "<Telephone>1001</Telephone></DirectoryEntry><DirectoryEntry><Name>Eve"
                          "</Name><Telephone>1002</Telephone></DirectoryEntry>"
                          "</CiscoIPPhoneDirectory>"});
        server.SetAnswer("/broken",
                         {200, "<CiscoIPPhoneText><Text>Login Successful</CiscoIPPhoneText>"});
        // 65536 bytes, far above the limit of 1000 that the failure test sets for this path.
        server.SetAnswer("/big", {200, std::string(64 * 1024, 'x')});
        server.SetAnswer("/stall", {200, "", true});
    }
    LoopbackHttpServer server;
    // Declared before http, which is built with a reference to it and is destroyed first.
    RecordingEvents events;
    CHttpClient http{events};
};

TEST_F(HttpClientTest, GetDeliversTheBodyForTheXmlParser) {
    // Each byte of the UTF-8 letter is escaped by itself, and the slash and ampersand too, so the
    // term cannot end the query value early.
    std::string term = CHttpClient::Escape("a&b c/\xc3\xa9");
    EXPECT_EQ(term, "a%26b%20c%2F%C3%A9");
    ASSERT_EQ(http.Get(server.Url("/dir?l=&f=" + term)), 0);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(http.LastStatus(), 200);
    // The server looks up /dir without the query but records the line as it was sent.
    EXPECT_EQ(server.LastRequestLine(), "GET /dir?l=&f=a%26b%20c%2F%C3%A9 HTTP/1.1");

    CXmlParser xml;
    ASSERT_TRUE(xml.Input(events.body));
    ASSERT_TRUE(xml.EndInput());
    ASSERT_TRUE(xml.SelectPath("/CiscoIPPhoneDirectory/DirectoryEntry[2]/Name"));
    EXPECT_EQ(xml.Text(), "Eve");
}

TEST_F(HttpClientTest, FailuresArriveAsErrorEventsWithoutTheUrl) {
    // Stands in each URL of the table, so that its digits would show in any error description that
    // quoted the URL.
    const std::string pin = "seq=918273";
    struct Case {
        std::string url;
        int code;
        size_t maxBody;
    } cases[] = {
        {server.Url("/missing?" + pin), 404, 1024 * 1024},
        {server.Url("/stall?" + pin), CHttpClient::kErrTimeout, 1024 * 1024},
        {server.Url("/big?" + pin), CHttpClient::kErrTooLarge, 1000},
        {"ftp://127.0.0.1/x?" + pin, CHttpClient::kErrBadUrl, 1024 * 1024},
        {"http://127.0.0.1:1/x?" + pin, CHttpClient::kErrTransport + 7, 1024 * 1024},
    };
    // Cuts the second timeout from the fixture's 2000 to 300, so that the stalling path fails
    // soon.
    http.SetTimeouts(1000, 300);
    for (const auto& c : cases) {
        // Assigns to the same object, so the client's reference stays good and each case counts
        // its own errors.
        events = {};
        http.SetMaxBodyBytes(c.maxBody);
        EXPECT_EQ(http.Get(c.url), c.code) << c.url;
        ASSERT_EQ(events.errors.size(), 1u) << c.url;
        EXPECT_EQ(events.errors[0].first, c.code);
        EXPECT_EQ(events.errors[0].second.find("918273"), std::string::npos);
        // A body that is too large may be delivered in part, but not beyond the limit.
        EXPECT_LE(events.body.size(), c.maxBody) << c.url;
        if (c.code == 404) {
            EXPECT_TRUE(events.body.empty());
        }
    }
}

TEST_F(HttpClientTest, BrokenXmlIsRefusedByTheParser) {
    // For the client this is a success, as it does not look into the body.
    ASSERT_EQ(http.Get(server.Url("/broken")), 0);
    CXmlParser xml;
    ASSERT_TRUE(xml.Input(events.body));
    EXPECT_FALSE(xml.EndInput());
    EXPECT_FALSE(xml.SelectPath("/CiscoIPPhoneText/Text"));
}

}  // namespace
