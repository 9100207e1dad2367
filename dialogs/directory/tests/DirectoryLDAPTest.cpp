// The LDAP back-end against a real slapd on loopback (plain and LDAPS).
#include <gtest/gtest.h>
#include <ldap.h>

#include <memory>
#include <string>
#include <vector>

#include "DirectoryLDAP.h"
#include "DirectoryRows.h"
#include "TestSlapd.h"
#include "Window.h"

using zarn::platform::QueueWindow;
using zarn::testsupport::LoopbackSocket;
using zarn::testsupport::TestSlapd;

namespace {

constexpr const char* kReaderDN = "cn=reader,o=dir.test";
constexpr const char* kReaderPassword = "reader-pw";
constexpr const char* kBase = "ou=people,o=dir.test";

const char* kEntries = R"(dn: o=dir.test
objectClass: organization
o: dir.test

dn: cn=reader,o=dir.test
objectClass: person
cn: reader
sn: reader
userPassword: reader-pw

dn: ou=people,o=dir.test
objectClass: organizationalUnit
ou: people

dn: cn=Robert Smith,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Robert Smith
givenName: Robert
givenName: Bob
sn: Smith
telephoneNumber: 1001
homePhone: 1002
mobile: 555-1001

dn: cn=Anna Smithers,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Anna Smithers
givenName: Anna
sn: Smithers
mobile: 2001

dn: cn=Faxy Only,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Faxy Only
givenName: Faxy
sn: Only
facsimileTelephoneNumber: 3001

dn: cn=Private,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Private
givenName: CiscoPrivateUser
sn: Hidden
telephoneNumber: 4001

dn: cn=private lower,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: private lower
givenName: ciscoprivateuser
sn: Shown
telephoneNumber: 4002

dn: cn=Special,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Special
givenName: Jo(h)n*\
sn: Star
telephoneNumber: 5001

dn: cn=Jo Star,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Jo Star
givenName: Jo
sn: Star
telephoneNumber: 5002

dn: cn=Unicode,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Unicode
givenName:: Wm/Dqw==
sn:: w5xuw69jb2Rl8J2Eng==
telephoneNumber: 6001

dn: cn=Nonum Person,ou=people,o=dir.test
objectClass: inetOrgPerson
cn: Nonum Person
givenName: Nonum
sn: Person
)";

TEST(DirectoryLDAP, ServerTextGivesHostPortAndScheme) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        bool tls;
        bool portValid;
    } cases[] = {
        {"dir.example.org", "dir.example.org", 8404, false, true},
        {" 10.1.2.3 : 389 ", "10.1.2.3", 389, false, true},
        {"host:abc", "host", 8404, false, false},
        {"host:0", "host", 8404, false, false},
        {"host:65536", "host", 8404, false, false},
        {"host:65535", "host", 65535, false, true},
        {"host:389:1", "host", 8404, false, false},
        {"ldaps://secure.test", "secure.test", 636, true, true},
        {"LDAP://plain.test:1389/", "plain.test", 1389, false, true},
        {"[fe80::1]:3389", "fe80::1", 3389, false, true},
        {"[::1]", "::1", 8404, false, true},
    };
    for (const auto& c : cases) {
        auto a = CDirectoryLDAP::ParseServer(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(a.tls, c.tls) << c.text;
        EXPECT_EQ(a.portValid, c.portValid) << c.text;
    }
}

TEST(DirectoryLDAP, FilterEscapesTheTermsAndWrapsTheExtraTerm) {
    struct Case {
        const char* first;
        const char* last;
        const char* extra;
        const char* filter;
    } cases[] = {
        {"", "", "", "(&(givenName=*)(sn=*))"},
        {"Jo(h)n*\\", "", "", "(&(givenName=Jo\\28h\\29n\\2a\\5c*)(sn=*))"},
        {"a", "b", "objectClass=person", "(&(givenName=a*)(sn=b*)(objectClass=person))"},
        {"a", "b", " (ou=x) ", "(&(givenName=a*)(sn=b*)(ou=x))"},
        {"Zo\xc3\xab", "\xf0\x9d\x84\x9e", "", "(&(givenName=Zo\xc3\xab*)(sn=\xf0\x9d\x84\x9e*))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDirectoryLDAP::BuildFilter(c.first, c.last, c.extra), c.filter) << c.first;
    EXPECT_EQ(CDirectoryLDAP::EscapeFilterValue(std::string("a\0b", 3)), "a\\00b");
}

// Entries as a server may send them, fed to the client's event sink: an
// attribute type that comes again still gives at most six numbers, each
// with its label.
TEST(DirectoryLDAP, AnEntryGivesAtMostSixLabelledNumbers) {
    auto repeated = [](const char* type, int count) {
        std::vector<CLdapValue> v;
        for (int i = 1; i <= count; ++i) v.push_back({type, "m" + std::to_string(i)});
        return v;
    };
    auto entry = [](std::vector<CLdapValue> numbers, bool withPhone) {
        std::vector<CLdapValue> v{{"givenName", "Al"}, {"sn", "Bo"}};
        if (withPhone) v.push_back({"telephoneNumber", "100"});
        v.insert(v.end(), numbers.begin(), numbers.end());
        return v;
    };
    const std::string fiveMobiles = "mobile=m1 mobile=m2 mobile=m3 mobile=m4 mobile=m5";
    struct Case {
        const char* what;
        std::vector<CLdapValue> attributes;
        std::string row;
    } cases[] = {
        {"19 mobile attributes", entry(repeated("mobile", 19), true),
         "Al|Bo|100 telephoneNumber=100 " + fiveMobiles},
        {"25 mobile attributes, no telephoneNumber", entry(repeated("mobile", 25), false),
         "Al|Bo| = " + fiveMobiles},
        {"telephoneNumber again", entry({{"telephoneNumber", "200"}, {"ipPhone", "300"}}, true),
         "Al|Bo|100 telephoneNumber=100 ipPhone=300"},
    };
    for (const auto& c : cases) {
        QueueWindow owner;
        CDirectoryLDAP dir(owner.Handle());
        // The sink is a private base of the back-end, as the client sees it.
        auto& sink = (ILdapEvents&)dir;
        sink.FireSearchResult(1, "cn=x", c.attributes);
        EXPECT_EQ(Rows(dir), std::vector<std::string>{c.row}) << c.what;
    }
}

class DirectoryLDAPTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<TestSlapd>();
        startError = server->Start("o=dir.test", kEntries, true);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!startError.empty()) GTEST_SKIP() << "LDAP tests skipped: " << startError;
        dir.SetTimeout(3000);
    }
    void Init(const std::string& server, const std::string& password = kReaderPassword,
              const std::string& base = kBase) {
        dir.InitializeParameters(server, kReaderDN, password, base);
    }
    std::string Plain() const { return "127.0.0.1:" + std::to_string(server->Port()); }
    // Runs one search; the code of its notice (-1: none).
    long Search(const std::string& first, const std::string& last, int max = 100) {
        dir.ClearResults();
        dir.StartSearch(first, last, max);
        auto notice = owner.WaitFor(WM_DIRECTORY_SEARCH_COMPLETE, 0);
        return notice ? static_cast<long>(static_cast<intptr_t>(notice->wParam)) : -1;
    }

    static inline std::unique_ptr<TestSlapd> server;
    static inline std::string startError;
    QueueWindow owner;
    CDirectoryLDAP dir{owner.Handle()};
};

TEST_F(DirectoryLDAPTest, SearchesListEntriesWithNumbersByGivenNameAndSurname) {
    const std::string robert =
        "Robert|Smith|1001 telephoneNumber=1001 homePhone=1002 mobile=555-1001";
    const std::string bob = "Bob|Smith|1001 telephoneNumber=1001 homePhone=1002 mobile=555-1001";
    const std::string anna = "Anna|Smithers| = mobile=2001";
    const std::string faxy = "Faxy|Only| = faxNumber=3001";
    const std::string shown = "ciscoprivateuser|Shown|4002 telephoneNumber=4002";
    const std::string special = "Jo(h)n*\\|Star|5001 telephoneNumber=5001";
    const std::string jo = "Jo|Star|5002 telephoneNumber=5002";
    const std::string zoe =
        "Zo\xc3\xab|\xc3\x9cn\xc3\xaf"
        "code\xf0\x9d\x84\x9e|6001 telephoneNumber=6001";
    struct Case {
        const char* first;
        const char* last;
        const char* extra;
        int max;
        long code;
        std::vector<std::string> rows;
    } cases[] = {
        {"", "", "", 100, 0, {anna, shown, faxy, jo, special, robert, zoe}},
        {"bo", "", "", 100, 0, {bob}},
        {"", "smith", "", 100, 0, {anna, robert}},
        {"", "smith", "", 1, 4, {}},  // size limit: one of the two
        {"Jo(h)n*\\", "", "", 100, 0, {special}},
        {"Zo\xc3\xab", "\xc3\x9cn", "", 100, 0, {zoe}},
        {"", "", "telephoneNumber=1001", 100, 0, {robert}},
        {"", "", "(mobile=2001)", 100, 0, {anna}},
    };
    Init(Plain());
    ASSERT_TRUE(dir.Connect());
    ASSERT_TRUE(dir.IsConnected());
    for (const auto& c : cases) {
        dir.m_strExtraFilter = c.extra;
        EXPECT_EQ(Search(c.first, c.last, c.max), c.code) << c.first << "," << c.last;
        auto rows = Rows(dir);
        if (c.code == 4)
            EXPECT_EQ(rows.size(), 1u);
        else
            EXPECT_EQ(rows, c.rows) << c.first << "," << c.last << "," << c.extra;
    }
    // Last-name-first: the surname is the primary name and the sort key.
    dir.m_strExtraFilter = "";
    dir.SetLastNameFirst(true);
    EXPECT_EQ(Search("", "smith"), 0);
    EXPECT_EQ(Rows(dir),
              (std::vector<std::string>{
                  "Smith|Robert|1001 telephoneNumber=1001 homePhone=1002 mobile=555-1001",
                  "Smithers|Anna| = mobile=2001"}));
}

TEST_F(DirectoryLDAPTest, FailuresLeaveAnErrorRecordAndACode) {
    // Wrong base: the completion carries 32 with the error record.
    Init(Plain(), kReaderPassword, "ou=nowhere,o=dir.test");
    ASSERT_TRUE(dir.Connect());
    EXPECT_EQ(Search("", ""), LDAP_NO_SUCH_OBJECT);
    auto rows = Rows(dir);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("Error: ", 0), 0u);
    dir.Disconnect();
    EXPECT_FALSE(dir.IsConnected());

    // Refused binds: no connection, the reason in the list.
    struct Case {
        const char* password;
        const char* row;
    } binds[] = {
        {"wrong", "Error: Invalid credentials|!|"},
        {"", "Error: a bind name needs a password|!|"},
    };
    for (const auto& c : binds) {
        dir.ClearResults();
        Init(Plain(), c.password);
        EXPECT_FALSE(dir.Connect()) << c.password;
        EXPECT_FALSE(dir.IsConnected());
        EXPECT_EQ(Rows(dir), std::vector<std::string>{c.row});
    }

    // Searching without a connection: a failure notice, not an empty directory.
    EXPECT_NE(Search("", ""), 0);
    EXPECT_EQ(Rows(dir),
              std::vector<std::string>{"Error: Connection to the LDAP server failed|!|"});
}

TEST_F(DirectoryLDAPTest, ASilentServerTimesOut) {
    LoopbackSocket silent(true);
    dir.SetTimeout(300);
    Init("127.0.0.1:" + std::to_string(silent.port));
    EXPECT_FALSE(dir.Connect());
    EXPECT_FALSE(dir.IsConnected());
    EXPECT_EQ(Rows(dir).size(), 1u);
}

TEST_F(DirectoryLDAPTest, LdapsNeedsACertificateThatVerifies) {
    ASSERT_NE(server->TlsPort(), 0);
    std::string url = "ldaps://127.0.0.1:" + std::to_string(server->TlsPort());
    // Another self-signed certificate as the only trusted one: refused.
    zarn::testsupport::TempHome other;
    ASSERT_EQ(
        zarn::testsupport::MakeSelfSignedCertificate(other.File("c.pem"), other.File("k.pem")), "");
    struct Case {
        std::string trusted;
        bool connects;
    } cases[] = {{other.File("c.pem"), false}, {server->CertificateFile(), true}};
    for (const auto& c : cases) {
        ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, c.trusted.c_str()),
                  LDAP_OPT_SUCCESS);
        int fresh = 0;
        ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &fresh);
        dir.ClearResults();
        Init(url);
        EXPECT_EQ(dir.Connect(), c.connects) << c.trusted;
        if (c.connects) {
            EXPECT_EQ(Search("bo", ""), 0);
            EXPECT_EQ(Rows(dir).size(), 1u);
        }
    }
}

}  // namespace
