// The voice path in one run, one line per figure:
//   G.711 call: per-phone CPU of a call, the floor for the same work, ratio
//   G.729+AEC call: the same with the G.729 codec and the echo canceller
//   registration: the whole exchange with a local CallManager
//   mouth-to-ear: one-way delay with the default settings
// A call is two phones' media (the channels the stations make) on loopback
// with file devices; its CPU is the process's thread time per call-second,
// halved, the median of five calls. With each call line a second line gives
// the wake-ups (voluntary context switches) per call-second of one phone's
// threads, by thread name: a count that does not depend on the machine's load. The floor is one
// thread doing one phone's per-packet work for both directions (read 20 ms from a file device, VAD,
// echo canceller, encode, send RTP over loopback, receive, jitter buffer, decode, write) with one
// wake-up per 20 ms: the cost of the arithmetic and the system calls without the hand-overs between
// threads. Exits non-zero when the station does not register or no click reaches the ear.
// Usage: bench_voice [call seconds, default 60] [speed of the file devices, default 4]
// [calls|registration|delay: that line only]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "CallManagerReplies.h"
#include "CallRig.h"
#include "EchoCanceller.h"
#include "G711Codec.h"
#include "G729Codec.h"
#include "JitterBuffer.h"
#include "RtpPacket.h"
#include "ScriptedCallManager.h"
#include "Skinny.h"
#include "StationMessages.h"
#include "VoiceActivityDetector.h"
#include "Window.h"

namespace {

using namespace zarn::bench;
using zarn::testsupport::Bytes;

constexpr int kEchoTailMs = 64;     // [ms] the canceller on, as a profile sets it
constexpr double kWarmSeconds = 2;  // [s] of call time before measuring
constexpr uint32_t kPacketMs = 20;  // [ms]
constexpr uint32_t kSamples = 160;  // per packet at 8000 Hz
constexpr int kRuns = 5;            // median of
constexpr int kRegistrations = 7;   // median of

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

using WakeCounts = std::map<std::string, double>;

// Voluntary context switches of each thread of the process, summed by thread name.
WakeCounts ThreadWakeups() {
    WakeCounts byName;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        double switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches = std::atof(line.c_str() + 24);
        }
        byName[name] += switches;
    }
    return byName;
}

// Per-phone CPU of a call [% of one core]; `wakeups` gets each thread's
// wake-ups per call-second of one phone.
double CallCpuPercent(int32_t kind, int echoTailMs, double callSeconds, double speed,
                      WakeCounts& wakeups) {
    zarn::testsupport::TempHome home;
    const auto voice = GlidingTone(size_t(8000 * (callSeconds + kWarmSeconds + 2)), 1);
    const auto other = GlidingTone(voice.size(), 7);
    Call call(home, kind, speed, echoTailMs, voice, other);
    WaitCallSeconds(kWarmSeconds, speed);
    const WakeCounts wake0 = ThreadWakeups();
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = Steady::now();
    WaitCallSeconds(callSeconds, speed);
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
    wakeups.clear();
    for (const auto& [name, count] : ThreadWakeups()) {
        const auto before = wake0.find(name);
        const double n = count - (before == wake0.end() ? 0 : before->second);
        wakeups[name] = n / (2 * wall * speed);
    }
    return 100.0 * cpu / (2 * wall * speed);
}

// The floor's playback: decodes at once and writes to the (unpaced) output;
// each buffer completes one packet period later, as a device plays it.
class DecodingSink final : public IAudioPlaySink {
public:
    explicit DecodingSink(zarn::media::IPcmOutput& out) : m_out(out) {}
    int Play(int codecClass, int variant, const uint8_t* data, uint32_t length, int, uint32_t*,
             uint32_t value) override {
        CAudioCodec& codec = codecClass == 2 ? static_cast<CAudioCodec&>(m_g729) : m_g711;
        uint32_t produced = 0;
        codec.Decode(data, length, m_pcm, sizeof m_pcm, variant == 1 ? kLawA : kLawMu, &produced,
                     nullptr);
        m_out.Write(reinterpret_cast<const uint8_t*>(m_pcm), produced);
        m_pending.push_back(value);
        return 0;
    }
    int PlaySilence(int ms, int, uint32_t value) override {
        std::memset(m_pcm, 0, sizeof m_pcm);
        m_out.Write(reinterpret_cast<const uint8_t*>(m_pcm), size_t(ms) * 16);
        m_pending.push_back(value ? value : uint32_t(ms));
        return 0;
    }
    int Flush() override { return 0; }
    void AddListener(Listener fn, void* context) override {
        m_listener = fn;
        m_context = context;
    }
    void RemoveListener(Listener, void*) override { m_listener = nullptr; }
    // The oldest buffer has played.
    void CompleteOne() {
        if (m_pending.empty()) return;
        const uint32_t value = m_pending.front();
        m_pending.pop_front();
        if (m_listener) m_listener(m_context, value, nullptr, 0, value);
    }
    // The PCM last handed to the device: the echo canceller's far end.
    const int16_t* LastPcm() const { return m_pcm; }

private:
    zarn::media::IPcmOutput& m_out;
    CG711Codec m_g711;
    CG729Codec m_g729;
    int16_t m_pcm[kSamples * 4] = {};
    std::deque<uint32_t> m_pending;  // completion values in the device
    Listener m_listener = nullptr;
    void* m_context = nullptr;
};

// One phone's per-packet work on one thread [% of one core per call-second].
double FloorCpuPercent(int32_t kind, bool echo, double callSeconds, double speed) {
    zarn::testsupport::TempHome home;
    const auto voice = GlidingTone(size_t(8000 * (callSeconds + 2)), 1);
    zarn::media::WriteWavFile(home.File("mouth.wav"), voice);
    auto capture = WavBackend(home.File("mouth.wav"), "", speed);
    auto playback = WavBackend("", home.File("ear.wav"), 0.0);  // not paced
    zarn::media::PcmFormat format;
    format.rate = 8000;
    format.channels = 1;
    format.bits = 16;
    int error = 0;
    auto in = capture->OpenInput(format, error);
    auto out = playback->OpenOutput(format, error);
    if (!in || !out) {
        std::fprintf(stderr, "bench_voice: cannot open the file devices (%d)\n", error);
        return 0;
    }

    double percent = 0;
    std::thread worker([&] {
        const bool g729 = kind == kCodecKindG729;
        const int codecClass = g729 ? 2 : 1;
        const int variant = kind == kCodecKindALaw ? 1 : (g729 ? 3 : 2);
        const int law = kind == kCodecKindALaw ? kLawA : kLawMu;
        CG711Codec g711;
        CG729Codec g729codec;
        CAudioCodec& encoder = g729 ? static_cast<CAudioCodec&>(g729codec) : g711;
        CVoiceActivityDetector vad;
        EchoCancellerState* canceller = echo ? EchoCancellerCreate(kEchoTailMs, 80) : nullptr;
        DecodingSink sink(*out);
        CJitterBuffer jitter(8, kPacketMs, nullptr, zarn::platform::SystemClock::Instance(), &sink,
                             false);
        jitter.Start();
        jitter.Play();
        const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
        socklen_t toLength = sizeof to;
        getsockname(rx, reinterpret_cast<sockaddr*>(&to), &toLength);

        int16_t pcm[kSamples];
        uint8_t coded[kSamples], packet[512], received[2304];
        uint16_t sequence = 0;
        uint32_t timestamp = 0;
        const auto packets = size_t(callSeconds * 1000 / kPacketMs);
        const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wall0 = Steady::now();
        for (size_t i = 0; i < packets; ++i) {
            // The one wake-up: the capture device has 20 ms.
            if (in->Read(reinterpret_cast<uint8_t*>(pcm), sizeof pcm) != sizeof pcm) break;
            sink.CompleteOne();  // and the device has played 20 ms
            vad.Detect(pcm, kSamples);
            if (canceller)
                for (uint32_t off = 0; off < kSamples; off += 80)
                    EchoCancellerProcess(canceller, pcm + off, sink.LastPcm() + off, 80);
            uint32_t codedBytes = 0;
            encoder.Encode(pcm, sizeof pcm, coded, sizeof coded, law, &codedBytes, nullptr);
            timestamp += kSamples;
            RTPBlock block{kind, 1, coded, codedBytes, timestamp};
            const size_t length =
                BuildRTPPacket(packet, sizeof packet, sequence++, 0x5A524E, false, &block, 1);
            sendto(tx, packet, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            for (;;) {
                const ssize_t n = recv(rx, received, sizeof received, 0);
                if (n <= 0) break;
                RTPBlock blocks[2];
                size_t count = 0;
                if (!ParseRTPPacket(received, size_t(n), blocks, 2, &count) || !count) continue;
                const RTPBlock& primary = blocks[count - 1];
                jitter.PutRtp(codecClass, variant, primary.pData, primary.nLength,
                              primary.nTimestamp);
            }
            jitter.PlayoutStep();
        }
        const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
        percent = 100.0 * cpu / (wall * speed);
        jitter.Stop();
        close(tx);
        close(rx);
        EchoCancellerDestroy(canceller);
    });
    worker.join();
    return percent;
}

// The whole registration exchange with a local CallManager [ms]: from the
// station's Register until it reports itself registered; -1 when it does not.
double RegistrationMs() {
    zarn::testsupport::TempHome home;
    zarn::testsupport::ScriptedCallManager cm;
    cm.AcceptSeveral(true);
    AnswerRegistration(cm);
    std::vector<double> times;
    for (int i = 0; i < kRegistrations; ++i) {
        zarn::platform::QueueWindow view;
        CSkinnySettings settings;
        settings.sLocalIpAddress = "127.0.0.1";
        auto station = std::make_unique<CSkinny>(view.Handle(), 0, cm.Port(), cm.Address(),
                                                 "00AB12CD34EF", 7, settings);
        const auto start = Steady::now();
        if (!station->Register() || !view.WaitFor(WM_SKINNY_REGISTERED, 10000)) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        station.reset();
    }
    return Median(times);
}

void PrintCall(const char* name, int32_t kind, int echoTailMs, double seconds, double speed) {
    std::vector<double> call, floor;
    std::map<std::string, std::vector<double>> wakeups;
    for (int i = 0; i < kRuns; ++i) {
        WakeCounts run;
        call.push_back(CallCpuPercent(kind, echoTailMs, seconds, speed, run));
        for (const auto& [thread, n] : run) wakeups[thread].push_back(n);
        floor.push_back(FloorCpuPercent(kind, echoTailMs > 0, seconds, speed));
    }
    const double c = Median(call), f = Median(floor);
    std::printf("%s call: %.2f %% of a core per phone, floor %.2f %%, ratio %.2f\n", name, c, f,
                f > 0 ? c / f : 0.0);
    double total = 0;
    std::string perThread;
    for (const auto& [thread, runs] : wakeups) {
        const double n = Median(runs);
        if (n < 0.5) continue;
        total += n;
        perThread += " " + thread + " " + std::to_string(int(n + 0.5));
    }
    std::printf("%s call: %.0f wake-ups per call-second per phone (floor 50):%s\n", name, total,
                perThread.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const double speed = argc > 2 ? std::atof(argv[2]) : 4;
    if (seconds <= 0 || speed <= 0) {
        std::fprintf(stderr, "usage: bench_voice [call seconds > 0] [speed > 0]\n");
        return 2;
    }
    const std::string only = argc > 3 ? argv[3] : "";
    if (only.empty() || only == "calls") {
        PrintCall("G.711", kCodecKindMuLaw, 0, seconds, speed);
        PrintCall("G.729+AEC", kCodecKindG729, kEchoTailMs, seconds, speed);
    }
    bool ok = true;
    if (only.empty() || only == "registration") {
        const double ms = RegistrationMs();
        if (ms < 0)
            std::printf("registration: did not register\n");
        else
            std::printf("registration: %.1f ms\n", ms);
        ok = ms >= 0;
    }
    if (only.empty() || only == "delay") {
        zarn::testsupport::TempHome home;
        const MouthToEarDelay delay = MeasureMouthToEar(home, 7.5);
        if (delay.clicks == 0)
            std::printf("mouth-to-ear: no click heard\n");
        else
            std::printf("mouth-to-ear: %.0f ms\n", delay.meanMs);
        ok = ok && delay.clicks > 0;
    }
    return ok ? 0 : 1;
}
