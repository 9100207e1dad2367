#pragma once
// A real slapd for tests: its own configuration and database in a temporary
// folder, entries loaded by slapadd, started in the foreground on free
// loopback ports (plain, and LDAPS with a fresh self-signed certificate for
// 127.0.0.1 when asked) and killed by pid when the object goes.
#include <cstdint>
#include <string>

#include "Process.h"
#include "TempHome.h"

namespace zarn::testsupport {

// A loopback TCP socket: bound and listening (the kernel accepts, nothing
// ever answers) or bound only, to reserve a free port.
struct LoopbackSocket {
    explicit LoopbackSocket(bool listening);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int fd = -1;
    uint16_t port = 0;
};

// True when something accepts TCP connections on 127.0.0.1:port.
bool LoopbackAccepts(uint16_t port);

// Writes a self-signed certificate for 127.0.0.1 and its key; empty error on success.
std::string MakeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile);

class TestSlapd {
public:
    // Starts slapd for the suffix with the LDIF entries; empty when running,
    // else why not (a test skips with it).
    std::string Start(const std::string& suffix, const std::string& ldif, bool ldaps = false);
    uint16_t Port() const { return m_port; }
    uint16_t TlsPort() const { return m_tlsPort; }
    std::string CertificateFile() const { return m_home.File("cert.pem"); }

private:
    TempHome m_home;
    zarn::platform::Process m_process;
    uint16_t m_port = 0;
    uint16_t m_tlsPort = 0;
};

}  // namespace zarn::testsupport
