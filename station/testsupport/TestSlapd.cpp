/*
 * Runs a private slapd on loopback for a test, together with the socket and certificate helpers it
 * needs. TestSlapd::Start writes a configuration, loads the entries with slapadd, picks ports,
 * launches the server and waits until it accepts connections. A failed step ends the start and
 * comes back as a text; an empty string means success. The port members are set only after the
 * last check, so a failed start leaves them as they were.
 */
#include "TestSlapd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace zarn::testsupport {

namespace {

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kSchema = "/etc/ldap/schema";

// The kernel picks the number; the reserving socket closes on return, which frees the port for
// slapd to bind.
uint16_t FreePort() {
    LoopbackSocket reserve(false);
    return reserve.port;
}

bool WaitAccepts(uint16_t port) {
    // Up to 400 tries, 25 ms apart, give slapd about 10 seconds; the probe after the loop decides
    // the result.
    for (int i = 0; i < 400 && !LoopbackAccepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return LoopbackAccepts(port);
}

}  // namespace

LoopbackSocket::LoopbackSocket(bool listening) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    if (listening) listen(fd, 4);
    // Binding to port 0 lets the kernel choose, so the real number can only be asked for after
    // bind.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
}

LoopbackSocket::~LoopbackSocket() { close(fd); }

bool LoopbackAccepts(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string MakeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile) {
    if (access(kOpenssl, X_OK) != 0) return "openssl is not installed (package openssl)";
    auto made = zarn::platform::RunProcess(
        {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out",
         certFile},
        30000);
    // No result and a non-zero exit code both count as failure.
    if (!made || *made != 0) return "openssl could not make a certificate";
    return {};
}

std::string TestSlapd::Start(const std::string& suffix, const std::string& ldif, bool ldaps) {
    if (access(kSlapd, X_OK) != 0 || access(kSlapadd, X_OK) != 0)
        return "slapd is not installed (package slapd)";
    std::string dir = m_home.Path();
    std::string conf = dir + "/slapd.conf";
    std::string config = std::string("include ") + kSchema + "/core.schema\ninclude " + kSchema +
                         "/cosine.schema\ninclude " + kSchema + "/inetorgperson.schema\n" +
                         "modulepath /usr/lib/ldap\nmoduleload back_mdb\npidfile " + dir +
                         "/slapd.pid\n";
    // The TLS directives are global in slapd.conf, so they have to come before the database line
    // added below.
    if (ldaps) {
        std::string why = MakeSelfSignedCertificate(CertificateFile(), m_home.File("key.pem"));
        if (!why.empty()) return why;
        config += "TLSCertificateFile " + CertificateFile() + "\nTLSCertificateKeyFile " +
                  m_home.File("key.pem") + "\n";
    }
    config +=
        "database mdb\nmaxsize 10485760\nsuffix \"" + suffix + "\"\ndirectory " + dir + "/db\n";
    // The mdb backend does not create its directory, so it must exist before slapadd opens the
    // database.
    mkdir((dir + "/db").c_str(), 0700);
    WriteFile(conf, config);
    WriteFile(dir + "/entries.ldif", ldif);
    auto added = zarn::platform::RunProcess(
        {kSlapadd, "-q", "-f", conf, "-l", dir + "/entries.ldif"}, 10000);
    if (!added || *added != 0) return "slapadd failed";
    uint16_t port = FreePort();
    uint16_t tlsPort = ldaps ? FreePort() : 0;
    std::string urls = "ldap://127.0.0.1:" + std::to_string(port) + "/";
    if (ldaps) urls += " ldaps://127.0.0.1:" + std::to_string(tlsPort) + "/";
    // With -d slapd stays in the foreground, so m_process holds the server itself and not a parent
    // that has already exited.
    if (!m_process.Start({kSlapd, "-d", "0", "-f", conf, "-h", urls})) return "slapd did not start";
    if (!WaitAccepts(port) || (ldaps && !WaitAccepts(tlsPort)))
        return "slapd does not accept connections";
    m_port = port;
    m_tlsPort = tlsPort;
    return {};
}

}  // namespace zarn::testsupport
