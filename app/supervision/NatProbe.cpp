/*
 * Runs a helper program for one local port and turns the texts it leaves in the settings key into
 * a NatProbeResult. The key is the only channel between the two processes: the result text is
 * cleared first, the child is started and awaited, and the values are then read back. Each value
 * is checked before use, because another program wrote it. Every failure returns false before the
 * caller's result is touched.
 */
#include "NatProbe.h"

#include <strings.h>

#include <cstdlib>

#include "LocalNet.h"
#include "Paths.h"
#include "Process.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "ZarnApp.h"

namespace {

// Longest public address text that is handed to the parser.
constexpr size_t kMaxAddressChars = 63;

// The local port of a result "Success: <address>:<port> -> <address>:<port>".
int ResultLocalPort(const std::string& result) {
    // For "Success: a:5004 -> b:6000" the search backwards from the arrow finds the colon before
    // 5004, so the port after the arrow plays no part. A text of another shape gives -1, which
    // equals no valid port.
    size_t arrow = result.find(" -> ");
    if (arrow == std::string::npos) return -1;
    size_t colon = result.rfind(':', arrow);
    if (colon == std::string::npos) return -1;
    std::string port = result.substr(colon + 1, arrow - colon - 1);
    // Five digits at most keep atoi within the range of int.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(port.c_str());
}

}  // namespace

CNatProbe::CNatProbe(std::string program, std::shared_ptr<zarn::platform::RegistryStore> store,
                     int waitMs)
    : m_program(std::move(program)), m_store(std::move(store)), m_waitMs(waitMs) {}

bool CNatProbe::Run(int localPort, NatProbeResult& result) {
    if (localPort < 1 || localPort > 65535) {
        theApp.TraceF("CNatProbe::Run - local port %d refused", localPort);
        return false;
    }
    auto store = m_store ? m_store : zarn::platform::RegistryStore::Default();
    CRegistryKey key(store, HKEY_CURRENT_USER, {kKeySoftware, kKeyVendor, kKeyProduct});
    if (!key.IsOpen()) return false;
    // Only an outcome of this run counts.
    key.SetString("NAT_Result", "");

    std::string program =
        m_program.empty() ? zarn::platform::HelperProgramPath("Stunprobe") : m_program;
    zarn::platform::Process process;
    std::string error;
    if (!process.Start({program, "/hidden", "/port:" + std::to_string(localPort)}, &error)) {
        theApp.TraceF("CNatProbe::Run - %s could not start (%s)", program.c_str(), error.c_str());
        return false;
    }
    // Wait also fails for a child that ended abnormally, so Running decides whether there is
    // anything left to kill.
    if (!process.Wait(m_waitMs)) {
        if (process.Running()) {
            theApp.Trace("CNatProbe::Run - Stunprobe did not end in time; stopped");
            process.Kill();
        }
        // A child that did not end normally may still have written a result;
        // a killed one has not finished it, so nothing is read.
        return false;
    }

    std::string text;
    key.GetString("NAT_Result", text);
    if (text.empty()) return false;
    theApp.Trace("Stunprobe.exe result:");
    theApp.Trace(text);
    if (text.size() < 7 || strncasecmp(text.c_str(), "success", 7) != 0) return false;
    // Ties the outcome to this request; a success reported for another port would give the caller
    // a wrong mapping.
    if (ResultLocalPort(text) != localPort) {
        theApp.TraceF("CNatProbe::Run - the result is not for local port %d; ignored", localPort);
        return false;
    }

    std::string behind, address, port;
    key.GetString("NAT_BehindNAT", behind);
    key.GetString("NAT_PublicIpAddress", address);
    key.GetString("NAT_PublicPort", port);
    NatProbeResult out;
    // Only the exact text "1" means behind NAT. Otherwise address and port are not checked and
    // keep their defaults, empty and 0.
    out.behindNat = behind == "1";
    if (out.behindNat) {
        std::optional<uint32_t> parsed =
            address.size() <= kMaxAddressChars ? zarn::platform::ParseIpv4(address) : std::nullopt;
        // An empty, overlong or non-digit port becomes 0, which the range check below refuses.
        int number = port.size() <= 5 && !port.empty() &&
                             port.find_first_not_of("0123456789") == std::string::npos
                         ? std::atoi(port.c_str())
                         : 0;
        if (!parsed || *parsed == 0 || number < 1 || number > 65535) {
            theApp.Trace("CNatProbe::Run - the public address or port is not usable; ignored");
            return false;
        }
        out.publicAddress = address;
        out.publicPort = number;
    }
    // The caller's struct is written in one step, after the last check that can fail.
    result = out;
    return true;
}
