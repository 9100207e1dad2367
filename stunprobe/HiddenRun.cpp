/*
 * Turns a command line into run options and runs a server probe whose settings and outcome both
 * live in the registry, under the current user's product key. RunHiddenProbe reads two servers,
 * asks the second only when the first fails, and records a single outcome as text values. An empty
 * local port stands for one that was not accepted; it is recorded as an error and no server is
 * asked.
 */
#include "HiddenRun.h"

#include <cctype>
#include <vector>

#include "ProbeServers.h"
#include "Settings.h"

namespace stunprobe {

namespace {

using zarn::platform::RegRoot;
const zarn::platform::RegPath kProductKey = {kKeySoftware, kKeyVendor, kKeyProduct};

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// An absent value and an empty one both give the fallback.
std::string Setting(zarn::platform::RegistryStore& store, const char* name, const char* fallback) {
    std::optional<std::string> value = store.GetString(RegRoot::CurrentUser, kProductKey, name);
    return value && !value->empty() ? *value : fallback;
}

// A probe of one configured server; values that do not fit the run's
// buffers are refused, not cut.
ProbeOutcome ProbeConfigured(const std::string& address, const std::string& portText, int localPort,
                             const ProbeSetup& setup) {
    if (address.size() > kMaxHiddenValueChars || portText.size() > kMaxHiddenValueChars) {
        ProbeOutcome outcome;
        outcome.error = "Server setting too long";
        return outcome;
    }
    std::optional<int> port = ParsePort(portText);
    if (!port) {
        ProbeOutcome outcome;
        outcome.error = "Invalid server port [" + portText + "]";
        return outcome;
    }
    return ProbeServer(address, *port, localPort, setup);
}

void WriteResults(zarn::platform::RegistryStore& store, const ProbeOutcome& outcome) {
    std::string result;
    if (outcome.ok) {
        result = "Success: " + outcome.localAddress + ":" + std::to_string(outcome.localPort) +
                 " -> " + outcome.publicAddress + ":" + std::to_string(outcome.publicPort);
    } else {
        result = "Error: " + outcome.error;
    }
    // NAT_BehindNAT has three states: 1, 0, and empty when the probe failed. The public address
    // and port are filled in only behind a NAT; otherwise they are written empty, so that values
    // from an earlier run do not remain.
    bool behind = outcome.ok && outcome.behindNat;
    store.CreateKey(RegRoot::CurrentUser, kProductKey);
    store.SetStrings(RegRoot::CurrentUser, kProductKey,
                     {{"NAT_BehindNAT", outcome.ok ? (behind ? "1" : "0") : ""},
                      {"NAT_PublicIpAddress", behind ? outcome.publicAddress : ""},
                      {"NAT_PublicPort", behind ? std::to_string(outcome.publicPort) : ""},
                      {"NAT_Result", result}});
}

}  // namespace

CommandLine ParseCommandLine(const std::string& line) {
    CommandLine cl;
    std::string text = Lower(Trim(line));
    // The closing space guarantees that the search for the end of the port text finds one. For
    // "/PORT:5060" the value starts at 6 and the space is at 10, so the four characters "5060" are
    // taken.
    if (!text.empty()) text += ' ';
    cl.hidden = text.find("/hidden") != std::string::npos;
    size_t at = text.find("/port:");
    if (at != std::string::npos) {
        cl.portGiven = true;
        size_t start = at + 6;
        cl.portText = text.substr(start, text.find(' ', start) - start);
        cl.port = ParsePort(cl.portText);
    } else {
        cl.port = kDefaultLocalPort;
    }
    return cl;
}

ProbeServers ReadProbeServers(zarn::platform::RegistryStore& store) {
    return {Setting(store, "sInetAddress", kDefaultProbeHost1),
            Setting(store, "sInetPort", kDefaultProbePort),
            Setting(store, "sInetAddress2", kDefaultProbeHost2),
            Setting(store, "sInetPort2", kDefaultProbePort)};
}

void RunHiddenProbe(zarn::platform::RegistryStore& store, std::optional<int> localPort,
                    const ProbeSetup& setup) {
    if (!localPort) {
        ProbeOutcome outcome;
        outcome.error = "Invalid local port";
        WriteResults(store, outcome);
        return;
    }
    ProbeServers servers = ReadProbeServers(store);
    ProbeOutcome outcome = ProbeConfigured(servers.address1, servers.port1, *localPort, setup);
    bool second = false;
    if (!outcome.ok) {
        // This replaces the first outcome, so when both servers fail the stored error is the
        // second one's.
        outcome = ProbeConfigured(servers.address2, servers.port2, *localPort, setup);
        second = outcome.ok;
    }
    WriteResults(store, outcome);
    // All four values are written, so defaults that were in use become explicit settings. If the
    // second server failed too, the order stays as it was.
    if (second) {
        // The server that answered is asked first next time.
        store.SetStrings(RegRoot::CurrentUser, kProductKey,
                         {{"sInetAddress", servers.address2},
                          {"sInetPort", servers.port2},
                          {"sInetAddress2", servers.address1},
                          {"sInetPort2", servers.port1}});
    }
}

}  // namespace stunprobe
