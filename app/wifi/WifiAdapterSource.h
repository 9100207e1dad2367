#pragma once
// The wireless adapter records that WifiManager polls: the Radiolink
// library's WIFIMGR functions, or a fake in tests.
#include <cstdint>
#include <memory>

#include "WifiMgr.h"

class IWifiAdapterSource {
public:
    virtual ~IWifiAdapterSource() = default;
    // Each returns a WIFIMGR_* result.
    virtual uint32_t Open() = 0;
    virtual uint32_t Enumerate(uint32_t* count) = 0;
    // The texts of the record stay valid until the next call.
    virtual uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) = 0;
    virtual void Close() = 0;
};

// Over the Radiolink exports; one handle from Open to Close.
class CRadiolinkAdapterSource final : public IWifiAdapterSource {
public:
    ~CRadiolinkAdapterSource() override { Close(); }
    uint32_t Open() override;
    uint32_t Enumerate(uint32_t* count) override;
    uint32_t GetInfo(uint32_t index, WIFIMGR_ADAPTER_INFO* info) override;
    void Close() override;

private:
    HWIFIMGR m_handle = nullptr;
};
