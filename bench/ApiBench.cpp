// Control API: how long a request takes from the moment it is written on
// the socket until its report is visible in the shared block (through the
// server's worker, a stand-in user-interface thread and the futex wake), and
// how many reports a reader can follow, each one whole, with a writer going
// as fast as it can and in step with the reader. Exits non-zero when the
// request socket does not start or a report is missing, wrong or mixed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ApiServer.h"
#include "SharedMemoryApi.h"
#include "TempHome.h"
#include "WorkerLoop.h"
#include "zarn/zarn_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// The station's part: dialling reports the call ringing out.
class RingOutPhone final : public IApiPhone {
public:
    CSharedMemoryApi* api = nullptr;
    bool HasStation() override { return true; }
    void MakeCall(const std::string& number) override {
        api->RaiseEvent(ZARN_EVENT_RINGOUT, 1001, "", number);
    }
    void AcceptCall() override {}
    void HoldCall() override {}
    void ResumeCall() override {}
    void TransferCall(const std::string&) override {}
    void CompleteTransfer() override {}
    void EndCall() override {}
    void SendDialDigits(const std::string&) override {}
    bool IsRingIn() override { return false; }
    void StopRinger() override {}
    uint32_t FirstCallRef() override { return 0; }
    void SetAllowPopup(bool) override {}
};

zarn::api::ApiNames Names(const zarn::testsupport::TempHome& home) {
    std::string tag = ".bench-" + std::to_string(getpid());
    return {"/ZARN_API_Shared_Memory" + tag, "/ZARN_API_Events" + tag, home.File("control.sock")};
}

void* MapShared(const std::string& name, size_t size) {
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// False when the socket did not start or a request's report was missing or wrong.
bool RequestToReport() {
    constexpr int kRequests = 5000;
    zarn::testsupport::TempHome home;
    auto names = Names(home);
    RingOutPhone phone;
    CSharedMemoryApi api(phone, names);
    phone.api = &api;
    // Stands in for the user-interface thread, where requests run.
    zarn::platform::WorkerLoop ui("ui");
    ui.Start();
    CApiServer server(
        names.socketPath, [&](const std::string& r) { return api.ExecuteRequest(r); },
        [&](std::function<void()> job) { ui.Post(std::move(job)); });
    if (!server.Start()) {
        std::printf("request socket failed\n");
        return false;
    }
    void* block = MapShared(names.block, ZARN_API_SHM_SIZE);
    void* events = MapShared(names.events, ZARN_API_EVENTS_SIZE);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, names.socketPath.c_str(), names.socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::string request = "MakeCall:600";
    std::string frame(4, '\0');
    frame[0] = static_cast<char>(request.size());
    frame += request;

    std::vector<double> micros;
    int wrong = 0;
    for (int i = 0; i < kRequests; ++i) {
        uint32_t seen = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
        auto start = Clock::now();
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        const bool reported = zarn_api_wait_word(events, ZARN_API_EV_REPORTS, seen, 5000);
        zarn_api_report report;
        zarn_api_read_report(block, events, &report);
        auto end = Clock::now();
        if (!reported || report.code != ZARN_EVENT_RINGOUT || std::strcmp(report.text2, "600") != 0)
            ++wrong;
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        char answer[4];
        recv(fd, answer, sizeof answer, MSG_WAITALL);
    }
    close(fd);
    std::printf(
        "request on the socket -> its report in the block (%d requests): median %.1f us, "
        "p90 %.1f us, p99 %.1f us, max %.1f us; wrong reports %d (goal: median < 1000 us)\n",
        kRequests, Percentile(micros, 0.5), Percentile(micros, 0.9), Percentile(micros, 0.99),
        Percentile(micros, 1.0), wrong);
    munmap(block, ZARN_API_SHM_SIZE);
    munmap(events, ZARN_API_EVENTS_SIZE);
    return wrong == 0;
}

// Every field of report n derives from n, so a copy mixing two reports shows.
struct Fields {
    std::string t1, t2, t3, t4;
};
Fields FieldsOf(int n) {
    std::string s = std::to_string(n);
    return {s, s + s,
            std::string(static_cast<size_t>(n % 120), static_cast<char>('a' + n % 26)) + s,
            std::string(static_cast<size_t>(127 - n % 100), 'z')};
}
void Raise(CSharedMemoryApi& api, int n) {
    Fields f = FieldsOf(n);
    api.RaiseEvent(1 + n % 20, n, f.t1, f.t2, f.t3, f.t4, n, -n, n ^ 0x5a5a);
}
bool Whole(const zarn_api_report& r) {
    int n = r.number1;
    Fields f = FieldsOf(n);
    return r.code == 1 + n % 20 && std::to_string(n) == r.callref && f.t1 == r.text1 &&
           f.t2 == r.text2 && f.t3 == r.text3 && f.t4 == r.text4 && r.number2 == -n &&
           r.number3 == (n ^ 0x5a5a);
}

// False when a copy mixed two reports or a report in step was missed.
bool ReportsFollowed() {
    constexpr int kReports = 1000000;
    zarn::testsupport::TempHome home;
    auto names = Names(home);
    RingOutPhone phone;
    CSharedMemoryApi api(phone, names);
    void* block = MapShared(names.block, ZARN_API_SHM_SIZE);
    void* events = MapShared(names.events, ZARN_API_EVENTS_SIZE);
    bool ok = true;

    // Free-running: the writer never waits; a reader wakes on the futex and
    // copies the latest report, another copies without waiting at all.
    {
        std::atomic<bool> done{false};
        std::atomic<long> woken{0}, distinct{0}, polled{0}, mixed{0};
        std::thread waiter([&] {
            uint32_t seen = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
            int last = 0;
            while (!done) {
                if (!zarn_api_wait_word(events, ZARN_API_EV_REPORTS, seen, 100)) continue;
                seen = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
                zarn_api_report r;
                zarn_api_read_report(block, events, &r);
                ++woken;
                if (!Whole(r)) ++mixed;
                if (r.number1 != last) ++distinct, last = r.number1;
            }
        });
        std::thread poller([&] {
            while (!done) {
                zarn_api_report r;
                zarn_api_read_report(block, events, &r);
                if (r.code == 0) continue;
                ++polled;
                if (!Whole(r)) ++mixed;
            }
        });
        auto start = Clock::now();
        for (int n = 1; n <= kReports; ++n) Raise(api, n);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        waiter.join();
        poller.join();
        std::printf(
            "free-running: %d reports in %.2f s (%.0f reports/s); the waiting reader woke "
            "%ld times and saw %ld distinct reports, the polling reader made %ld copies; "
            "copies mixing two reports: %ld (goal: 0 in a million)\n",
            kReports, seconds, kReports / seconds, woken.load(), distinct.load(), polled.load(),
            mixed.load());
        ok = mixed == 0;
    }

    // In step: the writer raises the next report only once the reader has
    // read the last one whole, so every report is followed.
    {
        constexpr int kStepped = 100000;
        std::atomic<int> acknowledged{0};
        std::atomic<long> mixed{0};
        // Taken before the writer starts, so that no report goes unnoticed.
        uint32_t first = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
        std::thread reader([&, seen = first]() mutable {
            for (int n = 1; n <= kStepped; ++n) {
                while (!zarn_api_wait_word(events, ZARN_API_EV_REPORTS, seen, 1000)) {
                }
                seen = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
                zarn_api_report r;
                zarn_api_read_report(block, events, &r);
                if (!Whole(r) || r.number1 != n) ++mixed;
                acknowledged.store(n, std::memory_order_release);
            }
        });
        auto start = Clock::now();
        for (int n = 1; n <= kStepped; ++n) {
            Raise(api, n);
            while (acknowledged.load(std::memory_order_acquire) != n) std::this_thread::yield();
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        reader.join();
        std::printf(
            "in step with a waiting reader: %d reports in %.2f s (%.0f reports/s "
            "followed one by one); reports missed or mixed: %ld\n",
            kStepped, seconds, kStepped / seconds, mixed.load());
        ok = ok && mixed == 0;
    }
    munmap(block, ZARN_API_SHM_SIZE);
    munmap(events, ZARN_API_EVENTS_SIZE);
    return ok;
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool requests = RequestToReport();
    const bool reports = ReportsFollowed();
    return requests && reports ? 0 : 1;
}
