/*
 * Builds the two-namespace network and the DHCP servers that the tests talk to. The constructor
 * creates the namespaces, joins them and records the first error. After that either dnsmasq or a
 * scripted server thread may hold port 67 in the server namespace. Both ways of starting wait for
 * the port before they return, so a client's request finds a listener.
 */
#include "DhcpTestNet.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "TempHome.h"

namespace zarn::testsupport {

DhcpTestNet::DhcpTestNet() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-dhcp-XXXXXX").string();
    // mkdtemp writes the final name into the buffer, so it needs the string's own storage.
    if (mkdtemp(tmpl.data())) m_dir = tmpl;
    m_client = std::make_unique<NetNamespace>();
    m_server = std::make_unique<NetNamespace>();
    if (!m_client->Ok() || !m_server->Ok()) {
        m_error = m_client->Ok() ? m_server->Error() : m_client->Error();
        return;
    }
    NetNamespace& c = *m_client;
    NetNamespace& s = *m_server;
    // The chain stops at the first failing command. The order matters: the pair must exist before
    // its ends get addresses. Naming the peer's namespace here creates zs0 there at once, so the
    // server side can set it up by itself.
    m_ok = c.Ip({"link", "add", "zc0", "address", kClientMac, "type", "veth", "peer", "name", "zs0",
                 "netns", s.Name()}) &&
           c.Ip({"addr", "add", std::string(kClientAddress) + "/24", "dev", "zc0"}) &&
           s.Ip({"addr", "add", std::string(kServerAddress) + "/24", "dev", "zs0"}) &&
           c.Ip({"link", "set", "zc0", "up"}) && s.Ip({"link", "set", "zs0", "up"}) &&
           c.Ip({"link", "set", "lo", "up"}) && s.Ip({"link", "set", "lo", "up"});
    if (!m_ok) m_error = c.Error().empty() ? s.Error() : c.Error();
}

// dnsmasq ends before its namespace and before the folder that holds its configuration and leases.
DhcpTestNet::~DhcpTestNet() {
    m_dnsmasq.Kill();
    m_client.reset();  // the veth pair goes with its namespaces
    m_server.reset();
    if (!m_dir.empty()) RemoveTree(m_dir);
}

bool DhcpTestNet::StartDnsmasq(const std::vector<std::string>& lines) {
    m_dnsmasq.Kill();
    std::string conf = m_dir + "/dnsmasq.conf";
    std::string text =
        "port=0\ninterface=zs0\nbind-interfaces\nno-resolv\nno-hosts\nuser=root\n"
        "pid-file=\ndhcp-range=192.0.2.0,static,255.255.255.0\n"
        "dhcp-leasefile=" +
        m_dir + "/leases\n";
    for (const auto& l : lines) text += l + "\n";
    if (!WriteFile(conf, text)) return false;
    bool started = false;
    // The process is started from within the server namespace and inherits it; its sockets belong
    // there.
    m_server->Run([&] {
        started = m_dnsmasq.Start({"/usr/sbin/dnsmasq", "--no-daemon", "--conf-file=" + conf});
    });
    if (!started) return false;
    // Ready once port 67 shows in the UDP table of its namespace.
    std::string table = "/proc/" + std::to_string(m_dnsmasq.Pid()) + "/net/udp";
    // 500 rounds of 10 ms give about 5 seconds. A dnsmasq that has ended, for example over a bad
    // configuration line, fails at once.
    for (int i = 0; i < 500; ++i) {
        if (!m_dnsmasq.Running() || m_dnsmasq.Wait(0)) return false;
        // Ports stand in hexadecimal after the local address: 67 is 0043.
        if (ReadFile(table).find(":0043 ") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ScriptedDhcpServer::ScriptedDhcpServer(NetNamespace& ns, std::vector<Make> replies)
    : m_replies(std::move(replies)) {
    std::promise<bool> bound;
    m_thread = std::thread([this, &ns, &bound] {
        bool entered = ns.Run([&] {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(67);
            bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            bound.set_value(ok);
            if (ok) Serve(fd);
            if (fd >= 0) close(fd);
        });
        // When the namespace cannot be entered, the inner function never sets the promise, and the
        // constructor would wait forever.
        if (!entered) bound.set_value(false);
    });
    // The thread uses the local promise by reference, so the constructor has to stay until it is
    // set.
    bound.get_future().wait();
}

// A thread must be joined before it is destroyed. Without a request the join takes up to the 3
// seconds that Serve polls.
ScriptedDhcpServer::~ScriptedDhcpServer() { m_thread.join(); }

void ScriptedDhcpServer::Serve(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) return;
    uint8_t request[1500];
    // A receive error (-1) fails this test as well as a request too short to copy the header from.
    if (recv(fd, request, sizeof request, 0) < 240) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(68);
    inet_pton(AF_INET, DhcpTestNet::kClientAddress, &to.sin_addr);
    for (auto& make : m_replies) {
        // Copying the request's first 240 bytes keeps its transaction number, hardware address and
        // cookie, so the reply matches the client until a function alters it.
        std::vector<uint8_t> reply(request, request + 240);
        reply[0] = 2;  // BOOTREPLY
        // The default options go in first; the test's function then edits the finished reply and
        // may replace them.
        WithOptions({53, 1, 5, 150, 4, 10, 1, 1, 1, 255})(reply);
        make(reply);
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

ScriptedDhcpServer::Make ScriptedDhcpServer::WithOptions(std::vector<uint8_t> options) {
    // The options are captured by copy, because the function outlives this call. The resize drops
    // longer options that were there before.
    return [options](std::vector<uint8_t>& reply) {
        reply.resize(240 + options.size());
        std::copy(options.begin(), options.end(), reply.begin() + 240);
    };
}

// Text that does not hold six hexadecimal groups gives an empty vector.
std::vector<uint8_t> MacBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) ==
        6)
        for (unsigned v : b) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

}  // namespace zarn::testsupport
