#pragma once
// The object behind a WIFIMGR handle, and the table of live handles that the
// exported functions go through: a handle is used only while it is in the
// table, and every call holds a reference, so a Close from another thread
// deletes the manager only after the calls under way have returned.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RefCounted.h"
#include "WifiMgr.h"
#include "WifiSource.h"

namespace radiolink {

// Scan entries handed back at most (a bound on what a driver can make us allocate).
inline constexpr size_t kMaxScanEntries = 1024;

class CWifiAdapterManager final : public CRefCounted {
public:
    explicit CWifiAdapterManager(std::unique_ptr<IWifiSource> source);

    uint32_t Enumerate(uint32_t* count);
    uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info);
    uint32_t RequestAPList(uint32_t index, WIFIMGR_AP_LIST** list);

private:
    ~CWifiAdapterManager() override = default;

    std::mutex m_lock;  // serialises the calls on this handle; guards everything below
    std::unique_ptr<IWifiSource> m_source;
    std::vector<WifiAdapter> m_adapters;     // of the last enumeration; names handed out point here
    char m_ssid[WIFIMGR_SSID_MAX + 1] = {};  // text of the last information call
};

// The SSID bytes as UTF-8 text: bytes that are not valid UTF-8, and NULs,
// become '?', so the text never grows past the 32 bytes it came from.
std::string SsidText(const std::vector<uint8_t>& ssid);

// The exported functions' work (WifiMgr.h).
uint32_t OpenManager(HWIFIMGR* handle);
uint32_t CloseManager(HWIFIMGR handle);
uint32_t EnumerateAdapters(HWIFIMGR handle, uint32_t* count);
uint32_t GetAdapterInfo(HWIFIMGR handle, uint32_t index, WIFIMGR_ADAPTER_INFO* info);
uint32_t RequestAPList(HWIFIMGR handle, uint32_t index, WIFIMGR_AP_LIST** list);
// A reference to a live handle's manager, or null; the caller releases it.
CWifiAdapterManager* AcquireManager(HWIFIMGR handle);

}  // namespace radiolink
