#pragma once
// The stand-in for the vendor Wi-Fi API library that the tests build and
// load in its place. Its answers are scripted, and every call is logged,
// through the functions below, which the library exports beside the API.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FusionApi.h"

struct FusionScript {
    std::deque<uint32_t> openResults;  // of OpenFusionAPI in turn; 0 once empty
    uint32_t sizeResult = 0;           // of the block-size command
    std::optional<uint32_t> size;      // the size it reports; default: block.size()
    uint32_t blockResult = 0;          // of the block command
    std::vector<uint8_t> block;        // the adapter block it writes
    // One per RSSI query: a value, or nullopt for a failed command; -60 once empty.
    std::deque<std::optional<int32_t>> rssi;
    std::deque<uint32_t> reconnectResults;  // in turn; 0 once empty
    uint32_t holdCommand = 0;  // the next command of this code waits for FusionRelease()
};

struct FusionCall {
    uint32_t command = 0;
    std::vector<uint8_t> input;
    uint32_t outputSize = 0;
};

struct FusionLog {
    std::vector<std::string> openNames;  // application names, one per OpenFusionAPI
    int opened = 0;                      // handles handed out
    int closed = 0;                      // of those, closed
    int badCloses = 0;                   // CloseFusionAPI with a handle that is not open
    int badCommands = 0;                 // CommandFusionAPI with a handle that is not open
    std::vector<FusionCall> calls;
    bool holding = false;  // a held command waits
};

void FusionSetScript(FusionScript script);  // also clears the log
FusionLog FusionGetLog();
// Waits until `condition` holds for the log (checked at every call).
bool FusionWaitFor(const std::function<bool(const FusionLog&)>& condition, int timeoutMs);
void FusionRelease();
