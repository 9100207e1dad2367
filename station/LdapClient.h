#pragma once
// LDAP client for the directory: simple bind, subtree search with a filter, a
// base DN, a size limit and an attribute list, unbind. Each call is
// synchronous and bounded by the time-out; events are raised on the caller's
// thread while the call runs. The host is resolved when connecting. The
// library's debug output stays off; no description holds the password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ldap;
struct ldapmsg;

// One attribute value of an entry; `type` is empty for a further value of
// the attribute before it.
struct CLdapValue {
    std::string type;
    std::string value;  // UTF-8 as the server sent it
};

class ILdapEvents {
public:
    virtual ~ILdapEvents() = default;
    virtual void FireError(int code, const std::string& description) {}
    virtual void FireResult(int code, const std::string& description) {}
    virtual void FireSearchComplete(int code, const std::string& description) {}
    virtual void FireSearchResult(int messageNumber, const std::string& dn,
                                  const std::vector<CLdapValue>& attributes) {}
};

class CLdapClient {
public:
    static constexpr int kErrTimeout = -5;        // the library's own time-out code
    static constexpr int kErrEmptyPassword = 48;  // inappropriate authentication
    static constexpr int kErrNotBound = -1;       // as a server that is down

    explicit CLdapClient(ILdapEvents& events);
    ~CLdapClient();
    CLdapClient(const CLdapClient&) = delete;
    CLdapClient& operator=(const CLdapClient&) = delete;

    // Setters return 0 on success.
    int SetProtocolVersion(int version);
    int SetServerName(const std::string& host);  // name or address, no scheme or port
    int SetServerPort(uint16_t port);
    // LDAP over TLS from the first byte ("ldaps"); the server's certificate
    // must verify against the trust store (system, or TLS_CACERT of the
    // library's configuration) and match the host name.
    void SetUseTls(bool on) { m_tls = on; }
    int SetDN(const std::string& dn);  // bind name before Bind, search base before Search
    int SetPassword(const std::string& password);
    int SetSearchFilter(const std::string& filter);
    int SetSearchSizeLimit(int limit);
    int SetAttributes(const std::vector<std::string>& names);
    void SetTimeout(int ms) { m_timeoutMs = ms; }
    // Largest answer message taken from the server; a larger one drops the connection.
    void SetMaxMessageBytes(size_t bytes) { m_maxMessage = bytes; }

    // 0 on success, else the result or library code (also raised as an event).
    // A bind name with an empty password is refused: servers take it as an
    // unauthenticated bind and report success.
    int Bind();
    // 0 when the search ran to its completion event (whose code may be an
    // error such as 32, no such base, or 4, size limit exceeded).
    int Search();
    int Unbind();
    bool IsBound() const { return m_ld != nullptr && m_bound; }

private:
    int Fail(int code, const std::string& description);
    int WaitResult(int msgid, int all, struct ldapmsg** result);
    void Close();

    ILdapEvents& m_events;
    ldap* m_ld = nullptr;
    bool m_bound = false;
    int m_version = 3;
    std::string m_host;
    uint16_t m_port = 389;
    bool m_tls = false;
    std::string m_dn;
    std::string m_password;
    std::string m_filter = "(objectClass=*)";
    int m_sizeLimit = 0;
    std::vector<std::string> m_attributes;
    int m_timeoutMs = 10000;            // [ms] per call
    size_t m_maxMessage = 1024 * 1024;  // [bytes] per answer message
};
