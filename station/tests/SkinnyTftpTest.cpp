/*
 * Feeds small XML phone configurations to CSkinnyTftp and checks which CallManager slots and which
 * locale come out. Member and Config assemble the text, and ParseText writes it to a temporary
 * file, parses it with a new object and copies the results into a Parsed. The tests then read
 * slots through Host and Port, and also check whether the file survived: a parsed file is removed,
 * a refused one stays.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Paths.h"
#include "SkinnyTftp.h"
#include "TempHome.h"

using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// The attributes go in verbatim, so a test can vary their case and spacing. An empty host or port
// leaves the element out altogether, which is not the same as an empty element.
std::string Member(const std::string& attrs, const std::string& host, const std::string& port) {
    std::string s = "<member " + attrs + "><callManager>";
    if (!host.empty()) s += "<processNodeName>" + host + "</processNodeName>";
    if (!port.empty()) s += "<ports><ethernetPhonePort>" + port + "</ethernetPhonePort></ports>";
    return s + "</callManager></member>";
}

// The tail lands after devicePool, still inside device. A replacement root must open a device
// element, since the closing tag is always added. The default root uses the xsi prefix without
// declaring it, so a parser strict about namespaces would refuse these files.
std::string Config(const std::string& members, const std::string& tail = {},
                   const std::string& root = "<device xsi:type=\"axl:XIPPhone\" ctiid=\"94\">") {
    return root + "<devicePool><callManagerGroup><members>" + members +
           "</members></callManagerGroup></devicePool>" + tail + "</device>\n";
}

struct Parsed {
    bool ok = false;
    // Whether the file was still there after parsing.
    bool fileKept = false;
    std::vector<std::string> hosts, ports;
    std::string locale;
};

// The same path serves each call, so WriteFile has to replace what a refused case left behind. The
// new parser object keeps slots from carrying over.
Parsed ParseText(const TempHome& home, const std::string& text) {
    std::string path = home.File("tftp.txt");
    WriteFile(path, text);
    CSkinnyTftp tftp;
    Parsed p;
    p.ok = tftp.ParsePhoneConfig(path);
    p.fileKept = zarn::platform::FileExists(path);
    // Reads one slot beyond either end, so out-of-range lookups are exercised too. This shifts the
    // vectors by one: slot 0 is at index 1.
    for (int i = -1; i <= CSkinnyTftp::kSlots; ++i) {
        p.hosts.push_back(tftp.GetHost(i));
        p.ports.push_back(tftp.GetPort(i));
    }
    p.locale = tftp.GetLocale();
    return p;
}

// Host of slot i (hosts[0] is slot -1).
const std::string& Host(const Parsed& p, int slot) { return p.hosts[slot + 1]; }
const std::string& Port(const Parsed& p, int slot) { return p.ports[slot + 1]; }

}  // namespace

TEST(SkinnyTftp, FillsSlotsByPriorityAndTheLocale) {
    TempHome home;
    // Slots follow the priority, not the order in the file. The member with " 1" comes after
    // cm-b.example, so if the space were tolerated it would take over slot 1.
    Parsed p = ParseText(home, Config(Member("priority=\"1\"", "cm-b.example", "2001") +
                                          Member("PRIORITY=\"0\"", "10.0.0.1", "2000") +
                                          Member("priority=\"7\"", "10.0.0.7", "2000") +
                                          Member("priority=\" 1\"", "10.0.0.9", "2000") +
                                          Member("priority=\"3\"", "10.0.0.3", "2000") +
                                          Member("priority=\"3\"", "10.0.0.33", "2033") +
                                          Member("priority=\"4\"", "", "2004") +
                                          Member("priority=\"2\"", "10.0.0.2", ""),
                                      "<userLocale><name>German_Germany</name></userLocale>"));
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.fileKept);
    EXPECT_EQ(Host(p, 0), "10.0.0.1");
    EXPECT_EQ(Port(p, 0), "2000");
    EXPECT_EQ(Host(p, 1), "cm-b.example");
    EXPECT_EQ(Port(p, 1), "2001");
    EXPECT_EQ(Host(p, 2), "10.0.0.2");
    EXPECT_EQ(Port(p, 2), "2000") << "a member without a port gets the SCCP port";
    EXPECT_EQ(Host(p, 3), "10.0.0.33") << "a later member with the same priority wins";
    EXPECT_EQ(Port(p, 3), "2033");
    EXPECT_EQ(Host(p, 4), "") << "a member without a host fills nothing";
    // The member for slot 4 does give port 2004; without a host that must be dropped as well.
    EXPECT_EQ(Port(p, 4), "");
    // Priority 7 was supplied but must not fill slot 7. Slot 8 reads hosts[9], so kSlots has to be
    // at least 8 for this lookup to stay inside the vector.
    for (int slot : {-1, 5, 6, 7, 8}) EXPECT_EQ(Host(p, slot), "") << slot;
    EXPECT_EQ(p.locale, "German_Germany");
}

TEST(SkinnyTftp, AcceptsDeclarationsNamespacesAndLargeFiles) {
    TempHome home;
    // Goes inside an XML comment, so it enlarges the file without changing its content.
    std::string filler(30000, ' ');
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                            Config(Member("priority=\"0\"", "10.1.1.1", "2000"))},
        {"namespace", Config(Member("priority=\"0\"", "10.1.1.1", "2000"), "",
                             "<device xmlns=\"urn:x\" xmlns:xsi=\"urn:y\">")},
        {"over 20000 bytes",
         Config(Member("priority=\"0\"", "10.1.1.1", "2000"), "", "<device><!--" + filler + "-->")},
    };
    for (auto& c : cases) {
        Parsed p = ParseText(home, c.text);
        EXPECT_TRUE(p.ok) << c.name;
        EXPECT_EQ(Host(p, 0), "10.1.1.1") << c.name;
        EXPECT_EQ(p.locale, "") << c.name;
    }
}

TEST(SkinnyTftp, RefusesBadFilesAndKeepsThem) {
    TempHome home;
    std::string nul = Config(Member("priority=\"0\"", "10.1.1.1", "2000"));
    // Puts one NUL inside the quoted type attribute. The text is otherwise a configuration that
    // parses, so the NUL alone must cause the refusal.
    nul.insert(20, 1, '\0');
    // The oversized row holds kMaxFileBytes spaces plus 17 bytes of tags, so it passes the limit
    // while being well formed. Likewise "<device/>" is valid XML but has only nine characters.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"under ten characters", "<device/>"},
        {"no '>'", "just some plain text without any tag"},
        {"not well formed", "<device><devicePool></device>"},
        {"NUL byte", nul},
        {"over the size limit",
         "<device>" + std::string(CSkinnyTftp::kMaxFileBytes, ' ') + "</device>"},
    };
    for (auto& c : cases) {
        Parsed p = ParseText(home, c.text);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_TRUE(p.fileKept) << c.name;
        EXPECT_EQ(Host(p, 0), "") << c.name;
    }
    // Called directly because ParseText would create the file first.
    CSkinnyTftp tftp;
    EXPECT_FALSE(tftp.ParsePhoneConfig(home.File("missing.xml")));
}

TEST(SkinnyTftp, IgnoresMembersWithBadHostsOrPorts) {
    TempHome home;
    // A bad port discards the whole member, whereas a missing one falls back to 2000. 0 and 65536
    // lie just outside the accepted range and 65535 is its upper end. Bad members do not fail the
    // parse, and the good one after them still fills slot 4.
    Parsed p = ParseText(home, Config(Member("priority=\"0\"", "10.0.0.1", "0") +
                                      Member("priority=\"1\"", "10.0.0.1", "65536") +
                                      Member("priority=\"2\"", "10.0.0.1", "-5") +
                                      Member("priority=\"3\"", "a b;rm", "2000") +
                                      Member("priority=\"4\"", "10.0.0.4", "65535")));
    ASSERT_TRUE(p.ok);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(Host(p, slot), "") << slot;
    EXPECT_EQ(Host(p, 4), "10.0.0.4");
    EXPECT_EQ(Port(p, 4), "65535");
}
