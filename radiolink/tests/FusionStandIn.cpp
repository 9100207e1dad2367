// A scripted stand-in for the vendor Wi-Fi API library.
#include "FusionStandIn.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Answers the vendor API calls from a script that a test sets, and records them in a log that the
// test reads back. A test calls FusionSetScript first, lets the code under test open, command and
// close handles, then copies the log or blocks in FusionWaitFor until the log shows what it
// expects. The functions share the state below under one mutex, and one condition variable wakes
// both the log waiters and a held command.
std::mutex g_lock;
std::condition_variable g_changed;
FusionScript g_script;  // guarded by g_lock
FusionLog g_log;        // guarded by g_lock
std::set<FUSION_API_HANDLE> g_open;
int g_nextHandle = 1;
bool g_released = false;

void WriteLe32(void* out, uint32_t v) {
    auto* p = static_cast<uint8_t*>(out);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Take(std::deque<uint32_t>& results) {
    if (results.empty()) return 0;
    const uint32_t r = results.front();
    results.pop_front();
    return r;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t OpenFusionAPI(FUSION_API_HANDLE* handle,
                                                              uint32_t access,
                                                              const char* applicationName) {
    std::lock_guard guard(g_lock);
    // Logged before the result is known, so failed opens count too; access 1 with the name "app"
    // gives "1:app".
    g_log.openNames.push_back(std::to_string(access) + ":" +
                              (applicationName ? applicationName : "(null)"));
    const uint32_t result = Take(g_script.openResults);
    if (result == 0) {
        *handle = reinterpret_cast<FUSION_API_HANDLE>(static_cast<uintptr_t>(g_nextHandle++));
        // The numbers start at 1 and go on across scripts, so a handle from an earlier script is
        // not handed out again.
        g_open.insert(*handle);
        ++g_log.opened;
    }
    g_changed.notify_all();
    return result;
}

__attribute__((visibility("default"))) uint32_t CloseFusionAPI(FUSION_API_HANDLE handle) {
    std::lock_guard guard(g_lock);
    if (g_open.erase(handle) != 0)
        ++g_log.closed;
    else
        ++g_log.badCloses;
    g_changed.notify_all();
    return 0;
}

__attribute__((visibility("default"))) uint32_t CommandFusionAPI(FUSION_API_HANDLE handle,
                                                                 uint32_t command,
                                                                 const void* input,
                                                                 uint32_t inputSize, void* output,
                                                                 uint32_t outputSize, void*) {
    std::unique_lock guard(g_lock);
    FusionCall call;
    call.command = command;
    if (input) {
        const auto* p = static_cast<const uint8_t*>(input);
        call.input.assign(p, p + inputSize);
    }
    call.outputSize = outputSize;
    g_log.calls.push_back(call);
    // A handle that is not open is only counted; the command is still answered from the script.
    if (g_open.count(handle) == 0) ++g_log.badCommands;
    if (command == g_script.holdCommand) {
        // Cleared before waiting, so one hold stops one command and a repeat of it passes.
        g_script.holdCommand = 0;
        g_log.holding = true;
        // Forgets earlier releases: FusionRelease counts only once the hold has begun, so wait for
        // log.holding before calling it.
        g_released = false;
        g_changed.notify_all();
        // The wait gives up the lock, so other threads can still make calls, read the log and
        // release this one.
        g_changed.wait(guard, [] { return g_released; });
        g_log.holding = false;
    }
    g_changed.notify_all();
    switch (command) {
        case FUSION_CMD_ADAPTER_BLOCK_SIZE:
            if (g_script.sizeResult != 0) return g_script.sizeResult;
            if (!output || outputSize < 4) return 87;
            // A scripted size may differ from block.size(), to report a length the block does not
            // have.
            WriteLe32(output, g_script.size.value_or(static_cast<uint32_t>(g_script.block.size())));
            return 0;
        case FUSION_CMD_ADAPTER_BLOCK:
            if (g_script.blockResult != 0) return g_script.blockResult;
            if (!output || outputSize < g_script.block.size()) return 122;
            std::memcpy(output, g_script.block.data(), g_script.block.size());
            return 0;
        case FUSION_CMD_QUERY_OID: {
            std::optional<int32_t> rssi = -60;
            if (!g_script.rssi.empty()) {
                rssi = g_script.rssi.front();
                g_script.rssi.pop_front();
            }
            // A scripted nullopt is a failure, unlike an empty queue, which leaves the -60 above.
            if (!rssi) return 31;
            if (!output || outputSize < 4) return 87;
            WriteLe32(output, static_cast<uint32_t>(*rssi));
            return 0;
        }
        case FUSION_CMD_RECONNECT:
            return Take(g_script.reconnectResults);
        default:
            return 50;
    }
}

}  // extern "C"

// Handles still open are forgotten, so closing one afterwards counts as a bad close.
__attribute__((visibility("default"))) void FusionSetScript(FusionScript script) {
    std::lock_guard guard(g_lock);
    g_script = std::move(script);
    g_log = FusionLog{};
    g_open.clear();
}

__attribute__((visibility("default"))) FusionLog FusionGetLog() {
    std::lock_guard guard(g_lock);
    return g_log;
}

__attribute__((visibility("default"))) bool FusionWaitFor(
    const std::function<bool(const FusionLog&)>& condition, int timeoutMs) {
    std::unique_lock guard(g_lock);
    // The condition runs with g_lock held, so it must not call the functions of this library; the
    // result is false if it still fails at the timeout.
    return g_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return condition(g_log); });
}

__attribute__((visibility("default"))) void FusionRelease() {
    std::lock_guard guard(g_lock);
    g_released = true;
    g_changed.notify_all();
}
