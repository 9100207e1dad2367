// The wireless adapter manager's exports.
#include "WifiMgr.h"

#include "WifiAdapterManager.h"

extern "C" {

// Forwards to OpenManager, which checks the argument; the exports below work the same way.
RADIOLINK_API uint32_t WIFIMGROpen(HWIFIMGR* handle) { return radiolink::OpenManager(handle); }

RADIOLINK_API uint32_t WIFIMGRClose(HWIFIMGR handle) { return radiolink::CloseManager(handle); }

// The spelling is part of the exported symbol. With C linkage the name is exported as written, so
// correcting it would break programs that link to it or look it up.
RADIOLINK_API uint32_t WIFIMGREnumerateAdapaters(HWIFIMGR handle, uint32_t* count) {
    return radiolink::EnumerateAdapters(handle, count);
}

RADIOLINK_API uint32_t WIFIMGRGetAdapaterInfo(HWIFIMGR handle, uint32_t index,
                                              WIFIMGR_ADAPTER_INFO* info) {
    return radiolink::GetAdapterInfo(handle, index, info);
}

RADIOLINK_API uint32_t WIFIMGRRequestAPList(HWIFIMGR handle, uint32_t index,
                                            WIFIMGR_AP_LIST** list) {
    return radiolink::RequestAPList(handle, index, list);
}

}  // extern "C"
