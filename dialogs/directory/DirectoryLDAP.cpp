/*
 * Connects an LDAP client to the inherited contact list. InitializeParameters stores the settings,
 * Connect passes them to the client and binds, and StartSearch builds a filter and runs the query.
 * The client reports back through the Fire methods, which turn entries into records, replace the
 * list with an error record on failure and post the completion message. InitializeParameters has
 * to come before Connect, which reads what it stored. The search terms stay in m_first and m_last
 * because FireSearchResult needs them to choose among several values of a name.
 */
#include "DirectoryLDAP.h"

#include <strings.h>

#include <cstdio>

#include "ZarnApp.h"

namespace {

// The requested attributes and the labels of their numbers.
struct AttrDef {
    const char* name;
    // Empty for the two name attributes, whose values go into the name fields and need no label.
    const char* label;
};
// The order matters: FireSearchResult takes index 0 as the given name, 1 as the surname, 2 as the
// default number and anything above as a further number. A new number attribute therefore belongs
// after the third row.
constexpr AttrDef kAttributes[] = {
    {"givenName", ""},
    {"sn", ""},
    {"telephoneNumber", "telephoneNumber"},
    {"homePhone", "homePhone"},
    {"mobile", "mobile"},
    {"facsimileTelephoneNumber", "faxNumber"},
    {"ipPhone", "ipPhone"},
    {"otherTelephone", "otherTelephone"},
};
constexpr int kAttrCount = sizeof kAttributes / sizeof kAttributes[0];

// Case is ignored. An attribute outside the table gives -1, which matches no branch in
// FireSearchResult, so its values are dropped.
int AttributeIndex(const std::string& type) {
    for (int i = 0; i < kAttrCount; ++i)
        if (strcasecmp(type.c_str(), kAttributes[i].name) == 0) return i;
    return -1;
}

// At most `chars` UTF-8 characters, cut at a character boundary.
std::string CutChars(const std::string& s, size_t chars) {
    // Only bytes that start a character are counted; UTF-8 continuation bytes (binary 10xxxxxx)
    // are passed over. With a limit of 2, the four bytes of "aéb" are cut at the "b", which leaves
    // the three bytes of "aé".
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == chars)
            return s.substr(0, i);
    }
    return s;
}

// An empty prefix matches every value, so with an empty search term the first value of a name is
// the one taken.
bool StartsWithFolded(const std::string& value, const std::string& prefix) {
    return value.size() >= prefix.size() &&
           strncasecmp(value.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

// The client gets this object as its event sink. Base classes are constructed before members, so
// the sink part already exists when m_ldap is built.
CDirectoryLDAP::CDirectoryLDAP(zarn::platform::HWND owner)
    : CDirectory(owner), m_ldap(static_cast<ILdapEvents&>(*this)) {
    m_ldap.SetTimeout(kTimeoutMs);
}

CDirectoryLDAP::~CDirectoryLDAP() = default;

CLdapServerAddress CDirectoryLDAP::ParseServer(const std::string& text) {
    CLdapServerAddress a;
    std::string t = TrimBlanks(text);
    if (strncasecmp(t.c_str(), "ldaps://", 8) == 0) {
        a.tls = true;
        t = t.substr(8);
    } else if (strncasecmp(t.c_str(), "ldap://", 7) == 0) {
        t = t.substr(7);
    }
    while (!t.empty() && t.back() == '/') t.pop_back();
    // Set once the scheme is known, because the default depends on it; a valid port in the text
    // replaces it below.
    a.port = a.tls ? kDefaultTlsPort : kDefaultPort;
    std::string portText;
    bool hasPort = false;
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        // For "[::1]" the closing bracket is at index 4, so three characters are taken from index
        // 1. Without a closing bracket the whole rest becomes the host.
        a.host = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < t.size() && t[close + 1] == ':') {
            hasPort = true;
            portText = t.substr(close + 2);
        }
    } else {
        size_t colon = t.find(':');
        a.host = TrimRightBlanks(t.substr(0, colon));
        if (colon != std::string::npos) {
            hasPort = true;
            portText = t.substr(colon + 1);
        }
    }
    if (hasPort) {
        portText = TrimBlanks(portText);
        long port = 0;
        // The limit of five digits keeps std::stol from throwing on a huge number, and the digit
        // test rejects signs and inner blanks. A colon with nothing after it counts as an invalid
        // port.
        bool digits = !portText.empty() && portText.size() <= 5 &&
                      portText.find_first_not_of("0123456789") == std::string::npos;
        if (digits) port = std::stol(portText);
        if (digits && port >= 1 && port <= 65535)
            a.port = static_cast<uint16_t>(port);
        else
            a.portValid = false;
    }
    return a;
}

// The characters with a meaning in filter syntax become a backslash and two hex digits: "a*b"
// turns into "a\2ab". The backslash is escaped too, or one in the value would be read as the start
// of an escape. Other bytes pass unchanged, which keeps UTF-8 text intact.
std::string CDirectoryLDAP::EscapeFilterValue(const std::string& value) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            out += '\\';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "Jo", an empty surname and "ou=X" give "(&(givenName=Jo*)(sn=*)(ou=X))". An empty term leaves
// "*", which still demands that the attribute is present. The extra term is not escaped, since it
// is filter syntax itself.
std::string CDirectoryLDAP::BuildFilter(const std::string& first, const std::string& last,
                                        const std::string& extra) {
    std::string filter =
        "(&(givenName=" + EscapeFilterValue(first) + "*)(sn=" + EscapeFilterValue(last) + "*)";
    std::string e = TrimBlanks(extra);
    if (!e.empty()) filter += (e.front() == '(' && e.back() == ')') ? e : "(" + e + ")";
    return filter + ")";
}

// Nothing is sent here: server, user DN and password take effect at the next Connect, the base DN
// at the next StartSearch.
void CDirectoryLDAP::InitializeParameters(const std::string& server, const std::string& userDn,
                                          const std::string& password, const std::string& baseDn) {
    theApp.Trace("LDAP - InitializeParameters");
    m_bSearching = false;
    m_server = ParseServer(server);
    if (!m_server.portValid)
        theApp.TraceF("LDAP - the port of the server setting is not a number 1..65535, using %d",
                      m_server.port);
    m_userDn = userDn;
    m_password = password;
    m_baseDn = baseDn;
    m_ldap.SetProtocolVersion(3);
}

// The first step that fails ends the sequence, and its number in the trace tells which one it was.
// Bind comes last because it relies on all the values set before it. The user DN is set on each
// call, since StartSearch puts the base DN into the same client property.
bool CDirectoryLDAP::Connect() {
    theApp.Trace("LDAP - Connect started");
    if (m_ldap.SetServerName(m_server.host) != 0) {
        theApp.Trace("LDAP - Connect finised - failed (1)");
        return false;
    }
    theApp.Trace("LDAP - Connect step 1");
    if (m_ldap.SetServerPort(m_server.port) != 0) {
        theApp.Trace("LDAP - Connect finised - failed (2)");
        return false;
    }
    m_ldap.SetUseTls(m_server.tls);
    theApp.Trace("LDAP - Connect step 2");
    if (m_ldap.SetDN(m_userDn) != 0) {
        theApp.Trace("LDAP - Connect finised - failed (3)");
        return false;
    }
    theApp.Trace("LDAP - Connect step 3");
    if (m_ldap.SetPassword(m_password) != 0) {
        theApp.Trace("LDAP - Connect finised - failed (4)");
        return false;
    }
    if (m_ldap.Bind() != 0) {
        theApp.Trace("LDAP - Connect finised - failed (5)");
        return false;
    }
    theApp.Trace("LDAP - Connect finised - success");
    return true;
}

bool CDirectoryLDAP::StartSearch(const std::string& first, const std::string& last,
                                 int maxResults) {
    theApp.Trace("LDAP - StartSearch - started");
    // Stored before the search runs, because FireSearchResult compares names with them while
    // entries come in.
    m_first = first;
    m_last = last;
    m_maxResults = maxResults;
    std::string filter = BuildFilter(first, last, m_strExtraFilter);
    theApp.TraceF("LDAP - StartSearch params (%s,%s,%d)", first.c_str(), last.c_str(), maxResults);
    std::vector<std::string> names;
    for (const auto& a : kAttributes) names.push_back(a.name);
    // A setting the client refuses ends the call before the search, with no error record and no
    // completion message.
    if (m_ldap.SetSearchFilter(filter) != 0 || m_ldap.SetDN(m_baseDn) != 0 ||
        m_ldap.SetSearchSizeLimit(maxResults) != 0 || m_ldap.SetAttributes(names) != 0)
        return false;
    // Set before the call, as FireSearchComplete clears it and may run before Search returns.
    m_bSearching = true;
    int rc = m_ldap.Search();
    if (rc == 0) {
        theApp.Trace("LDAP - StartSearch - finished");
        return true;
    }
    m_bSearching = false;
    theApp.Trace("LDAP - Connection to the LDAP server failed");
    // This general text replaces a message that FireError may already have listed, because
    // ShowError empties the list first.
    ShowError("Connection to the LDAP server failed");
    SafePostMessage(m_hOwner, WM_DIRECTORY_SEARCH_COMPLETE, static_cast<uintptr_t>(rc), 0);
    return false;
}

void CDirectoryLDAP::StopSearch() { theApp.Trace("LDAP - StopSearch"); }

bool CDirectoryLDAP::Disconnect() {
    theApp.Trace("LDAP - Disconnect");
    return m_ldap.Unbind() == 0;
}

bool CDirectoryLDAP::IsConnected() { return m_ldap.IsBound(); }

// The list is cleared first, so the error record stands alone and of several errors in a row the
// last one remains.
void CDirectoryLDAP::ShowError(const std::string& description) {
    ClearResults();
    InsertSorted(CContactRecord::Error(description));
}

void CDirectoryLDAP::FireError(int code, const std::string& description) {
    theApp.TraceF("FireError: %d  %s", code, description.c_str());
    // Codes 0 and 336 are only traced and leave the list as it is.
    if (code != 0 && code != 336) ShowError(description);
}

void CDirectoryLDAP::FireResult(int code, const std::string& description) {
    theApp.TraceF("FireResult: %d  %s", code, description.c_str());
    if (code != 0) ShowError(description);
}

void CDirectoryLDAP::FireSearchComplete(int code, const std::string& description) {
    theApp.Trace("LDAP - FireSearchComplete");
    theApp.TraceF("FireSearchComplete: %d  %s", code, description.c_str());
    m_bSearching = false;
    // Size limit exceeded (4) still delivered the entries up to the limit.
    if (code != 0 && code != 4) ShowError(description);
    // The iterator is reset before the message is posted, so that the receiver reads from the
    // first record.
    ResetIterator();
    SafePostMessage(m_hOwner, WM_DIRECTORY_SEARCH_COMPLETE, static_cast<uintptr_t>(code), 0);
}

// Turns one entry into one record. Values arrive as a flat sequence in which an empty type
// continues the attribute before it: givenName "Ann", "" "Anna", sn "Lee" is a run of two values
// followed by a run of one.
void CDirectoryLDAP::FireSearchResult(int messageNumber, const std::string& dn,
                                      const std::vector<CLdapValue>& attributes) {
    theApp.TraceF("FireSearchResult: %d, %s", messageNumber, dn.c_str());
    CContactRecord r;
    std::string given, surname;
    bool hasNumber = false;
    bool hasPhone = false;  // telephoneNumber taken: a repeated one is ignored
    size_t n = attributes.size();
    for (size_t i = 0; i < n;) {
        // The run of values of one attribute: its first value and the
        // further values that follow with an empty type.
        size_t end = i + 1;
        while (end < n && attributes[end].type.empty()) ++end;
        const std::string& type = attributes[i].type;
        std::vector<std::string> values;
        for (size_t k = i; k < end; ++k) {
            values.push_back(CutChars(attributes[k].value, kMaxValueChars));
            theApp.TraceF("Ldap: AttrType=%s,AttrValue=%s.", type.c_str(), values.back().c_str());
        }
        i = end;
        int index = AttributeIndex(type);
        if (index == 0 || index == 1) {
            // The first value that starts with the term; else the last one.
            const std::string& term = index == 0 ? m_first : m_last;
            // With the term "An", the values "Bob" and "Anna" give "Anna"; with "X" neither
            // matches and the last value stays. A run holds at least one value, so back() is
            // valid.
            std::string taken = TrimBlanks(values.back());
            for (const auto& v : values) {
                if (StartsWithFolded(TrimBlanks(v), TrimBlanks(term))) {
                    taken = TrimBlanks(v);
                    break;
                }
            }
            (index == 0 ? given : surname) = taken;
        } else if (index == 2 && !hasPhone) {
            // The first non-blank value becomes the default number and fills position 0. If all
            // are blank the position stays empty, yet a repeated telephoneNumber is still ignored.
            std::string taken;
            for (const auto& v : values) {
                taken = TrimBlanks(v);
                if (!taken.empty()) break;
            }
            r.m_strDefaultNumber = taken;
            r.SetEntry(0, kAttributes[index].label, taken);
            hasPhone = true;
            if (!taken.empty()) hasNumber = true;
        } else if (index > 2) {
            // A server that repeats a number attribute gets no more than the
            // six entries of a record; the rest are dropped.
            int at = r.m_nNumberCount == 0 ? 1 : r.m_nNumberCount;
            std::string value = TrimBlanks(values.front());
            if (!value.empty() && at < kMaxNumbers) {
                r.SetEntry(at, kAttributes[index].label, value);
                hasNumber = true;
            } else if (!value.empty()) {
                theApp.TraceF("Ldap: %s=%s dropped, the entry already has %d numbers", type.c_str(),
                              value.c_str(), kMaxNumbers);
            }
        }
    }
    // "Ann" and "Lee" give the primary name "Lee" in last-name-first order, otherwise "Ann".
    if (m_bLastNameFirst) {
        r.m_strPrimaryName = surname;
        r.m_strSecondaryName = given;
    } else {
        r.m_strPrimaryName = given;
        r.m_strSecondaryName = surname;
    }
    theApp.TraceF("Entry:%s %s %s", r.m_strPrimaryName.c_str(), r.m_strSecondaryName.c_str(),
                  r.m_strDefaultNumber.c_str());
    // Entries without a usable number are left out, as are those where either name is exactly this
    // literal, compared with case.
    if (hasNumber && r.m_strPrimaryName != "CiscoPrivateUser" &&
        r.m_strSecondaryName != "CiscoPrivateUser")
        InsertSorted(r);
}
