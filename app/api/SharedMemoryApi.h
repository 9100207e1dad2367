#pragma once
// CSharedMemoryApi: the control API's phone side. Requests from other
// programs run through ExecuteRequest on the user-interface thread and act on
// the phone through IApiPhone. State reports (from the station through
// IStationEvents, from start-up, the close handler and the transfer request)
// go into the shared report block; the signal block's words announce them.
// Layout, codes and the reader's side: include/zarn/zarn_api.h.
//
// Threads: ExecuteRequest on the user-interface thread only; RaiseEvent from
// any thread (the station raises its reports under its own lock). RaiseEvent
// waits only for the report lock: a report that must wait for a follower
// (ZARN_API_FOLLOWER_WAIT_MS at most) is held, with any after it, and the
// reporting thread ("api-report", started when first needed) writes them in
// order.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ApiPhone.h"
#include "StationHost.h"
#include "zarn/zarn_api.h"

namespace zarn::api {

// Names of the control API's shared objects and socket. Tests give each
// phone its own; the application takes DefaultNames().
struct ApiNames {
    std::string block;       // report block, POSIX shared memory name ("/...")
    std::string events;      // signal block, POSIX shared memory name
    std::string socketPath;  // request socket
};

// "/ZARN_API_Shared_Memory", "/ZARN_API_Events" and control.sock in the
// runtime folder. $ZARN_API_SUFFIX, when set, is appended to all three so
// that tests of the whole program can run side by side.
ApiNames DefaultNames();

// Writes `text` into a zero-filled field of `size` bytes as UTF-8: a byte
// that is not part of a valid UTF-8 character becomes '?', and the text is
// cut on a character boundary to at most size - 1 bytes.
void WriteText(char* field, size_t size, const std::string& text);

// Digits of a "SendDTMFDigits:" argument: digits, '*' and '#' stay, letters
// become their keypad digit, anything else is dropped.
std::string DtmfDigits(const std::string& text);

}  // namespace zarn::api

class CSharedMemoryApi : public IStationEvents {
public:
    static constexpr int kTransferStepMs = 50;  // [ms] between the transfer steps

    // Creates both shared blocks afresh (zeroed, mode 0600); a failure is
    // traced and leaves that block out (reports then write nothing there).
    explicit CSharedMemoryApi(IApiPhone& phone,
                              zarn::api::ApiNames names = zarn::api::DefaultNames());
    // Unmaps and unlinks both blocks.
    ~CSharedMemoryApi() override;
    CSharedMemoryApi(const CSharedMemoryApi&) = delete;
    CSharedMemoryApi& operator=(const CSharedMemoryApi&) = delete;

    // One report: once every follower has copied the last one (at once, or
    // later from the reporting thread), every field rewritten in one step
    // for readers, then the report counter advanced and every waiter woken;
    // the connected word follows the code.
    void RaiseEvent(const StationEvent& event) override;
    void RaiseEvent(int code, int32_t callRef = 0, const std::string& text1 = {},
                    const std::string& text2 = {}, const std::string& text3 = {},
                    const std::string& text4 = {}, int32_t number1 = 0, int32_t number2 = 0,
                    int32_t number3 = 0);

    // Runs one request; returns its result code (ZARN_API_RESULT_*).
    int ExecuteRequest(const std::string& request);

    bool HasBlock() const { return m_block != nullptr; }
    bool HasEvents() const { return m_events != nullptr; }
    const zarn::api::ApiNames& Names() const { return m_names; }

    // How the transfer request waits between its steps (default: sleeps).
    void SetSleep(std::function<void(int ms)> sleep) { m_sleep = std::move(sleep); }
    // Runs on the reporting thread whenever it is about to write a held
    // report, after the followers have copied the last one (tests hold it
    // there). Set before the first report is held.
    void SetBeforeHeldWrite(std::function<void()> hook) { m_beforeHeldWrite = std::move(hook); }

private:
    static void* CreateBlock(const std::string& name, size_t size);
    struct Report {
        std::array<uint32_t, ZARN_API_SHM_SIZE / 4> words{};
        int code = 0;
    };
    void Write(const Report& report);     // m_reportLock held
    bool FollowersHaveCopied(bool wait);  // no lock needed: the words are atomic
    void ReporterMain();
    void Transfer(const std::string& target);

    IApiPhone& m_phone;
    const zarn::api::ApiNames m_names;
    void* m_block = nullptr;    // report block, ZARN_API_SHM_SIZE bytes
    void* m_events = nullptr;   // signal block, ZARN_API_EVENTS_SIZE bytes
    std::mutex m_reportLock;    // serialises reports; guards the three below
    std::deque<Report> m_held;  // reports waiting for a follower, oldest first
    std::condition_variable m_heldChanged;
    bool m_stopping = false;
    std::thread m_reporter;
    std::function<void(int ms)> m_sleep;
    std::function<void()> m_beforeHeldWrite;
};
