// The phone window's cost: time from exec to the window shown, resident
// memory after start, and wake-ups per second of an idle registered phone
// (all threads' context switches over 10 s). Runs the real ZARN on $DISPLAY
// (scripts/bench.sh gives it an Xvfb) against the scripted CallManager.
// Usage: bench_window <path of ZARN>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "Process.h"
#include "RegistryKey.h"
#include "ScriptedCallManager.h"
#include "XMapWatch.h"

using namespace std::chrono;
using zarn::testsupport::Frame;
using zarn::testsupport::MessageBytes;
using zarn::testsupport::ScriptedCallManager;

namespace {

long StatusValue(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

long ContextSwitches(pid_t pid) {
    long total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string status = dir + "/" + e->d_name + "/status";
            total += StatusValue(status, "voluntary_ctxt_switches:") +
                     StatusValue(status, "nonvoluntary_ctxt_switches:");
        }
        closedir(d);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: DISPLAY=... bench_window <path of ZARN>\n");
        return 2;
    }
    char home[] = "/tmp/zarn-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    std::string runtime = std::string(home) + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("ZARN_HOME", home, 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    ScriptedCallManager cm;
    cm.AutoReply(0x0001, {Frame(0x81, MessageBytes(12).U32At(0, 30).TextAt(4, "M/D/YA"))});
    cm.AutoReply(0x0000, {Frame(0x0100)});
    {
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        key.SetString("IpAddress", "127.0.0.1");
        key.SetString("Port", std::to_string(cm.Port()));
        key.SetString("MacAddress", "00163E5A0B1C");
    }

    // The first start makes the settings store; the second is a day's start.
    double shownMs[2] = {0, 0};
    zarn::platform::Process phone;
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            cm.WaitForMessage(0x0001, 10000);
            std::this_thread::sleep_for(seconds(3));
            auto closing = steady_clock::now();
            kill(phone.Pid(), SIGTERM);
            auto code = phone.Wait(10000);
            std::printf("registered phone closed in:  %.0f ms (exit %d)\n",
                        duration<double, std::milli>(steady_clock::now() - closing).count(),
                        code ? *code : -1);
            phone = zarn::platform::Process();
        }
        MapWatch watch;
        auto start = steady_clock::now();
        if (!watch.Open() || !phone.Start({argv[1]})) return 1;
        watch.WaitForMapped("Marvoline", 10000);
        shownMs[run] = duration<double, std::milli>(steady_clock::now() - start).count();
    }
    bool registered = cm.WaitForMessage(0x0001, 10000).has_value();  // the second start's
    std::this_thread::sleep_for(seconds(2));  // the registration exchange settles
    long rssKb = StatusValue("/proc/" + std::to_string(phone.Pid()) + "/status", "VmRSS:");
    long before = ContextSwitches(phone.Pid());
    std::this_thread::sleep_for(seconds(10));
    long after = ContextSwitches(phone.Pid());

    std::printf(
        "window shown after exec:     %.0f ms first start, %.0f ms next start (goal < 500 ms)\n",
        shownMs[0], shownMs[1]);
    std::printf("resident memory after start: %.1f MB\n", rssKb / 1024.0);
    std::printf("idle wake-ups (registered=%s): %.1f per second (goal < 5)\n",
                registered ? "yes" : "no", (after - before) / 10.0);
    kill(phone.Pid(), SIGTERM);
    auto code = phone.Wait(10000);
    std::printf("exit after SIGTERM:          %s\n",
                code ? std::to_string(*code).c_str() : "did not end");
    std::string cleanup = std::string("rm -rf ") + home;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
