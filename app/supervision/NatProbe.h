#pragma once
// CNatProbe: the main program's side of the NAT probe. Starts the `Stunprobe`
// program of the install (never a path from a setting) hidden for one local
// port, waits for it to end, and reads its results from the settings key.
// Runs on the caller's thread and blocks it while the probe runs (at most
// kWaitMs); the registration worker calls it, never the user-interface thread.
#include <memory>
#include <string>

namespace zarn::platform {
class RegistryStore;
}

struct NatProbeResult {
    bool behindNat = false;
    std::string publicAddress;  // dotted quad; empty when not behind NAT
    int publicPort = 0;         // 1..65535 when behind NAT, else 0
};

class CNatProbe {
public:
    // Covers the program's two servers of 2 s each, name lookups and its start.
    static constexpr int kWaitMs = 6000;

    // Empty program: `Stunprobe` beside this executable (or in the build tree);
    // empty store: the user's settings store; `waitMs`: how long the program
    // may run.
    explicit CNatProbe(std::string program = {},
                       std::shared_ptr<zarn::platform::RegistryStore> store = nullptr,
                       int waitMs = kWaitMs);

    // True when the probe of `localPort` succeeded and `result` was filled;
    // false with `result` unchanged otherwise.
    bool Run(int localPort, NatProbeResult& result);

private:
    std::string m_program;
    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    int m_waitMs;
};
