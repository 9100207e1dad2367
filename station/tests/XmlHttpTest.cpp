#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "HttpClient.h"
#include "XmlParser.h"

namespace {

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
    std::string text = kPhoneConfig;
    // Input in small pieces, as a file is fed.
    for (size_t i = 0; i < text.size(); i += 7) ASSERT_TRUE(xml.Input(text.substr(i, 7)));
    ASSERT_TRUE(xml.EndInput());
    EXPECT_FALSE(xml.Input("late"));

    const std::string members = "/device/devicePool/callManagerGroup/members/";
    ASSERT_TRUE(xml.SelectPath(members));
    EXPECT_EQ(xml.ChildCount(), 2);
    EXPECT_EQ(xml.ChildName(2), "member");
    EXPECT_EQ(xml.ChildName(3), "");

    ASSERT_TRUE(xml.SelectPath(members + "[2]"));
    ASSERT_EQ(xml.AttrCount(), 2);
    EXPECT_EQ(xml.AttrName(0), "Priority");
    EXPECT_EQ(xml.AttrValue(0), "0");
    EXPECT_EQ(xml.AttrValue(5), "");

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
    ASSERT_TRUE(broken.Input("<a><b></a>"));
    EXPECT_FALSE(broken.EndInput());
    EXPECT_FALSE(broken.SelectPath("/a"));

    CXmlParser big;
    std::string chunk(CXmlParser::kMaxInputBytes / 2, ' ');
    EXPECT_TRUE(big.Input(chunk));
    EXPECT_TRUE(big.Input(chunk));
    EXPECT_FALSE(big.Input("x"));
}

// A one-connection-at-a-time HTTP server on loopback. Paths:
// /dir an XML directory, /missing 404, /broken bad XML, /big 64 KiB,
// /stall reads the request and never answers (other requests are still served).
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(m_listen, 8) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("loopback server");
        m_port = ntohs(addr.sin_port);
        if (pipe2(m_stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackHttpServer() {
        (void)!write(m_stop[1], "x", 1);
        m_thread.join();
        for (int fd : m_stalled) close(fd);
        close(m_listen);
        close(m_stop[0]);
        close(m_stop[1]);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string LastRequestLine() {
        std::lock_guard lock(m_lock);
        return m_lastRequestLine;
    }

private:
    // Waits for fd or the stop pipe; false on stop.
    bool Wait(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
    }
    void Run() {
        while (Wait(m_listen)) {
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos && Wait(c)) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, n);
            }
            std::string line = request.substr(0, request.find("\r\n"));
            {
                std::lock_guard lock(m_lock);
                m_lastRequestLine = line;
            }
            std::string path = line.substr(4, line.find(' ', 4) - 4);
            path = path.substr(0, path.find('?'));
            if (path == "/stall") {
                m_stalled.push_back(c);  // held open, never answered, until the server stops
                continue;
            }
            Answer(c, path);
            close(c);
        }
    }
    void Answer(int c, const std::string& path) {
        static const std::map<std::string, std::pair<int, std::string>> answers = {
            {"/dir",
             {200,
              "<CiscoIPPhoneDirectory><DirectoryEntry><Name>Bob</Name>"
              "<Telephone>1001</Telephone></DirectoryEntry><DirectoryEntry><Name>Eve</Name>"
              "<Telephone>1002</Telephone></DirectoryEntry></CiscoIPPhoneDirectory>"}},
            {"/broken", {200, "<CiscoIPPhoneText><Text>Login Successful</CiscoIPPhoneText>"}},
            {"/big", {200, std::string(64 * 1024, 'x')}},
        };
        auto it = answers.find(path);
        int status = it == answers.end() ? 404 : it->second.first;
        std::string body = it == answers.end() ? "<html>not here</html>" : it->second.second;
        std::string head = "HTTP/1.1 " + std::to_string(status) +
                           " X\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        std::string all = head + body;
        for (size_t sent = 0; sent < all.size();) {
            ssize_t n = send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
    }

    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    std::vector<int> m_stalled;  // server thread only
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_lastRequestLine;
};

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
    HttpClientTest() { http.SetTimeouts(1000, 2000); }
    LoopbackHttpServer server;
    RecordingEvents events;
    CHttpClient http{events};
};

TEST_F(HttpClientTest, GetDeliversTheBodyForTheXmlParser) {
    std::string term = CHttpClient::Escape("a&b c/\xc3\xa9");
    EXPECT_EQ(term, "a%26b%20c%2F%C3%A9");
    ASSERT_EQ(http.Get(server.Url("/dir?l=&f=" + term)), 0);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(http.LastStatus(), 200);
    EXPECT_EQ(server.LastRequestLine(), "GET /dir?l=&f=a%26b%20c%2F%C3%A9 HTTP/1.1");

    CXmlParser xml;
    ASSERT_TRUE(xml.Input(events.body));
    ASSERT_TRUE(xml.EndInput());
    ASSERT_TRUE(xml.SelectPath("/CiscoIPPhoneDirectory/DirectoryEntry[2]/Name"));
    EXPECT_EQ(xml.Text(), "Eve");
}

TEST_F(HttpClientTest, FailuresArriveAsErrorEventsWithoutTheUrl) {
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
    http.SetTimeouts(1000, 300);
    for (const auto& c : cases) {
        events = {};
        http.SetMaxBodyBytes(c.maxBody);
        EXPECT_EQ(http.Get(c.url), c.code) << c.url;
        ASSERT_EQ(events.errors.size(), 1u) << c.url;
        EXPECT_EQ(events.errors[0].first, c.code);
        EXPECT_EQ(events.errors[0].second.find("918273"), std::string::npos);
        EXPECT_LE(events.body.size(), c.maxBody) << c.url;
        if (c.code == 404) {
            EXPECT_TRUE(events.body.empty());
        }
    }
}

TEST_F(HttpClientTest, BrokenXmlIsRefusedByTheParser) {
    ASSERT_EQ(http.Get(server.Url("/broken")), 0);
    CXmlParser xml;
    ASSERT_TRUE(xml.Input(events.body));
    EXPECT_FALSE(xml.EndInput());
    EXPECT_FALSE(xml.SelectPath("/CiscoIPPhoneText/Text"));
}

}  // namespace
