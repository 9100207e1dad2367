/*
 * Turns a phone configuration file into a table of CallManager hosts and ports indexed by
 * priority, plus a user locale. ParsePhoneConfig reads the file into memory and screens it by size
 * and content before Parse walks the XML, so a refused file never reaches the parser. Parse puts
 * each member's host and port through the two validators and stores them as a pair, which GetHost
 * and GetPort then hand out by slot. The source file is deleted only after a successful parse.
 */
#include "SkinnyTftp.h"

#include <pugixml.hpp>

#include <strings.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ZarnApp.h"

namespace {

// Text made up of blanks alone gives an empty string. Otherwise both ends are cut and inner blanks
// stay: for " ab\n" the first kept index is 1 and the last is 2, so two characters are copied.
std::string Trimmed(const char* text) {
    std::string s(text);
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Slot 0 to 4 from a member's "priority" attribute (name without regard to
// case, value exactly one digit); -1 when the member does not count.
int MemberSlot(const pugi::xml_node& member) {
    // The first matching attribute decides. "3" gives slot 3, while "5", "10", " 1" and an empty
    // value give -1.
    for (const pugi::xml_attribute& a : member.attributes()) {
        if (strcasecmp(a.name(), "priority") != 0) continue;
        const char* v = a.value();
        if (v[0] >= '0' && v[0] <= '4' && v[1] == '\0') return v[0] - '0';
        return -1;
    }
    return -1;
}

}  // namespace

CSkinnyTftp::CSkinnyTftp() = default;
CSkinnyTftp::~CSkinnyTftp() = default;

std::string CSkinnyTftp::GetHost(int slot) const {
    return slot >= 0 && slot < kSlots ? m_hosts[slot] : std::string();
}

std::string CSkinnyTftp::GetPort(int slot) const {
    return slot >= 0 && slot < kSlots ? m_ports[slot] : std::string();
}

bool CSkinnyTftp::IsValidHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
    // would become as a signed char.
    for (unsigned char c : host) {
        if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
    }
    return true;
}

bool CSkinnyTftp::IsValidPort(const std::string& port) {
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow. "65536" passes
    // here and fails the range check at the end; "00080" counts as 80 and is accepted.
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (unsigned char c : port) {
        if (!std::isdigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool CSkinnyTftp::ParsePhoneConfig(const std::string& path) {
    theApp.Trace("CSkinnyTftp::ParsePhoneConfig - started");
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        theApp.TraceF("CSkinnyTftp::ParseFile - failed to open input file %s", path.c_str());
        return false;
    }
    // One byte more than the limit tells a file at the limit from a larger one.
    std::string text(kMaxFileBytes + 1, '\0');
    size_t length = std::fread(text.data(), 1, text.size(), file);
    // The error flag must be read before fclose, which ends the stream's life.
    bool readError = std::ferror(file) != 0;
    std::fclose(file);
    // Drops the unused zero padding, which the NUL search below would otherwise find in any file
    // within the limit.
    text.resize(length);

    if (readError || length < 10) {
        theApp.Trace("CSkinnyTftp::ParseFile - failed to read input file");
        return false;
    }
    if (length > kMaxFileBytes) {
        theApp.TraceF("CSkinnyTftp::ParseFile - input file larger than %zu bytes, refused",
                      kMaxFileBytes);
        return false;
    }
    if (text.find('>') == std::string::npos) {
        theApp.Trace("CSkinnyTftp::ParseFile - failed to read input file (2)");
        return false;
    }
    // A NUL byte would end the text early and hide the rest of the file.
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        theApp.TraceF("CSkinnyTftp::ParseFile - NUL byte at offset %zu, file refused", nul);
        return false;
    }
    if (!Parse(text)) return false;

    unlink(path.c_str());
    theApp.Trace("CSkinnyTftp::ParsePhoneConfig - finished");
    return true;
}

bool CSkinnyTftp::Parse(const std::string& text) {
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
    if (!result) {
        theApp.TraceF(
            "CSkinnyTftp::ParseFile - failed to input data for parsing (%s at offset %td)",
            result.description(), result.offset);
        return false;
    }
    // The root's start tag is not examined: whatever its name, attributes or
    // namespace declarations, it stands for the device element. A leading XML
    // declaration is handled by the parser.
    pugi::xml_node device = doc.document_element();

    // A missing path gives a null node with no children, so the loop is skipped and parsing still
    // succeeds with no hosts added.
    pugi::xml_node members = device.first_element_by_path("devicePool/callManagerGroup/members");
    for (pugi::xml_node member : members.children()) {
        if (member.type() != pugi::node_element) continue;
        int slot = MemberSlot(member);
        if (slot < 0) continue;
        pugi::xml_node hostNode = member.first_element_by_path("callManager/processNodeName");
        if (!hostNode) continue;
        std::string host = Trimmed(hostNode.child_value());
        pugi::xml_node portNode =
            member.first_element_by_path("callManager/ports/ethernetPhonePort");
        std::string port = portNode ? Trimmed(portNode.child_value()) : std::string();
        // Only an absent or blank port gets the default; a malformed one, such as "20x", makes the
        // whole member be ignored.
        if (port.empty()) port = kDefaultPort;
        if (!IsValidHost(host) || !IsValidPort(port)) {
            theApp.TraceF(
                "CSkinnyTftp::ParseFile - member with priority %d ignored, bad host or port", slot);
            continue;
        }
        // Written only once both values have passed, so a slot never mixes two members. Of several
        // valid members with the same priority, the last in the file wins.
        m_hosts[slot] = host;
        m_ports[slot] = port;
    }

    if (pugi::xml_node name = device.first_element_by_path("userLocale/name"))
        m_locale = Trimmed(name.child_value());
    return true;
}
