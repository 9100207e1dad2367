// Time from exec of the real ZARN to the end of its first registration (the
// TimeDateReq that closes the exchange, at the scripted CallManager), its
// provisioning included, median of three starts:
//   launch to registered (TFTP port closed): the TFTP server's address has
//     nothing on port 69, as on a network without a TFTP server
//   launch to registered (TFTP server answering): tftpd-hpa serves the
//     phone's configuration file, which names the CallManager (root only)
// Runs on $DISPLAY (scripts/bench.sh gives it an Xvfb). Exits non-zero when
// the phone does not register or does not end with 0 on SIGTERM.
// Usage: bench_launch <path of ZARN>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallManagerReplies.h"
#include "Process.h"
#include "RegistryKey.h"
#include "ScriptedCallManager.h"
#include "TempHome.h"
#include "TftpTestServers.h"

using namespace std::chrono;

namespace {

constexpr int kStarts = 3;  // median of
constexpr int kRegisteredWaitMs = 30000;
constexpr const char* kMac = "00163E5A0B1C";
constexpr uint32_t kTimeDateReq = 0x0D;  // the phone's last request of a registration

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

constexpr double kNotRegistered = -1;
constexpr double kNotEnded = -2;

// One start: ms from exec until the registration ended, kNotRegistered when
// it did not, kNotEnded when the phone did not end with 0 on SIGTERM.
double LaunchToRegisteredMs(const std::string& program,
                            zarn::testsupport::ScriptedCallManager& cm) {
    zarn::platform::Process phone;
    const auto start = steady_clock::now();
    if (!phone.Start({program})) return kNotRegistered;
    const bool registered = cm.WaitForMessage(kTimeDateReq, kRegisteredWaitMs).has_value();
    const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
    kill(phone.Pid(), SIGTERM);
    const std::optional<int> code = phone.Wait(10000);
    if (!code && !phone.KilledBySignal()) phone.Kill();
    if (!registered) return kNotRegistered;
    return code == std::optional<int>(0) ? ms : kNotEnded;
}

// tftpServer: an address of 127.0.0.0/8; served: tftpd-hpa answers there.
double MedianLaunchMs(const std::string& program, const std::string& tftpServer, bool served) {
    zarn::testsupport::TempHome home;
    const std::string runtime = home.File("run");
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    zarn::testsupport::ScriptedCallManager cm;
    zarn::bench::AnswerRegistration(cm);
    {
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        key.SetString("IpAddress", "127.0.0.1");
        key.SetString("Port", std::to_string(cm.Port()));
        key.SetString("MacAddress", kMac);
        key.SetString("TftpServer", tftpServer);
    }
    // The configuration file a TFTP server offers names the same CallManager.
    const std::string folder = home.File("tftp");
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/SEP" + kMac + ".cnf.xml")
        << "<device><devicePool><callManagerGroup><members><member priority=\"0\">"
           "<callManager><processNodeName>127.0.0.1</processNodeName><ports>"
           "<ethernetPhonePort>"
        << cm.Port()
        << "</ethernetPhonePort></ports></callManager></member></members>"
           "</callManagerGroup></devicePool></device>\n";
    std::unique_ptr<zarn::testsupport::Tftpd> tftpd;
    if (served) {
        tftpd = std::make_unique<zarn::testsupport::Tftpd>(folder, tftpServer);
        if (!tftpd->Ready()) {
            std::fprintf(stderr, "bench_launch: tftpd-hpa did not start\n");
            return kNotRegistered;
        }
    }
    std::vector<double> times;
    for (int i = 0; i < kStarts; ++i) {
        const double ms = LaunchToRegisteredMs(program, cm);
        if (ms < 0) return ms;
        times.push_back(ms);
    }
    return Median(times);
}

// The figure's line; false when the phone did not register or did not end.
bool Print(const char* what, double ms, const char* goal = "") {
    if (ms == kNotRegistered)
        std::printf("launch to registered (%s): did not register\n", what);
    else if (ms == kNotEnded)
        std::printf("launch to registered (%s): did not end with 0 on SIGTERM\n", what);
    else
        std::printf("launch to registered (%s): %.0f ms%s\n", what, ms, goal);
    std::fflush(stdout);
    return ms >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: DISPLAY=... bench_launch <path of ZARN>\n");
        return 2;
    }
    bool ok = Print("TFTP port closed", MedianLaunchMs(argv[1], "127.0.0.93", false),
                    " (goal < 3000 ms)");
    if (geteuid() != 0 || access(zarn::testsupport::Tftpd::kProgram, X_OK) != 0)
        std::printf("launch to registered (TFTP server answering): needs root and tftpd-hpa\n");
    else
        ok = Print("TFTP server answering", MedianLaunchMs(argv[1], "127.0.0.94", true)) && ok;
    return ok ? 0 : 1;
}
