#pragma once
// The main program's side of TFTP provisioning: the download through the
// Fileferry program, and the TFTP servers of DHCP option 150 through Radiolink.
#include <string>

#include "TftpCodes.h"

class CTFTP {
public:
    // Fileferry ends on its own after 5 s of silence; this bound only stops a
    // program that hangs or a server that trickles a large file [ms].
    static constexpr int kDefaultWaitMs = 60000;
    static constexpr size_t kMaxServerNameChars = 103;

    // An empty program path means Fileferry found beside the executable.
    explicit CTFTP(int waitMs = kDefaultWaitMs, std::string program = {});

    // Downloads `remoteFile` from `server` (dotted address or host name) into
    // `localPath`. TFTP_ERROR_NONE (-1) on success, otherwise a TFTP_ERROR_*
    // code: 13 without a server, 14 for a name that does not resolve, 11 when
    // the program cannot start or dies by a signal, 10 when it overruns the wait.
    int RetrieveFile(const std::string& server, const std::string& remoteFile,
                     const std::string& localPath) const;

    static const char* GetErrorName(int code);

private:
    int m_waitMs;
    std::string m_program;
};

// The DHCPINFORM exchange's time-out: well below the 10 s that the view waits
// for a previous registration worker [ms].
constexpr unsigned kDhcpInformTimeoutMs = 3000;

// Asks the DHCP server, from the adapter whose MAC is `mac` (12 hex digits,
// any case), for option 150. True when the answer carried the option; the
// servers receive its first two addresses (both emptied first).
bool GetDCHPOption150(const std::string& mac, std::string& server1, std::string& server2,
                      unsigned timeoutMs = kDhcpInformTimeoutMs);
