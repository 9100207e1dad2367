// The LDAP client against a real slapd on loopback with a few entries.
#include <gtest/gtest.h>

#include <memory>

#include "LdapClient.h"
#include "TestSlapd.h"

using zarn::testsupport::LoopbackSocket;
using zarn::testsupport::TestSlapd;

namespace {

// These two must agree with the cn=reader entry in kEntries, whose userPassword is what the server
// compares at bind.
constexpr const char* kReaderDN = "cn=reader,o=zarn.test";
constexpr const char* kReaderPassword = "reader-pw";
constexpr const char* kUsers = "ou=users,o=zarn.test";

// LDIF text: a blank line ends an entry, and each parent stands before its children because the
// server needs it to exist first. The surnames are graded for the filters: smi* finds all three
// users, smith* finds two, and Smith finds one. Robert has two givenName values on purpose.
const char* kEntries = R"(dn: o=zarn.test
objectClass: organization
o: zarn.test

dn: cn=reader,o=zarn.test
objectClass: person
cn: reader
sn: reader
userPassword: reader-pw

dn: ou=users,o=zarn.test
objectClass: organizationalUnit
ou: users

dn: cn=Robert Smith,ou=users,o=zarn.test
objectClass: inetOrgPerson
cn: Robert Smith
givenName: Robert
givenName: Bob
sn: Smith
telephoneNumber: 1001
mobile: 555-1001

dn: cn=Anna Smithers,ou=users,o=zarn.test
objectClass: inetOrgPerson
cn: Anna Smithers
givenName: Anna
sn: Smithers
facsimileTelephoneNumber: 1002

dn: cn=Carl Smit,ou=users,o=zarn.test
objectClass: inetOrgPerson
cn: Carl Smit
givenName: Carl
sn: Smit
telephoneNumber: 1003
)";

// Keeps the codes in the order they arrive and drops the descriptions. Tests clear it by assigning
// an empty value to the same object, so the client goes on reporting to it.
struct Events : ILdapEvents {
    void FireError(int code, const std::string& d) override { errors.push_back(code); }
    void FireResult(int code, const std::string& d) override { results.push_back(code); }
    void FireSearchComplete(int code, const std::string& d) override {
        completions.push_back(code);
    }
    void FireSearchResult(int, const std::string& dn,
                          const std::vector<CLdapValue>& attributes) override {
        entries.push_back({dn, attributes});
    }
    std::vector<int> errors, results, completions;
    std::vector<std::pair<std::string, std::vector<CLdapValue>>> entries;
};

// One slapd serves the whole suite, since starting it is the costly part, while each test gets a
// client and an event record of its own.
class LdapClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<TestSlapd>();
        startError = server->Start("o=zarn.test", kEntries);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        // A failed start skips the tests instead of failing them. The skip also returns from
        // SetUp, so the server's port is not asked for.
        if (!startError.empty()) GTEST_SKIP() << "LDAP tests skipped: " << startError;
        ldap.SetTimeout(2000);
        ASSERT_EQ(ldap.SetServerName("127.0.0.1"), 0);
        ASSERT_EQ(ldap.SetServerPort(server->Port()), 0);
    }
    void BindAsReader() {
        ldap.SetDN(kReaderDN);
        ldap.SetPassword(kReaderPassword);
        ASSERT_EQ(ldap.Bind(), 0);
        ASSERT_TRUE(ldap.IsBound());
    }
    // SetDN carries the search base here but the login name in BindAsReader, so a test must bind
    // first and prepare the search afterwards. A limit of 0 asks for no limit.
    void PrepareSearch(const std::string& base, const std::string& filter, int limit) {
        ldap.SetDN(base);
        ldap.SetSearchFilter(filter);
        ldap.SetSearchSizeLimit(limit);
        ldap.SetAttributes({"givenName", "sn", "telephoneNumber", "homePhone", "mobile",
                            "facsimileTelephoneNumber", "ipPhone", "otherTelephone"});
    }

    static inline std::unique_ptr<TestSlapd> server;
    static inline std::string startError;
    Events events;
    // Declared after events because it is built from it; members are built in this order and
    // destroyed in reverse.
    CLdapClient ldap{events};
};

TEST_F(LdapClientTest, BindsAndSearchesWithEveryValueOfEachAttribute) {
    BindAsReader();
    // bo* matches only the second givenName, Bob, and without regard to case. Anna Smithers meets
    // the sn part but not the givenName part, so one entry remains.
    PrepareSearch(kUsers, "(&(givenName=bo*)(sn=smith*))", 50);
    ASSERT_EQ(ldap.Search(), 0);
    ASSERT_EQ(events.completions, std::vector<int>{0});
    ASSERT_EQ(events.entries.size(), 1u);
    EXPECT_EQ(events.entries[0].first, "cn=Robert Smith,ou=users,o=zarn.test");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& v : events.entries[0].second) got.push_back({v.type, v.value});
    // A further value of the same attribute comes with an empty type, as Bob does after Robert.
    // Requested attributes that the entry lacks, such as homePhone, are left out altogether.
    std::vector<std::pair<std::string, std::string>> want = {{"givenName", "Robert"},
                                                             {"", "Bob"},
                                                             {"sn", "Smith"},
                                                             {"telephoneNumber", "1001"},
                                                             {"mobile", "555-1001"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(ldap.Unbind(), 0);
    EXPECT_FALSE(ldap.IsBound());
}

TEST_F(LdapClientTest, AnswerLargerThanTheCapDropsTheConnection) {
    // The cap is in force during the bind too, whose short answer fits in 100 bytes; Robert's
    // entry with its name and attributes does not.
    ldap.SetMaxMessageBytes(100);
    BindAsReader();
    PrepareSearch(kUsers, "(sn=Smith)", 0);
    EXPECT_NE(ldap.Search(), 0);
    EXPECT_EQ(events.errors.size(), 1u);
    EXPECT_TRUE(events.entries.empty());
    EXPECT_FALSE(ldap.IsBound());
}

// Search returns 0 whenever the server answered, even with an error. The outcome is in the
// completion code, and a search cut off at 2 entries still delivers those 2 along with code 4.
TEST_F(LdapClientTest, SearchOutcomesArriveAsCompletionCodes) {
    struct Case {
        const char* base;
        int limit;
        int completion;
        size_t entries;
    } cases[] = {
        {kUsers, 0, 0, 3},
        {kUsers, 2, 4, 2},                    // size limit exceeded
        {"ou=nobody,o=zarn.test", 0, 32, 0},  // no such object
    };
    BindAsReader();
    for (const auto& c : cases) {
        events = {};
        PrepareSearch(c.base, "(&(givenName=*)(sn=smi*))", c.limit);
        EXPECT_EQ(ldap.Search(), 0) << c.base;
        EXPECT_EQ(events.completions, std::vector<int>{c.completion}) << c.base;
        EXPECT_EQ(events.entries.size(), c.entries) << c.base;
    }
}

// 49 is LDAP's code for invalid credentials and comes from the server. An empty password has to be
// stopped in the client, because LDAP treats a name without a password as an unauthenticated bind,
// which a server may answer with success.
TEST_F(LdapClientTest, BindFailuresLeaveTheClientUnbound) {
    struct Case {
        const char* dn;
        const char* password;
        int code;
        bool asResult;  // the server's answer (result event) or refused here (error event)
    } cases[] = {
        {kReaderDN, "wrong", 49, true},
        {kReaderDN, "", CLdapClient::kErrEmptyPassword, false},
    };
    for (const auto& c : cases) {
        events = {};
        ldap.SetDN(c.dn);
        ldap.SetPassword(c.password);
        EXPECT_EQ(ldap.Bind(), c.code) << c.password;
        EXPECT_FALSE(ldap.IsBound());
        EXPECT_EQ(c.asResult ? events.results : events.errors, std::vector<int>{c.code});
    }
    PrepareSearch(kUsers, "(sn=*)", 0);
    EXPECT_EQ(ldap.Search(), CLdapClient::kErrNotBound);
}

TEST_F(LdapClientTest, ServersThatNeverAnswerOrRefuseAreBoundedFailures) {
    LoopbackSocket silent(true);
    uint16_t closedPort;
    {
        // The inner block ends the life of the reserving socket, which leaves a port number that
        // was free a moment ago.
        LoopbackSocket reserve(false);
        closedPort = reserve.port;
    }
    struct Case {
        uint16_t port;
        int code;
    } cases[] = {{silent.port, CLdapClient::kErrTimeout}, {closedPort, -1}};
    // Shorter than the 2000 set in SetUp, because the silent server makes the first case wait for
    // the whole timeout.
    ldap.SetTimeout(300);
    for (const auto& c : cases) {
        events = {};
        ldap.SetServerPort(c.port);
        ldap.SetDN(kReaderDN);
        ldap.SetPassword(kReaderPassword);
        EXPECT_EQ(ldap.Bind(), c.code) << c.port;
        EXPECT_EQ(events.errors, std::vector<int>{c.code});
        EXPECT_FALSE(ldap.IsBound());
    }
}

// Uses no fixture, so it runs even where slapd cannot be started.
TEST(LdapClient, RefusesHostsThatAreNotPlainNames) {
    Events events;
    CLdapClient ldap(events);
    EXPECT_NE(ldap.SetServerName("evil/path"), 0);
    EXPECT_NE(ldap.SetServerName(""), 0);
    EXPECT_EQ(ldap.SetServerName("ldap-1.example.org"), 0);
    EXPECT_NE(ldap.SetSearchSizeLimit(-1), 0);
}

}  // namespace
