/*
 * Downloads a provisioning file by running a helper program and turning the way it ended into a
 * TFTP error code. RetrieveFile first settles the server's address, then starts the program and
 * waits for a bounded time. The calling thread is blocked during both the name lookup and the
 * wait.
 */
#include "Tftp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "Paths.h"
#include "Process.h"
#include "ZarnApp.h"

namespace {

bool IsDigitsAndDots(const std::string& text) {
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

// The first IPv4 address of a host name as dotted text; empty when none.
std::string ResolveIPv4(const std::string& name) {
    addrinfo hints{};
    // Limits the lookup to IPv4, which is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    freeaddrinfo(result);
    return text;
}

}  // namespace

CTFTP::CTFTP(int waitMs, std::string program) : m_waitMs(waitMs), m_program(std::move(program)) {}

int CTFTP::RetrieveFile(const std::string& server, const std::string& remoteFile,
                        const std::string& localPath) const {
    if (server.empty()) return TFTP_ERROR_NO_SERVER;
    std::string address = server;
    if (!IsDigitsAndDots(server)) {
        if (server.size() > kMaxServerNameChars) return TFTP_ERROR_FAILED_RESOLVE_SERVER;
        address = ResolveIPv4(server);
        if (address.empty()) return TFTP_ERROR_FAILED_RESOLVE_SERVER;
        theApp.TraceF("CTFTP::RetrieveFile - resolved %s to %s", server.c_str(), address.c_str());
    }
    // One argument per switch: no shell, no quoting, blanks in paths stay whole.
    std::vector<std::string> argv = {
        m_program.empty() ? zarn::platform::HelperProgramPath("Fileferry") : m_program,
        "/tftp:" + address, "/remote_file:" + remoteFile, "/local_file:" + localPath};
    zarn::platform::Process process;
    std::string error;
    if (!process.Start(argv, &error)) {
        theApp.TraceF("CTFTP::RetrieveFile - %s could not start (%s)", argv[0].c_str(),
                      error.c_str());
        return TFTP_ERROR_INTERNALERROR;
    }
    // An empty status covers two cases that Running tells apart: still running means the wait ran
    // out, otherwise the program ended without an exit status.
    std::optional<int> status = process.Wait(m_waitMs);
    if (status) return TftpResultFromExitStatus(*status);
    if (process.Running()) {  // overran the wait
        process.Kill();
        return TFTP_ERROR_TIMEOUT;
    }
    return TFTP_ERROR_INTERNALERROR;  // killed by a signal
}

// The table is indexed by the code, so its order must follow the numeric values: 10 gives
// TFTP_ERROR_TIMEOUT. Success is -1 and needs its own test ahead of the range check.
const char* CTFTP::GetErrorName(int code) {
    static const char* const kNames[] = {
        "TFTP_ERROR_UNDEFINED",
        "TFTP_ERROR_FILENOTFOUND",
        "TFTP_ERROR_ACCESSVIOLATION",
        "TFTP_ERROR_DISKFULL",
        "TFTP_ERROR_ILLEGALOPERATION",
        "TFTP_ERROR_UNKNOWNTID",
        "TFTP_ERROR_FILEEXISTS",
        "TFTP_ERROR_NOSUCHUSER",
        "TFTP_ERROR_HOSTERROR",
        "TFTP_ERROR_INVALID_PARAM",
        "TFTP_ERROR_TIMEOUT",
        "TFTP_ERROR_INTERNALERROR",
        "TFTP_ERROR_NETWORK",
        "TFTP_ERROR_NO_SERVER",
        "TFTP_ERROR_FAILED_RESOLVE_SERVER",
    };
    if (code == TFTP_ERROR_NONE) return "TFTP_ERROR_NONE";
    if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
    return "TFTP_ERROR_UNKNOWN";
}
