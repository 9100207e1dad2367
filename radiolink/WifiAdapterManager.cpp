/*
 * Carries out the exported calls on the manager behind each handle. ManagerRef looks the handle up
 * and takes a reference under g_handlesLock; the manager's own m_lock then serialises the work on
 * its adapter list. Enumerate has to come first, because the indexes given to GetInfo and
 * RequestAPList refer to the list it stored. Opening and closing also start and stop the
 * process-wide Fusion monitor, whose existence affects enumeration and blocks scan lists.
 */
#include "WifiAdapterManager.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "FusionMonitor.h"

namespace radiolink {

namespace {

std::mutex g_handlesLock;
std::unordered_set<CWifiAdapterManager*> g_handles;  // guarded by g_handlesLock

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 if none.
size_t Utf8Sequence(const uint8_t* p, size_t left) {
    const uint8_t c = p[0];
    size_t n = 0;
    uint32_t min = 0;
    if (c >= 0x01 && c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        n = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        n = 4, min = 0x10000;
    else
        return 0;
    if (n > left) return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode's range and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Holds a reference for the length of one exported call.
class ManagerRef {
public:
    // A handle that is not in the table gives a null manager, so callers test the object before
    // using the arrow.
    explicit ManagerRef(HWIFIMGR handle) : m_manager(AcquireManager(handle)) {}
    ~ManagerRef() {
        if (m_manager) m_manager->Release();
    }
    ManagerRef(const ManagerRef&) = delete;
    ManagerRef& operator=(const ManagerRef&) = delete;
    CWifiAdapterManager* operator->() const { return m_manager; }
    explicit operator bool() const { return m_manager != nullptr; }

private:
    CWifiAdapterManager* m_manager;
};

}  // namespace

// Each bad byte becomes its own '?' and decoding resumes at the next byte: 41 FF 42 gives "A?B". A
// sequence cut off by the length limit is replaced in the same way.
std::string SsidText(const std::vector<uint8_t>& ssid) {
    std::string text;
    const size_t length = std::min<size_t>(ssid.size(), WIFIMGR_SSID_MAX);
    for (size_t i = 0; i < length;) {
        const size_t n = Utf8Sequence(ssid.data() + i, length - i);
        if (n == 0) {
            text += '?';
            ++i;
        } else {
            text.append(reinterpret_cast<const char*>(ssid.data() + i), n);
            i += n;
        }
    }
    return text;
}

CWifiAdapterManager::CWifiAdapterManager(std::unique_ptr<IWifiSource> source)
    : m_source(std::move(source)) {}

// Invalidates the name pointers that GetInfo handed out before. On failure the list stays empty,
// so later calls with an index return WIFIMGR_E_INDEX.
uint32_t CWifiAdapterManager::Enumerate(uint32_t* count) {
    std::lock_guard guard(m_lock);
    m_adapters.clear();
    *count = 0;
    if (!m_source || !m_source->Enumerate(m_adapters, FusionMonitorExists())) {
        m_adapters.clear();
        return WIFIMGR_E_DEVICE;
    }
    *count = static_cast<uint32_t>(m_adapters.size());
    return WIFIMGR_OK;
}

// The text pointers stored in info belong to the manager: pszName lasts until the next Enumerate
// and pszSsid until the next GetInfo on this handle.
uint32_t CWifiAdapterManager::GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) {
    std::lock_guard guard(m_lock);
    if (index >= m_adapters.size()) return WIFIMGR_E_INDEX;
    const WifiAdapter& adapter = m_adapters[index];
    std::memset(info, 0, sizeof *info);
    info->pszName = adapter.name.c_str();
    std::memcpy(info->Mac, adapter.mac, 6);
    info->PowerState = adapter.powerState;
    std::memset(m_ssid, 0, sizeof m_ssid);
    WifiLink link;
    // A failed link query is not an error: name, address and power state are still returned, and
    // the link fields stay zero. m_source cannot be null here, since only an Enumerate through it
    // fills m_adapters.
    if (m_source->QueryLink(adapter, link) && link.associated) {
        std::memcpy(info->Bssid, link.bssid, 6);
        if (link.hasSignal) info->Rssi = link.signalDbm;
        const std::string text = SsidText(link.ssid);
        if (!text.empty()) {
            // The buffer was zeroed above and its last byte is left out of the copy, so the text
            // stays terminated.
            std::memcpy(m_ssid, text.data(), std::min(text.size(), sizeof m_ssid - 1));
            info->pszSsid = m_ssid;
        }
    }
    return WIFIMGR_OK;
}

// On success the block, allocated with calloc, passes to the caller. On failure *list is not
// written.
uint32_t CWifiAdapterManager::RequestAPList(uint32_t index, WIFIMGR_AP_LIST** list) {
    std::lock_guard guard(m_lock);
    if (index >= m_adapters.size()) return WIFIMGR_E_INDEX;
    std::vector<WifiBss> bsses;
    if (!m_source->ScanList(m_adapters[index], bsses)) return WIFIMGR_E_DEVICE;
    const size_t count = std::min(bsses.size(), kMaxScanEntries);
    auto* block = static_cast<WIFIMGR_AP_LIST*>(
        std::calloc(1, sizeof(WIFIMGR_AP_LIST) + count * sizeof(WIFIMGR_AP_ENTRY)));
    if (!block) return WIFIMGR_E_OUTOFMEMORY;
    block->Count = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        WIFIMGR_AP_ENTRY& e = block->Entries[i];
        std::memcpy(e.Bssid, bsses[i].bssid, 6);
        std::memcpy(e.Ssid, bsses[i].ssid.data(),
                    std::min<size_t>(bsses[i].ssid.size(), WIFIMGR_SSID_MAX));
        e.Rssi = bsses[i].signalDbm;
    }
    *list = block;
    return WIFIMGR_OK;
}

uint32_t OpenManager(HWIFIMGR* handle) {
    if (!handle) return WIFIMGR_E_INVALIDARG;
    *handle = nullptr;
    CWifiAdapterManager* manager = nullptr;
    uint32_t result = WIFIMGR_OK;
    // Covers the allocations up to the table insert. If the insert fails, the manager is in no
    // table, so its reference is dropped here.
    try {
        manager = new CWifiAdapterManager(MakeWifiSource());
        std::lock_guard guard(g_handlesLock);
        g_handles.insert(manager);
        *handle = reinterpret_cast<HWIFIMGR>(manager);
    } catch (const std::bad_alloc&) {
        if (manager) manager->Release();
        result = WIFIMGR_E_OUTOFMEMORY;
    }
    // Runs after g_handlesLock is released, because stopping an earlier monitor's thread can take
    // seconds and would hold up calls on other handles.
    OpenFusionMonitor();  // also without a manager
    return result;
}

uint32_t CloseManager(HWIFIMGR handle) {
    auto* manager = reinterpret_cast<CWifiAdapterManager*>(handle);
    bool known = false;
    {
        std::lock_guard guard(g_handlesLock);
        // The pointer is only compared, not followed, until the table confirms it. Of two closes
        // racing on one handle, just one erases it, so the reference is released once.
        known = manager && g_handles.erase(manager) != 0;
    }
    if (known) manager->Release();  // deleted here, or by the last call still under way
    StopFusionMonitor();            // with any handle
    return known ? WIFIMGR_OK : WIFIMGR_E_INVALIDARG;
}

uint32_t EnumerateAdapters(HWIFIMGR handle, uint32_t* count) {
    ManagerRef manager(handle);
    if (!manager || !count) return WIFIMGR_E_INVALIDARG;
    return manager->Enumerate(count);
}

uint32_t GetAdapterInfo(HWIFIMGR handle, uint32_t index, WIFIMGR_ADAPTER_INFO* info) {
    ManagerRef manager(handle);
    if (!manager || !info) return WIFIMGR_E_INVALIDARG;
    return manager->GetInfo(index, info);
}

uint32_t RequestAPList(HWIFIMGR handle, uint32_t index, WIFIMGR_AP_LIST** list) {
    // Tested before the arguments, so even an invalid handle gets WIFIMGR_E_BUSY while a monitor
    // exists.
    if (FusionMonitorExists()) return WIFIMGR_E_BUSY;
    ManagerRef manager(handle);
    if (!manager || !list) return WIFIMGR_E_INVALIDARG;
    return manager->RequestAPList(index, list);
}

CWifiAdapterManager* AcquireManager(HWIFIMGR handle) {
    auto* manager = reinterpret_cast<CWifiAdapterManager*>(handle);
    std::lock_guard guard(g_handlesLock);
    if (!manager || !g_handles.contains(manager)) return nullptr;
    // The reference is taken under the lock that CloseManager erases under, so a close cannot
    // delete the manager between the lookup and this line.
    manager->AddRef();
    return manager;
}

}  // namespace radiolink
