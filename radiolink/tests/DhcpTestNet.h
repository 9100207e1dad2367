#pragma once
// Test network for DHCP: a client namespace and a server namespace joined by
// a veth pair (192.0.2.2 and 192.0.2.1 of 192.0.2.0/24), and dnsmasq run in
// the server namespace with a configuration of the test's own. Root only.
// Everything, dnsmasq included, is removed by the destructor.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "Process.h"

namespace zarn::testsupport {

class DhcpTestNet {
public:
    static constexpr const char* kClientAddress = "192.0.2.2";
    static constexpr const char* kServerAddress = "192.0.2.1";
    static constexpr const char* kClientMac = "02:00:5e:00:02:02";
    static constexpr const char* kClientMacText = "02005E000202";
    static constexpr unsigned kAnswerMs = 3000;  // an answer that does not come fails, slowly
    static constexpr unsigned kSilenceMs = 300;  // where no answer is the expected outcome

    DhcpTestNet();
    ~DhcpTestNet();
    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }
    NetNamespace& Client() { return *m_client; }
    NetNamespace& Server() { return *m_server; }

    // Starts dnsmasq (DHCP only) with these extra configuration lines; false
    // when it does not come up.
    bool StartDnsmasq(const std::vector<std::string>& lines);
    void StopDnsmasq() { m_dnsmasq.Kill(); }

private:
    std::unique_ptr<NetNamespace> m_client;
    std::unique_ptr<NetNamespace> m_server;
    std::string m_dir;
    zarn::platform::Process m_dnsmasq;  // started in the server namespace
    bool m_ok = false;
    std::string m_error;
};

// A DHCP server of the test's own: binds port 67 in `ns` before the
// constructor returns, then answers the first request (within 3 s) with one
// datagram per function, each made from a DHCPACK that carries option 150
// with 10.1.1.1.
class ScriptedDhcpServer {
public:
    using Make = std::function<void(std::vector<uint8_t>&)>;
    ScriptedDhcpServer(NetNamespace& ns, std::vector<Make> replies);
    ~ScriptedDhcpServer();  // waits for the answer to go out
    // Replaces the options after the magic cookie.
    static Make WithOptions(std::vector<uint8_t> options);

private:
    void Serve(int fd);
    std::vector<Make> m_replies;
    std::thread m_thread;
};

// The MAC text "aa:bb:..." as 6 bytes.
std::vector<uint8_t> MacBytes(const std::string& text);

}  // namespace zarn::testsupport
