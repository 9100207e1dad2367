// The extension-mobility service against a loopback HTTP server.
#include <gtest/gtest.h>

#include <string>

#include "ExtensionMobility.h"
#include "LoopbackHttpServer.h"
#include "ProductSettings.h"
#include "TempHome.h"
#include "ZarnApp.h"

using zarn::testsupport::LoopbackHttpServer;
using zarn::testsupport::TempHome;

namespace {

// Drives the extension-mobility client against a loopback HTTP server with canned replies and
// checks both sides: the request line the server saw, and the state, success flag or reason the
// client drew from the reply. Before each fixture test the server's URL is stored as the sEMURL
// setting in a temporary home. A test then sets the reply with Answer(), makes its call and reads
// the request back; the reply has to be in place first, and only the latest request line is looked
// at.
const char* kServlet = "/emapp/EMAppServlet";
const char* kLoggedIn =
    "<CiscoIPPhoneText><Title>EM</Title><Text>Logged in</Text>"
    "<SoftKeyItem><Name>Exit</Name><URL>SoftKey:Exit</URL></SoftKeyItem>"
    "<SoftKeyItem><Name>Yes</Name><URL>http://x/emapp/EMAppServlet?device=SEP1&amp;doLogout=true"
    "</URL></SoftKeyItem></CiscoIPPhoneText>";
const char* kLoginForm =
    "<CiscoIPPhoneInput><Title>EM</Title><Prompt>Enter your user ID</Prompt>"
    "<URL>http://x/emapp/EMAppServlet?device=SEP1</URL></CiscoIPPhoneInput>";

class ExtensionMobilityTest : public ::testing::Test {
protected:
    // The client member is built before this runs, with an empty host, so its URL has to come from
    // the setting at the time of a call. The blanks around the URL must be stripped.
    void SetUp() override {
        WriteProductSetting("sEMURL", " " + server.Url(kServlet) + "?device= ");
        em.SetTimeouts(2000, 300);
    }
    void Answer(int status, const std::string& body, bool stall = false) {
        server.SetAnswer(kServlet, {status, body, stall});
    }
    // Cuts from "?" to the last blank of the request line: "GET /p?device=SEP1 HTTP/1.1" gives
    // "?device=SEP1". Without a "?" the result is empty.
    std::string Query() {
        std::string line = server.LastRequestLine();
        size_t q = line.find('?');
        return q == std::string::npos ? "" : line.substr(q, line.rfind(' ') - q);
    }

    TempHome home;
    LoopbackHttpServer server;
    CExtensionMobility em{"", "00AA11BB22CC"};
};

// A non-empty setting wins over the host. Otherwise the URL is built from the host, and one that
// carries a path or a port that is not a number gives an empty URL.
TEST(ExtensionMobility, BaseUrlFromTheSettingOrTheServiceHost) {
    TempHome home;
    struct Case {
        const char* setting;
        const char* host;
        const char* url;
    } cases[] = {
        {" https://em.test/svc?device= ", "ignored", "https://em.test/svc?device=SEP00AA11BB22CC"},
        {"", "10.0.0.9", "http://10.0.0.9/emapp/EMAppServlet?device=SEP00AA11BB22CC"},
        {"", "cm.test:8080", "http://cm.test:8080/emapp/EMAppServlet?device=SEP00AA11BB22CC"},
        {"", "evil.test/x?", ""},
        {"", "cm.test:80x", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        WriteProductSetting("sEMURL", c.setting);
        EXPECT_EQ(CExtensionMobility(c.host, "00AA11BB22CC").BaseUrl(), c.url) << c.host;
    }
}

// A reply counts only with status 200, well-formed XML and a size within the limit, so the
// logged-in page sent with status 500 still means Failed. The error text is set for Failed alone.
TEST_F(ExtensionMobilityTest, StateCheckTellsLoggedInLoggedOutAndFailed) {
    using S = CExtensionMobility::State;
    struct Case {
        int status;
        std::string body;
        bool stall;
        S state;
    } cases[] = {
        {200, kLoggedIn, false, S::LoggedIn},
        {200, kLoginForm, false, S::LoggedOut},
        {500, kLoggedIn, false, S::Failed},
        {200, "<CiscoIPPhoneText><Text>", false, S::Failed},
        {200, std::string(CExtensionMobility::kMaxBodyBytes + 1, ' '), false, S::Failed},
        {200, "", true, S::Failed},
    };
    for (const auto& c : cases) {
        Answer(c.status, c.body, c.stall);
        auto r = em.CheckState();
        EXPECT_EQ(r.state, c.state) << c.status << " " << c.body.substr(0, 40);
        EXPECT_EQ(r.error.empty(), c.state != S::Failed);
        EXPECT_EQ(server.LastRequestLine(),
                  std::string("GET ") + kServlet + "?device=SEP00AA11BB22CC HTTP/1.1");
    }
}

TEST_F(ExtensionMobilityTest, LoginSendsEncodedFieldsAndTracesNoPin) {
    theApp.TraceLog().SetEnabled(true);
    // Status 200 is not enough: the text has to confirm a login, and "Logout Successful" does not.
    // The reason is the reply's Prompt, empty if it has none, or the HTTP status.
    struct Case {
        int status;
        const char* body;
        bool ok;
        const char* reason;
    } cases[] = {
        {200, "<CiscoIPPhoneText><Text>Login Successful</Text></CiscoIPPhoneText>", true, ""},
        {200, "<CiscoIPPhoneText><Text>Logout Successful</Text></CiscoIPPhoneText>", false, ""},
        {200, kLoginForm, false, "Enter your user ID"},
        {200,
         "<CiscoIPPhoneText><Text>Error</Text><Prompt>Login failed [3]</Prompt></CiscoIPPhoneText>",
         false, "Login failed [3]"},
        {404, "", false, "HTTP status 404"},
    };
    const std::string pin = "7#&=9 ";
    for (const auto& c : cases) {
        // Emptied for each case, so the check below sees what this login stored; the user ID is
        // kept even when the login is refused.
        WriteProductSetting("sEMUserID", "");
        Answer(c.status, c.body);
        // The literal is split because the "b" after \xb6 would otherwise be read as another hex
        // digit.
        auto r = em.Login(
            "b\xc3\xb6"
            "b&id=x",
            pin);
        EXPECT_EQ(r.ok, c.ok) << c.body;
        EXPECT_EQ(r.reason, c.reason) << c.body;
        EXPECT_EQ(Query(), "?device=SEP00AA11BB22CC&userid=b%C3%B6b%26id%3Dx&seq=7%23%26%3D9%20");
        EXPECT_EQ(ReadProductSetting("sEMUserID"),
                  "b\xc3\xb6"
                  "b&id=x");
    }
    std::string trace = zarn::testsupport::ReadFile(theApp.TraceLog().Path());
    EXPECT_NE(trace.find("EM login, URL [" + server.Url(kServlet) +
                         "?device=SEP00AA11BB22CC&userid=b%C3%B6b%26id%3Dx]"),
              std::string::npos)
        << trace;
    // Looks for the PIN in its encoded form, where "7#" becomes "7%23", and for the field name
    // itself.
    EXPECT_EQ(trace.find("7%23"), std::string::npos);
    EXPECT_EQ(trace.find("seq="), std::string::npos);
    EXPECT_EQ(zarn::testsupport::ReadFile(home.File("settings.db")).find("7%23"),
              std::string::npos);
    // The application object outlives this test, so tracing is switched off again for the tests
    // that follow.
    theApp.TraceLog().SetEnabled(false);
}

TEST_F(ExtensionMobilityTest, LogoutSucceedsOnlyOnItsConfirmation) {
    struct Case {
        int status;
        const char* body;
        bool ok;
        const char* reason;
    } cases[] = {
        {200, "<CiscoIPPhoneText><Text>Logout Successful</Text></CiscoIPPhoneText>", true, ""},
        {200, "<CiscoIPPhoneText><Text>No</Text><Prompt>Not logged in</Prompt></CiscoIPPhoneText>",
         false, "Not logged in"},
        {200, "<broken", false, "the answer is not well-formed XML"},
    };
    for (const auto& c : cases) {
        Answer(c.status, c.body);
        auto r = em.Logout();
        EXPECT_EQ(r.ok, c.ok) << c.body;
        EXPECT_EQ(r.reason, c.reason) << c.body;
        EXPECT_EQ(Query(), "?device=SEP00AA11BB22CC&doLogout=true");
    }
    // With neither a setting nor a host there is no URL to call, and both operations report
    // failure.
    WriteProductSetting("sEMURL", "");
    EXPECT_FALSE(em.Logout().ok);
    EXPECT_EQ(em.CheckState().state, CExtensionMobility::State::Failed);
}

}  // namespace
