#pragma once
// An LDAP directory: binds with the configured DN and password, searches the
// base DN for entries whose given name and surname start with the two terms
// (and that match the extra filter), and lists each entry with up to six
// labelled numbers. Every call is synchronous on the caller's thread and
// bounded by the client's network and operation time-outs.
//
// Server text: "[ldap://|ldaps://]host[:port]", an IPv6 literal in brackets.
// Host and port are split at the first colon after the host part; the port
// is a decimal number 1..65535, anything else gives the default (8404, or
// 636 for ldaps).
#include <cstdint>
#include <string>
#include <vector>

#include "Directory.h"
#include "LdapClient.h"

struct CLdapServerAddress {
    std::string host;
    uint16_t port = 0;
    bool tls = false;
    bool portValid = true;  // false: the text named a port that is not one
};

class CDirectoryLDAP : public CDirectory, private ILdapEvents {
public:
    static constexpr uint16_t kDefaultPort = 8404;
    static constexpr uint16_t kDefaultTlsPort = 636;
    static constexpr int kTimeoutMs = 10000;       // [ms] connect and each operation
    static constexpr size_t kMaxValueChars = 159;  // characters kept of one value
    static constexpr int kMaxNumbers = 6;          // numbers listed of one entry

    explicit CDirectoryLDAP(zarn::platform::HWND owner);
    ~CDirectoryLDAP() override;

    bool Connect() override;
    bool ReservedQuery() override { return true; }
    bool StartSearch(const std::string& first, const std::string& last, int maxResults) override;
    void StopSearch() override;
    bool Disconnect() override;
    bool IsConnected() override;
    void InitializeParameters(const std::string& server, const std::string& userDn,
                              const std::string& password, const std::string& baseDn) override;
    // In last-name-first order the surname is the primary name.
    bool OrdersNamesItself() const override { return true; }

    void SetTimeout(int ms) { m_ldap.SetTimeout(ms); }
    const CLdapServerAddress& Server() const { return m_server; }

    static CLdapServerAddress ParseServer(const std::string& text);
    // RFC 4515 escaping of a value inside a filter.
    static std::string EscapeFilterValue(const std::string& value);
    // "(&(givenName=F*)(sn=L*)(extra))"; an extra term without surrounding
    // parentheses gets them.
    static std::string BuildFilter(const std::string& first, const std::string& last,
                                   const std::string& extra);

private:
    void FireError(int code, const std::string& description) override;
    void FireResult(int code, const std::string& description) override;
    void FireSearchComplete(int code, const std::string& description) override;
    void FireSearchResult(int messageNumber, const std::string& dn,
                          const std::vector<CLdapValue>& attributes) override;
    void ShowError(const std::string& description);

    CLdapClient m_ldap;
    CLdapServerAddress m_server;
    std::string m_userDn, m_password, m_baseDn;
    std::string m_first, m_last;
    int m_maxResults = 0;
    bool m_bSearching = false;
};
