#pragma once
// The vendor Wi-Fi monitor: where the vendor API library is installed, a
// thread polls the adapter's signal through it every 2 s and, when the link
// reads as lost, repeats the vendor's reconnect command until it is taken.
// One monitor per process. While it exists (also after its thread stopped)
// every adapter that answers counts as wireless and scan lists are refused.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Clock.h"
#include "FusionApi.h"

namespace radiolink {

inline constexpr std::chrono::milliseconds kFusionPollInterval{2000};
inline constexpr std::chrono::milliseconds kFusionReconnectPause{10000};
inline constexpr std::chrono::milliseconds kFusionStopWait{3000};
inline constexpr std::chrono::milliseconds kFusionStartPause{10};
// Adapter block sizes above this are refused (a bound on what the library can
// make us allocate).
inline constexpr uint32_t kFusionMaxAdapterBlock = 1024 * 1024;
// Signals at or below the first, or at or above the second, mean a lost link.
inline constexpr int32_t kFusionLostAtOrBelow = -100;  // [dBm]
inline constexpr int32_t kFusionLostAtOrAbove = 0;     // [dBm]

using FusionWaitObserver = std::function<void(std::chrono::milliseconds)>;

// The vendor library, loaded by name; unloaded with the object.
class CFusionLibrary {
public:
    CFusionLibrary() = default;
    ~CFusionLibrary();
    CFusionLibrary(const CFusionLibrary&) = delete;
    CFusionLibrary& operator=(const CFusionLibrary&) = delete;

    // False when the library or one of its three functions is missing.
    bool Load(const std::string& name);

    PFN_OpenFusionAPI open = nullptr;
    PFN_CommandFusionAPI command = nullptr;
    PFN_CloseFusionAPI close = nullptr;

private:
    void* m_library = nullptr;
};

// The library loads, has its functions, and its API does not answer "not
// available". The API is closed again when it was opened.
bool IsFusionApiPresent(const std::string& libraryName);

// The adapter identifier from the adapter block: 0 without an adapter, and
// when the block is too short for the fields it needs.
uint32_t FusionAdapterId(const uint8_t* block, size_t size);

struct FusionMonitorState;

class CFusionMonitor {
public:
    CFusionMonitor(std::string libraryName, zarn::platform::IClock& clock,
                   FusionWaitObserver onWait = {});
    ~CFusionMonitor();  // stops the thread
    CFusionMonitor(const CFusionMonitor&) = delete;
    CFusionMonitor& operator=(const CFusionMonitor&) = delete;

    // Starts the thread and gives it a moment to begin.
    void Start();
    // Asks the thread to end and waits up to 3000 ms for it; a thread that
    // does not end in time is left to end by itself.
    void StopThread();
    // The thread ended (by itself or when stopped), or never started.
    bool ThreadEnded() const;

private:
    std::string m_libraryName;
    zarn::platform::IClock& m_clock;
    FusionWaitObserver m_onWait;
    std::shared_ptr<FusionMonitorState> m_state;  // shared with the thread
    std::thread m_thread;
};

// The process's monitor (every WIFIMGROpen): stops the thread of an earlier
// one, then starts a new one when the API is present, else there is none.
void OpenFusionMonitor();
// Stops the monitor's thread (WIFIMGRClose); the monitor stays.
void StopFusionMonitor();
bool FusionMonitorExists();
// Tests: the monitor's thread ended (true without a monitor).
bool FusionMonitorThreadEnded();

// Tests: the library's file name or path (empty: FUSION_LIBRARY_NAME), the
// clock of the monitor's waits (null: the steady clock) and a function told
// of each wait of the thread as it begins. Take effect at the next
// OpenFusionMonitor.
void SetFusionEnvironment(std::string libraryName, zarn::platform::IClock* clock,
                          FusionWaitObserver onWait = {});

}  // namespace radiolink
