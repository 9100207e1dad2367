#pragma once
// Wireless adapter manager: the machine's wireless network adapters, their
// association and signal, and the access points they last saw. Texts are
// UTF-8. The records below cross the library boundary.
#include <stdint.h>

#include "RadiolinkExport.h"

// Results of the WIFIMGR functions.
enum : uint32_t {
    WIFIMGR_OK = 0,
    WIFIMGR_E_INVALIDARG = 0x80000002,  // NULL or unknown handle, NULL out pointer
    WIFIMGR_E_OUTOFMEMORY = 0x80000003,
    WIFIMGR_E_DEVICE = 0x80000004,  // the adapters cannot be read, or the scan list query failed
    WIFIMGR_E_INDEX = 0x80000005,   // index not below the count of the last enumeration
    WIFIMGR_E_BUSY = 0x80000006,    // scan list refused: the vendor Wi-Fi monitor exists
};

typedef struct WIFIMGR_MANAGER* HWIFIMGR;

enum : uint32_t { WIFIMGR_SSID_MAX = 32 };  // [bytes]

// One adapter, filled by WIFIMGRGetAdapaterInfo. The texts point into the
// manager: the name until the next enumeration, the SSID until the next
// information call on the same handle, neither after the handle is closed.
typedef struct WIFIMGR_ADAPTER_INFO {
    const char* pszName;  // interface name
    const char* pszSsid;  // network name; NULL when not associated or unknown
    uint8_t Mac[6];       // the adapter's own address; zero when unknown
    uint8_t Bssid[6];     // the access point it is associated with; zero when not associated
    int32_t Rssi;         // signal [dBm]; 0 when unknown
    uint32_t PowerState;  // device power state D0..D4 as 0..4 (0 on, 4 off)
} WIFIMGR_ADAPTER_INFO;

// One access point of the scan list.
typedef struct WIFIMGR_AP_ENTRY {
    uint8_t Bssid[6];
    uint8_t
        Ssid[WIFIMGR_SSID_MAX];  // the raw SSID bytes, zero-padded; 32 bytes carry no terminator
    uint8_t Reserved[2];         // zero
    int32_t Rssi;                // [dBm]
} WIFIMGR_AP_ENTRY;

// The scan list: one zero-filled block of 4 + 44 x Count bytes that the
// caller frees with free().
typedef struct WIFIMGR_AP_LIST {
    uint32_t Count;
    WIFIMGR_AP_ENTRY Entries[];
} WIFIMGR_AP_LIST;

#ifdef __cplusplus
extern "C" {
#endif

// Also starts the vendor Wi-Fi monitor where the vendor's library is installed.
RADIOLINK_API uint32_t WIFIMGROpen(HWIFIMGR* handle);
// The handle is no longer valid for new calls; calls under way finish first.
// Stops the vendor Wi-Fi monitor's thread (with any handle, even NULL).
RADIOLINK_API uint32_t WIFIMGRClose(HWIFIMGR handle);
// Rebuilds the adapter list; *count gets its length (0 on failure). While the
// vendor Wi-Fi monitor exists, every adapter that answers counts as wireless.
RADIOLINK_API uint32_t WIFIMGREnumerateAdapaters(HWIFIMGR handle, uint32_t* count);
RADIOLINK_API uint32_t WIFIMGRGetAdapaterInfo(HWIFIMGR handle, uint32_t index,
                                              WIFIMGR_ADAPTER_INFO* info);
// The adapter's cached scan results (no new scan is started). Refused with
// WIFIMGR_E_BUSY, before any other check, where the vendor Wi-Fi API is
// installed.
RADIOLINK_API uint32_t WIFIMGRRequestAPList(HWIFIMGR handle, uint32_t index,
                                            WIFIMGR_AP_LIST** list);

#ifdef __cplusplus
}
#endif
