/*
 * Runs simple binds and subtree searches over one libldap handle, m_ld, which a new Bind replaces.
 * The setters only store values, so a change takes effect at the next Bind or Search; both read
 * the same m_dn, which is why it has to be set again between them. Each request is sent without
 * blocking for its answer, and WaitResult then collects the answer and closes the connection on a
 * time-out or a lost server. Search hands entries to the event sink one at a time as they arrive.
 */
#include "LdapClient.h"

#include <lber.h>
#include <ldap.h>

#include <cctype>

namespace {

// Host names and IPv4 / IPv6 literals only: the text goes into a URL.
bool IsPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    // The loop variable is unsigned because isalnum is undefined for negative values. Characters
    // such as '/', '@', '%' and brackets are refused, so an IPv6 zone like "fe80::1%eth0" is
    // refused too.
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '_') return false;
    }
    return true;
}

// Seconds and microseconds are split because tv_usec has to stay below one million: 10500 ms
// becomes 10 s and 500000 us.
timeval ToTimeval(int ms) { return {ms / 1000, (ms % 1000) * 1000}; }

void QuietLibrary() {
    // The null handle makes these process-wide settings; the static initialiser runs them once, at
    // the first client built.
    static const bool done = [] {
        int level = 0;
        ber_set_option(nullptr, LBER_OPT_DEBUG_LEVEL, &level);
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        return true;
    }();
    (void)done;
}

}  // namespace

CLdapClient::CLdapClient(ILdapEvents& events) : m_events(events) { QuietLibrary(); }

CLdapClient::~CLdapClient() { Close(); }

int CLdapClient::SetProtocolVersion(int version) {
    if (version != 2 && version != 3) return LDAP_PARAM_ERROR;
    m_version = version;
    return 0;
}

int CLdapClient::SetServerName(const std::string& host) {
    if (!IsPlainHost(host)) return LDAP_PARAM_ERROR;
    m_host = host;
    return 0;
}

int CLdapClient::SetServerPort(uint16_t port) {
    m_port = port;
    return 0;
}

int CLdapClient::SetDN(const std::string& dn) {
    m_dn = dn;
    return 0;
}

int CLdapClient::SetPassword(const std::string& password) {
    m_password = password;
    return 0;
}

int CLdapClient::SetSearchFilter(const std::string& filter) {
    m_filter = filter;
    return 0;
}

int CLdapClient::SetSearchSizeLimit(int limit) {
    if (limit < 0) return LDAP_PARAM_ERROR;
    m_sizeLimit = limit;
    return 0;
}

int CLdapClient::SetAttributes(const std::vector<std::string>& names) {
    m_attributes = names;
    return 0;
}

int CLdapClient::Fail(int code, const std::string& description) {
    m_events.FireError(code, description);
    return code;
}

void CLdapClient::Close() {
    if (m_ld) ldap_unbind_ext_s(m_ld, nullptr, nullptr);
    m_ld = nullptr;
    m_bound = false;
}

// Waits for the answer to msgid within the time-out; on time-out the request
// is abandoned and the connection dropped, since its state is unknown.
int CLdapClient::WaitResult(int msgid, int all, LDAPMessage** result) {
    // The wait starts afresh on each call, so during a search it bounds the gap between two
    // messages.
    timeval tv = ToTimeval(m_timeoutMs);
    *result = nullptr;
    int type = ldap_result(m_ld, msgid, all, &tv, result);
    if (type == 0) {
        ldap_abandon_ext(m_ld, msgid, nullptr, nullptr);
        Close();
        return Fail(kErrTimeout, ldap_err2string(LDAP_TIMEOUT));
    }
    if (type < 0) {
        int err = LDAP_SERVER_DOWN;
        // The code is read before Close frees the handle; server-down stays as the answer if the
        // library gives none.
        ldap_get_option(m_ld, LDAP_OPT_RESULT_CODE, &err);
        Close();
        return Fail(err, ldap_err2string(err));
    }
    return 0;
}

int CLdapClient::Bind() {
    // Any earlier connection is dropped first, so even a Bind refused by the checks below leaves
    // the client unbound.
    Close();
    // An empty name with an empty password passes and is sent as an anonymous bind.
    if (!m_dn.empty() && m_password.empty())
        return Fail(kErrEmptyPassword, "a bind name needs a password");
    if (m_host.empty()) return Fail(LDAP_PARAM_ERROR, "no server");
    bool v6 = m_host.find(':') != std::string::npos;
    std::string url = std::string(m_tls ? "ldaps://" : "ldap://") + std::string(v6 ? "[" : "") +
                      m_host + (v6 ? "]" : "") + ":" + std::to_string(m_port);
    // This only parses the URL and allocates the handle; the connection opens with the first
    // request, so the options below still apply to it.
    int rc = ldap_initialize(&m_ld, url.c_str());
    if (rc != LDAP_SUCCESS) {
        m_ld = nullptr;
        return Fail(rc, ldap_err2string(rc));
    }
    timeval tv = ToTimeval(m_timeoutMs);
    ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &m_version);
    ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &tv);
    ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    if (m_tls) {
        // A context of the connection's own that always verifies, whatever
        // the configuration says, with the configured trusted certificates.
        for (int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
            char* value = nullptr;
            // The library returns its own copy of the string, which has to be freed here.
            if (ldap_get_option(nullptr, option, &value) == LDAP_OPT_SUCCESS && value) {
                ldap_set_option(m_ld, option, value);
                ldap_memfree(value);
            }
        }
        int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(m_ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        int client = 0;
        // Builds the context from the TLS options set so far, so it has to come after them; 0 asks
        // for a client context.
        ldap_set_option(m_ld, LDAP_OPT_X_TLS_NEWCTX, &client);
    }

    // Points into m_password without copying, so the string must stay unchanged until the request
    // is sent.
    berval cred{m_password.size(), m_password.data()};
    int msgid = 0;
    rc = ldap_sasl_bind(m_ld, m_dn.empty() ? nullptr : m_dn.c_str(), LDAP_SASL_SIMPLE, &cred,
                        nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS) {
        Close();
        return Fail(rc, ldap_err2string(rc));
    }
    // The connection exists once the request is sent: cap what it takes in.
    Sockbuf* sb = nullptr;
    if (ldap_get_option(m_ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb) {
        ber_len_t max = m_maxMessage;
        ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max);
    }
    LDAPMessage* result = nullptr;
    if (int failed = WaitResult(msgid, LDAP_MSG_ALL, &result)) return failed;
    int code = LDAP_OTHER;
    char* message = nullptr;
    // The final 1 frees the message along with parsing it. rc tells whether parsing worked, code
    // is what the server answered.
    rc = ldap_parse_result(m_ld, result, &code, nullptr, &message, nullptr, nullptr, 1);
    std::string description = message && *message ? message : ldap_err2string(code);
    ldap_memfree(message);
    if (rc != LDAP_SUCCESS) code = rc;
    if (code != LDAP_SUCCESS) {
        // A refusal by the server is raised through FireResult, whereas local and transport
        // failures go through Fail and FireError.
        Close();
        m_events.FireResult(code, description);
        return code;
    }
    m_bound = true;
    return 0;
}

int CLdapClient::Search() {
    if (!IsBound()) return Fail(kErrNotBound, "not connected");
    // The array borrows the characters of m_attributes and ends in a null pointer as the library
    // requires. With no names, null is passed instead, which asks for all user attributes.
    std::vector<char*> attrs;
    for (auto& a : m_attributes) attrs.push_back(a.data());
    attrs.push_back(nullptr);
    timeval tv = ToTimeval(m_timeoutMs);
    int msgid = 0;
    int rc = ldap_search_ext(m_ld, m_dn.c_str(), LDAP_SCOPE_SUBTREE, m_filter.c_str(),
                             m_attributes.empty() ? nullptr : attrs.data(), 0, nullptr, nullptr,
                             &tv, m_sizeLimit, &msgid);
    if (rc != LDAP_SUCCESS) {
        // Other errors, such as a malformed filter, leave the connection bound for another search.
        if (rc == LDAP_SERVER_DOWN) Close();
        return Fail(rc, ldap_err2string(rc));
    }
    for (;;) {
        LDAPMessage* msg = nullptr;
        if (int failed = WaitResult(msgid, LDAP_MSG_ONE, &msg)) return failed;
        int type = ldap_msgtype(msg);
        if (type == LDAP_RES_SEARCH_ENTRY) {
            std::vector<CLdapValue> values;
            BerElement* ber = nullptr;
            for (char* name = ldap_first_attribute(m_ld, msg, &ber); name;
                 name = ldap_next_attribute(m_ld, msg, ber)) {
                berval** vals = ldap_get_values_len(m_ld, msg, name);
                // A "mail" attribute with two values yields {"mail", first} and {"", second}. The
                // explicit length keeps zero bytes inside binary values.
                for (int i = 0; vals && vals[i]; ++i)
                    values.push_back({i == 0 ? name : "", {vals[i]->bv_val, vals[i]->bv_len}});
                ldap_value_free_len(vals);
                ldap_memfree(name);
            }
            // The 0 keeps the buffer, which belongs to msg and is freed with it below.
            ber_free(ber, 0);
            char* dn = ldap_get_dn(m_ld, msg);
            std::string entryDn = dn ? dn : "";
            ldap_memfree(dn);
            ldap_msgfree(msg);
            // Everything passed on is already copied out of the message. A handler must not close
            // or rebind this client, since the loop goes on reading from m_ld.
            m_events.FireSearchResult(msgid, entryDn, values);
        } else if (type == LDAP_RES_SEARCH_RESULT) {
            int code = LDAP_OTHER;
            char* message = nullptr;
            rc = ldap_parse_result(m_ld, msg, &code, nullptr, &message, nullptr, nullptr, 1);
            std::string description = message && *message ? message : ldap_err2string(code);
            ldap_memfree(message);
            m_events.FireSearchComplete(rc == LDAP_SUCCESS ? code : rc, description);
            return 0;
        } else {
            ldap_msgfree(msg);  // references and intermediate answers are not followed
        }
    }
}

int CLdapClient::Unbind() {
    // Unlike the other calls, this one raises no event when there is no connection.
    if (!m_ld) return kErrNotBound;
    Close();
    return 0;
}
