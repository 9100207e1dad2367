#include "SharedMemoryApi.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "Paths.h"
#include "Skinny.h"
#include "Utf8.h"
#include "ZarnApp.h"
#include "zarn/zarn_api.h"

namespace zarn::api {

ApiNames DefaultNames() {
    const char* suffix = std::getenv("ZARN_API_SUFFIX");
    std::string s = suffix ? suffix : "";
    return {ZARN_API_SHM_NAME + s, ZARN_API_EVENTS_NAME + s,
            platform::JoinPath(platform::RuntimeDir(), ZARN_API_SOCKET_NAME + s)};
}

namespace {

bool EqualNoCase(char a, char b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(a) == fold(b);
}

// The request begins with the keyword (ASCII, letter case ignored).
bool HasKeyword(std::string_view request, std::string_view keyword) {
    if (request.size() < keyword.size()) return false;
    for (size_t i = 0; i < keyword.size(); ++i)
        if (!EqualNoCase(request[i], keyword[i])) return false;
    return true;
}

std::string Trim(const std::string& text) {
    static const char* kBlanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

uint32_t* Word(void* block, int offset) {
    return reinterpret_cast<uint32_t*>(static_cast<char*>(block) + offset);
}

// "name (uid)", or the bare uid when it has no name.
std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
    return std::to_string(uid);
}

void WakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

constexpr auto kFollowerWait = std::chrono::milliseconds(ZARN_API_FOLLOWER_WAIT_MS);
// A follower's process that ends while the phone waits for it is noticed
// within this time.
constexpr auto kFollowerCheck = std::chrono::milliseconds(50);

}  // namespace

void WriteText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8CharLength(text, i);
        if (out + (n ? n : 1) > size - 1) break;
        if (n == 0) {
            field[out++] = '?';
            ++i;
        } else {
            std::memcpy(field + out, text.data() + i, n);
            out += n;
            i += n;
        }
    }
}

std::string DtmfDigits(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (char k = CSkinny::KeypadChar(c)) digits += k;
    return digits;
}

}  // namespace zarn::api

using namespace zarn::api;

CSharedMemoryApi::CSharedMemoryApi(IApiPhone& phone, zarn::api::ApiNames names)
    : m_phone(phone), m_names(std::move(names)) {
    m_block = CreateBlock(m_names.block, ZARN_API_SHM_SIZE);
    m_events = CreateBlock(m_names.events, ZARN_API_EVENTS_SIZE);
    m_sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

CSharedMemoryApi::~CSharedMemoryApi() {
    {
        std::lock_guard lock(m_reportLock);
        m_stopping = true;
    }
    m_heldChanged.notify_all();
    if (m_reporter.joinable()) m_reporter.join();  // writes what it held, without waiting
    if (m_block) {
        munmap(m_block, ZARN_API_SHM_SIZE);
        shm_unlink(m_names.block.c_str());
    }
    if (m_events) {
        munmap(m_events, ZARN_API_EVENTS_SIZE);
        shm_unlink(m_names.events.c_str());
    }
}

// A block left by a phone that did not exit cleanly is removed first; a name
// held by another user stays theirs (its object cannot be unlinked, and the
// exclusive create then fails), so no other user's block is ever written.
// That is said on standard error too: the user's programs get no reports.
void* CSharedMemoryApi::CreateBlock(const std::string& name, size_t size) {
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const std::string file = "/dev/shm/" + name.substr(name.rfind('/') + 1);
        if (error == EEXIST && lstat(file.c_str(), &st) == 0 && st.st_uid != geteuid()) {
            std::string message = "API - shared memory " + name + " is held by user " +
                                  UserName(st.st_uid) +
                                  "; other programs get no reports from this phone";
            theApp.Trace(message);
            std::fprintf(stderr, "ZARN: %s\n", message.c_str());
        } else {
            theApp.TraceF("API - cannot create shared memory %s: %s", name.c_str(),
                          std::strerror(error));
        }
        return nullptr;
    }
    void* block = nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block == MAP_FAILED) block = nullptr;
    }
    if (!block) {
        theApp.TraceF("API - cannot map shared memory %s: %s", name.c_str(), std::strerror(errno));
        shm_unlink(name.c_str());
    }
    close(fd);
    return block;
}

void CSharedMemoryApi::RaiseEvent(const StationEvent& event) {
    RaiseEvent(event.code, static_cast<int32_t>(event.callRef), event.text1, event.text2,
               event.text3, event.text4, event.number1, event.number2, event.number3);
}

void CSharedMemoryApi::RaiseEvent(int code, int32_t callRef, const std::string& text1,
                                  const std::string& text2, const std::string& text3,
                                  const std::string& text4, int32_t number1, int32_t number2,
                                  int32_t number3) {
    // The report is composed aside, then copied in word by word between the
    // two steps of the sequence counter.
    Report composed;
    composed.code = code;
    char* report = reinterpret_cast<char*>(composed.words.data());
    uint32_t pid = static_cast<uint32_t>(getpid());
    int32_t code32 = code;
    std::memcpy(report + ZARN_API_OFF_PID, &pid, 4);
    std::memcpy(report + ZARN_API_OFF_CODE, &code32, 4);
    WriteText(report + ZARN_API_OFF_TEXT1, ZARN_API_TEXT_SIZE, text1);
    WriteText(report + ZARN_API_OFF_CALLREF, ZARN_API_TEXT_SIZE,
              callRef ? std::to_string(callRef) : std::string());
    WriteText(report + ZARN_API_OFF_TEXT2, ZARN_API_TEXT_SIZE, text2);
    WriteText(report + ZARN_API_OFF_TEXT3, ZARN_API_TEXT_SIZE, text3);
    WriteText(report + ZARN_API_OFF_TEXT4, ZARN_API_TEXT_SIZE, text4);
    std::memcpy(report + ZARN_API_OFF_NUMBER1, &number1, 4);
    std::memcpy(report + ZARN_API_OFF_NUMBER2, &number2, 4);
    std::memcpy(report + ZARN_API_OFF_NUMBER3, &number3, 4);

    // The caller may hold the station lock: a report that must wait for a
    // follower is held and written by the reporting thread, in order.
    std::lock_guard lock(m_reportLock);
    if (m_held.empty() && FollowersHaveCopied(false)) {
        Write(composed);
        return;
    }
    m_held.push_back(composed);
    if (!m_reporter.joinable()) m_reporter = std::thread([this] { ReporterMain(); });
    m_heldChanged.notify_all();
}

void CSharedMemoryApi::ReporterMain() {
    pthread_setname_np(pthread_self(), "api-report");
    std::unique_lock lock(m_reportLock);
    for (;;) {
        m_heldChanged.wait(lock, [this] { return m_stopping || !m_held.empty(); });
        if (m_held.empty()) return;
        if (!m_stopping) {
            lock.unlock();
            FollowersHaveCopied(true);
            if (m_beforeHeldWrite) m_beforeHeldWrite();
            lock.lock();
        }
        Write(m_held.front());
        m_held.pop_front();
    }
}

void CSharedMemoryApi::Write(const Report& report) {
    const int code = report.code;
    const uint32_t* words = report.words.data();
    uint32_t* seq = m_events ? Word(m_events, ZARN_API_EV_SEQ) : nullptr;
    uint32_t before = seq ? __atomic_load_n(seq, __ATOMIC_RELAXED) : 0;
    if (m_block) {
        // Odd while writing: readers that copied meanwhile see the counter
        // move and copy again.
        if (seq) __atomic_store_n(seq, before + 1, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_RELEASE);
        auto* block = static_cast<uint32_t*>(m_block);
        for (size_t i = 0; i < ZARN_API_SHM_SIZE / 4; ++i)
            __atomic_store_n(&block[i], words[i], __ATOMIC_RELAXED);
        if (seq) __atomic_store_n(seq, before + 2, __ATOMIC_RELEASE);
    }
    if (!m_events) return;
    // The connected word is set before the report is announced, so that a
    // reader woken by the report finds the word matching its code.
    uint32_t connected = code == ZARN_EVENT_CONNECTED ? 1 : 0;
    uint32_t* connectedWord = Word(m_events, ZARN_API_EV_CONNECTED);
    bool connectedChanged =
        __atomic_exchange_n(connectedWord, connected, __ATOMIC_RELEASE) != connected;
    uint32_t* reports = Word(m_events, ZARN_API_EV_REPORTS);
    __atomic_fetch_add(reports, 1, __ATOMIC_RELEASE);
    WakeAll(reports);
    if (connectedChanged) WakeAll(connectedWord);
}

// The block holds one report: the next one waits until every follower has
// copied the last, for at most the follower wait. A follower whose process
// has ended, or that did not copy in time, loses its slot; it finds the
// reports it missed counted and takes a slot again. Without `wait`, tells
// whether the next report can be written now.
bool CSharedMemoryApi::FollowersHaveCopied(bool wait) {
    if (!m_events) return true;
    const uint32_t latest = __atomic_load_n(Word(m_events, ZARN_API_EV_REPORTS), __ATOMIC_ACQUIRE);
    const auto deadline = std::chrono::steady_clock::now() + kFollowerWait;
    for (int slot = 0; slot < ZARN_API_FOLLOWER_SLOTS; ++slot) {
        uint32_t* owner = Word(m_events, ZARN_API_EV_FOLLOWERS + slot * ZARN_API_FOLLOWER_SIZE);
        uint32_t* copied = owner + 1;
        for (;;) {
            uint32_t pid = __atomic_load_n(owner, __ATOMIC_ACQUIRE);
            if (pid == 0) break;
            uint32_t count = __atomic_load_n(copied, __ATOMIC_ACQUIRE);
            if (static_cast<int32_t>(count - latest) >= 0) break;  // it has the last report
            const bool gone = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (gone || (wait && left <= std::chrono::nanoseconds::zero())) {
                if (__atomic_compare_exchange_n(owner, &pid, 0u, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_RELAXED))
                    theApp.TraceF("API - follower %u %s; reports no longer wait for it", pid,
                                  gone ? "has ended" : "did not copy a report in time");
                break;
            }
            if (!wait) return false;
            const auto nap = std::min<std::chrono::nanoseconds>(left, kFollowerCheck);
            timespec timeout{static_cast<time_t>(nap.count() / 1000000000),
                             static_cast<long>(nap.count() % 1000000000)};
            syscall(SYS_futex, copied, FUTEX_WAIT, count, &timeout, nullptr, 0);
        }
    }
    return true;
}

int CSharedMemoryApi::ExecuteRequest(const std::string& text) {
    bool hasStation = m_phone.HasStation();
    std::string request = Trim(text);
    theApp.TraceF("API execute request [%s]", request.c_str());
    if (request.empty()) {
        theApp.Trace("API - empty request string, exiting...");
        return ZARN_API_RESULT_EMPTY;
    }
    if (!hasStation) {
        theApp.Trace("API - no Skinny object exists, exiting...");
        return ZARN_API_RESULT_NO_STATION;
    }
    // Keywords compare over their own length only; "EndCall" must stand alone.
    auto argument = [&](std::string_view keyword) { return request.substr(keyword.size()); };
    if (HasKeyword(request, "MakeCall:")) {
        std::string number = argument("MakeCall:");
        if (number.empty()) {
            theApp.Trace("API - no number to dial, exiting...");
            return ZARN_API_RESULT_MISSING_ARGUMENT;
        }
        m_phone.MakeCall(number);
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "AcceptCall")) {
        m_phone.AcceptCall();
        return ZARN_API_RESULT_DONE;
    }
    if (request.size() == 7 && HasKeyword(request, "EndCall")) {
        m_phone.EndCall();
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "TransferCall:")) {
        std::string target = argument("TransferCall:");
        if (target.empty()) {
            theApp.Trace("API - no number to transfer to, exiting...");
            return ZARN_API_RESULT_MISSING_ARGUMENT;
        }
        Transfer(target);
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "AllowSoftphonePopup:")) {
        std::string value = argument("AllowSoftphonePopup:");
        bool allow = !(value.size() == 5 && HasKeyword(value, "false"));
        m_phone.SetAllowPopup(allow);
        theApp.Trace(allow ? "API - AllowSoftphonePopup - yes" : "API - AllowSoftphonePopup - no");
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "SendDTMFDigits:")) {
        std::string digits = argument("SendDTMFDigits:");
        if (digits.empty()) {
            theApp.Trace("API - no digits to send, exiting...");
            return ZARN_API_RESULT_MISSING_ARGUMENT;
        }
        std::string dtmf = DtmfDigits(digits);
        theApp.TraceF("API - will send these digits [%s]", dtmf.c_str());
        m_phone.SendDialDigits(dtmf);
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "HoldCall")) {
        m_phone.HoldCall();
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "ResumeCall")) {
        m_phone.ResumeCall();
        return ZARN_API_RESULT_DONE;
    }
    if (HasKeyword(request, "IgnoreCall")) {
        if (m_phone.IsRingIn()) m_phone.StopRinger();
        return ZARN_API_RESULT_DONE;
    }
    theApp.Trace("API - Unknown request, exiting...");
    return ZARN_API_RESULT_UNKNOWN;
}

// The view starts the transfer, the reports follow 50 ms apart, and the view
// completes it 50 ms after the second; the user-interface thread waits
// meanwhile, as callers of this request expect its reports in that order.
void CSharedMemoryApi::Transfer(const std::string& target) {
    int32_t callRef = static_cast<int32_t>(m_phone.FirstCallRef());
    m_phone.TransferCall(target);
    m_sleep(kTransferStepMs);
    RaiseEvent(ZARN_EVENT_TRANSFER_STARTED, callRef, target);
    m_sleep(kTransferStepMs);
    RaiseEvent(ZARN_EVENT_TRANSFER_DIALED);
    m_sleep(kTransferStepMs);
    m_phone.CompleteTransfer();
}
