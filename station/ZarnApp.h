#pragma once
// The application object's core: the process-wide services that every
// subsystem reaches through `theApp` (trace log, string table, ...). It holds
// no user-interface code; the Qt application in app/ drives it.
#include <functional>
#include <mutex>
#include <string>

#include "NetworkServices.h"
#include "StringTable.h"
#include "TraceLog.h"
#include "Window.h"

class CZARNApp {
public:
    CZARNApp();
    virtual ~CZARNApp();

    // Trace log (safe from any thread).
    void Trace(const std::string& text) { m_trace.Trace(text); }
    void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    CTraceLog& TraceLog() { return m_trace; }

    // Localized texts.
    CStringTable& Strings() { return m_strings; }
    std::string GetString(const std::string& key) const { return m_strings.GetString(key); }

    // Local network services (addresses, MACs, NAT values, RTP ports); the
    // setters of the NAT and Wi-Fi values are on Net().
    CNetworkServices& Net() { return m_net; }
    void RetrieveLocalIpAddresses() { m_net.RetrieveLocalIpAddresses(); }
    void ReadAdapterMacs() { m_net.ReadAdapterMacs(); }
    std::string GetAdapterIpAddress() const { return m_net.GetAdapterIpAddress(); }
    std::string GetsLocalIpAddress() const { return m_net.GetsLocalIpAddress(); }
    uint32_t GetLocalIpValue() const { return m_net.GetLocalIpValue(); }
    std::string GetLocalMacAddress() { return m_net.GetLocalMacAddress(); }
    bool NetworkConnectionExists() { return m_net.NetworkConnectionExists(); }
    std::string GetBroadcastAddress() const { return m_net.GetBroadcastAddress(); }
    int GetInitialPort() { return m_net.GetInitialPort(); }
    int GetNewSendReceivePort() { return m_net.GetNewSendReceivePort(); }
    static bool IsPortAvailable(uint32_t address, int port) {
        return CNetworkServices::IsPortAvailable(address, port);
    }

    // The group of the last StartMulticastMediaReception, dotted text; no
    // multicast media is received.
    void SetMulticastAddress(const std::string& address);
    std::string GetMulticastAddress() const;

private:
    CTraceLog m_trace;
    CStringTable m_strings;
    CNetworkServices m_net;
    mutable std::mutex m_multicastLock;
    std::string m_sMulticastAddress;  // guarded by m_multicastLock
};

extern CZARNApp theApp;

// Posts only while the handle names a live window; 0 (nothing posted) otherwise.
// Display texts and state notices go to the calling thread's open display
// batch instead, when it has one.
int SafePostMessage(zarn::platform::HWND hwnd, uint32_t msg, zarn::platform::WPARAM wParam,
                    zarn::platform::LPARAM lParam, std::string text = {});

// Holds back the display texts (status, prompt, line, date) and state notices
// that one thread posts between Open and Flush: a later post for the same
// window, message and line replaces the earlier one, so texts that change and
// change back within a run reach the view once, as they end. Work given to
// Defer runs after those posts at Flush (at once when no batch is open).
namespace DisplayBatch {
void Open();
void Defer(std::function<void()> work);
void Flush();
void Discard();
}  // namespace DisplayBatch
