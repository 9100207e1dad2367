// The phone window's cost against a bare Qt window started in the same run:
// time from exec to the window mapped, resident memory after start, and
// wake-ups per second (context switches of every thread) of a registered
// idle phone and of one whose CallManager went away. Runs the real ZARN on
// $DISPLAY (scripts/bench.sh gives it an Xvfb) against the scripted
// CallManager on an address of its own in 127.0.0.0/8; its TFTP server is
// that address, where no TFTP server answers, so provisioning falls back to
// the last CallManager. Exits non-zero when the phone does not register or
// does not end on SIGTERM.
// Usage: bench_window <path of ZARN> <path of bench_bare_window> [idle seconds]
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "RegistryKey.h"
#include "ScriptedCallManager.h"
#include "TempHome.h"
#include "XMapWatch.h"

using namespace std::chrono;
using zarn::testsupport::Frame;
using zarn::testsupport::FrameMessage;
using zarn::testsupport::MessageBytes;
using zarn::testsupport::ScriptedCallManager;

namespace {

constexpr uint32_t kTimeDateReq = 0x0D;  // the station's last request of a registration
constexpr int kWaitMs = 20000;

long StatusValue(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

double ResidentMb(pid_t pid) {
    return StatusValue("/proc/" + std::to_string(pid) + "/status", "VmRSS:") / 1024.0;
}

struct ThreadCounts {
    long all = 0, voluntary = 0;
    int threads = 0;
};

// Context switches of every thread of a process, sampled often enough that a
// thread that ends within the window keeps nearly all of its count.
class WakeupCounter {
public:
    explicit WakeupCounter(pid_t pid) : m_pid(pid) {}

    void Sample(bool first) {
        std::string dir = "/proc/" + std::to_string(m_pid) + "/task";
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string task = dir + "/" + e->d_name;
            long voluntary = StatusValue(task + "/status", "voluntary_ctxt_switches:");
            long n = voluntary + StatusValue(task + "/status", "nonvoluntary_ctxt_switches:");
            auto [it, added] = m_threads.try_emplace(std::atoi(e->d_name));
            if (added) {
                it->second.name = FirstLine(task + "/comm");
                // A thread born in the window counts whole.
                it->second.first = first ? n : 0;
                it->second.firstVoluntary = first ? voluntary : 0;
            }
            it->second.last = std::max(it->second.last, n);
            it->second.lastVoluntary = std::max(it->second.lastVoluntary, voluntary);
        }
        closedir(d);
    }

    // Wake-ups per second of the whole process, and by thread name (all,
    // voluntary, threads).
    double Measure(int seconds, std::map<std::string, ThreadCounts>& byName) {
        m_threads.clear();
        Sample(true);
        auto start = steady_clock::now(), end = start + std::chrono::seconds(seconds);
        while (steady_clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(100));
            Sample(false);
        }
        long total = 0;
        for (const auto& [tid, t] : m_threads) {
            total += t.last - t.first;
            ThreadCounts& counts = byName[t.name];
            counts.all += t.last - t.first;
            counts.voluntary += t.lastVoluntary - t.firstVoluntary;
            ++counts.threads;
        }
        return static_cast<double>(total) / seconds;
    }

private:
    struct Thread {
        std::string name;
        long first = 0, last = 0, firstVoluntary = 0, lastVoluntary = 0;
    };
    pid_t m_pid;
    std::map<pid_t, Thread> m_threads;
};

// The X server of $DISPLAY, from its lock file; 0 when unknown.
pid_t XServerPid() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return 0;
    std::string number(display + 1);
    number = number.substr(0, number.find('.'));
    std::string text = FirstLine("/tmp/.X" + number + "-lock");
    return static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Wake-ups of the phone, of the bare window and of the X server over one window.
void MeasureIdle(const char* what, pid_t phone, pid_t bare, int seconds) {
    std::map<std::string, ThreadCounts> phoneThreads, bareThreads, xThreads;
    double bareRate = 0, xRate = 0;
    std::thread other([&] {
        if (bare > 0) bareRate = WakeupCounter(bare).Measure(seconds, bareThreads);
    });
    std::thread server([&] {
        if (pid_t x = XServerPid(); x > 0) xRate = WakeupCounter(x).Measure(seconds, xThreads);
    });
    double rate = WakeupCounter(phone).Measure(seconds, phoneThreads);
    other.join();
    server.join();
    if (bare > 0)
        std::printf("%s: %.2f wake-ups/s, bare window %.2f\n", what, rate, bareRate);
    else
        std::printf("%s: %.2f wake-ups/s\n", what, rate);
    // Voluntary switches are the thread's own waits; the rest are preemptions
    // on a busy machine.
    for (const auto& [name, v] : phoneThreads)
        std::printf("  thread %-16s %6.2f /s, voluntary %6.2f /s (%d thread%s)\n", name.c_str(),
                    static_cast<double>(v.all) / seconds,
                    static_cast<double>(v.voluntary) / seconds, v.threads,
                    v.threads == 1 ? "" : "s");
    std::printf("  X server          %6.2f /s\n", xRate);
    std::fflush(stdout);
}

// Starts a program and waits until its window titled `title` is mapped [ms].
double StartAndMap(zarn::platform::Process& process, const std::vector<std::string>& argv,
                   const std::string& title) {
    MapWatch watch;
    auto start = steady_clock::now();
    if (!watch.Open() || !process.Start(argv) || !watch.WaitForMapped(title, kWaitMs)) return -1;
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

// SIGTERM, as a desktop session ends it; the exit status, or nullopt when it did not end.
std::optional<int> Stop(zarn::platform::Process& process, const char* what) {
    auto closing = steady_clock::now();
    kill(process.Pid(), SIGTERM);
    std::optional<int> code = process.Wait(10000);
    std::string how = code                       ? "exit " + std::to_string(*code)
                      : process.KilledBySignal() ? std::string("ended by the signal")
                                                 : std::string("did not end");
    std::printf("%s closed in %.0f ms (%s)\n", what,
                duration<double, std::milli>(steady_clock::now() - closing).count(), how.c_str());
    if (!code && !process.KilledBySignal()) process.Kill();
    return code;
}

// A whole registration with line 1, and keepalives.
void AnswerRegistration(ScriptedCallManager& cm) {
    cm.AutoReply(0x01,
                 {FrameMessage(MessageBytes(16).U32At(0, 0x81).U32At(4, 30).TextAt(8, "M/D/YA")),
                  Frame(0x9B)});
    cm.AutoReply(
        0x0E, {FrameMessage(
                  MessageBytes(18).U32At(0, 0x97).U32At(8, 1).U32At(12, 1).BytesAt(16, {1, 9}))});
    cm.AutoReply(0x28, {Frame(0x108)});
    cm.AutoReply(0x0C, {FrameMessage(MessageBytes(116).U32At(0, 0x93).U32At(108, 1))});
    cm.AutoReply(0x25, {Frame(0x109)});
    cm.AutoReply(
        0x0B, {FrameMessage(MessageBytes(112).U32At(0, 0x92).U32At(4, 1).TextAt(8, "4001").TextAt(
                  32, "Phone"))});
    cm.AutoReply(0x00, {Frame(0x100)});
}

int Fail(const char* why) {
    std::fprintf(stderr, "bench_window: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr,
                     "usage: DISPLAY=... bench_window <path of ZARN> <path of "
                     "bench_bare_window> [idle seconds]\n");
        return 2;
    }
    const std::string program = argv[1], bareProgram = argv[2];
    const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
    if (idleSeconds <= 0) return Fail("idle seconds must be above 0");
    zarn::testsupport::TempHome home;
    std::string runtime = home.File("run");
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    const std::string address = "127.0." + std::to_string(getpid() % 250 + 1) + ".61";
    auto cm = std::make_unique<ScriptedCallManager>(address);
    AnswerRegistration(*cm);
    {
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        key.SetString("IpAddress", address);
        key.SetString("Port", std::to_string(cm->Port()));
        key.SetString("MacAddress", "00163E5A0B1C");
        key.SetString("TftpServer", address);  // no TFTP server there
    }

    // The first start makes the settings store; the second is a day's start.
    zarn::platform::Process phone;
    if (StartAndMap(phone, {program}, "Marvoline") < 0)
        return Fail("the phone window never showed");
    if (!cm->WaitForMessage(kTimeDateReq, kWaitMs)) return Fail("the phone did not register");
    if (Stop(phone, "registered phone") != std::optional<int>(0))
        return Fail("the phone did not end with 0 on SIGTERM");
    phone = zarn::platform::Process();

    zarn::platform::Process bare;
    const double bareMs = StartAndMap(bare, {bareProgram}, "bare window");
    if (bareMs < 0) return Fail("the bare window never showed");
    const double shownMs = StartAndMap(phone, {program}, "Marvoline");
    if (shownMs < 0) return Fail("the phone window never showed");
    std::printf("window start-up: %.0f ms, bare window %.0f ms, ratio %.2f\n", shownMs, bareMs,
                shownMs / bareMs);
    if (!cm->WaitForMessage(kTimeDateReq, kWaitMs)) return Fail("the phone did not register");
    std::this_thread::sleep_for(seconds(3));  // the registration exchange settles
    const double phoneMb = ResidentMb(phone.Pid()), bareMb = ResidentMb(bare.Pid());
    std::printf("window memory: %.1f MB, bare window %.1f MB, ratio %.2f\n", phoneMb, bareMb,
                phoneMb / bareMb);
    std::fflush(stdout);
    MeasureIdle("idle registered", phone.Pid(), bare.Pid(), idleSeconds);

    // The CallManager goes away: the phone retries every 2 s.
    cm.reset();
    std::this_thread::sleep_for(seconds(5));
    MeasureIdle("idle unreachable", phone.Pid(), 0, idleSeconds);

    bool ended = Stop(phone, "unreachable phone") == std::optional<int>(0);
    Stop(bare, "bare window");
    return ended ? 0 : Fail("the phone did not end with 0 on SIGTERM");
}
