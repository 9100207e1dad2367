#include "WifiAdapterSource.h"

uint32_t CRadiolinkAdapterSource::Open() {
    Close();
    return WIFIMGROpen(&m_handle);
}

uint32_t CRadiolinkAdapterSource::Enumerate(uint32_t* count) {
    return WIFIMGREnumerateAdapaters(m_handle, count);
}

uint32_t CRadiolinkAdapterSource::GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) {
    return WIFIMGRGetAdapaterInfo(m_handle, index, info);
}

void CRadiolinkAdapterSource::Close() {
    if (m_handle) WIFIMGRClose(m_handle);
    m_handle = nullptr;
}
