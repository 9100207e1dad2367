#pragma once
// The program's command line and its hidden run: probe the two servers of the
// settings in turn and hand the outcome back in the settings key.
#include <memory>
#include <optional>
#include <string>

#include "ProbeClient.h"
#include "RegistryStore.h"

namespace stunprobe {

struct CommandLine {
    bool hidden = false;
    bool portGiven = false;
    std::string portText;     // as given after "/port:", up to the next blank
    std::optional<int> port;  // 1..65535; nullopt when the text is not one
};
// Switches compared without regard to case; blanks around them ignored.
CommandLine ParseCommandLine(const std::string& line);

struct ProbeServers {
    std::string address1, port1, address2, port2;
};
// `sInetAddress`, `sInetPort`, `sInetAddress2`, `sInetPort2`, each with its
// default when missing or empty.
ProbeServers ReadProbeServers(zarn::platform::RegistryStore& store);

// Probes the first server, then the second; writes `NAT_BehindNAT`,
// `NAT_PublicIpAddress`, `NAT_PublicPort` and, last, `NAT_Result` in one
// transaction; swaps the two servers when only the second answered. A local
// port that is not 1..65535 is reported as an error without probing.
void RunHiddenProbe(zarn::platform::RegistryStore& store, std::optional<int> localPort,
                    const ProbeSetup& setup = {});

}  // namespace stunprobe
